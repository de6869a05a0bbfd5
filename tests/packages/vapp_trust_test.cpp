/*
 * Checks the developer signature and the trust record kept beside an installed app. The signature
 * covers the exact bytes of signature/checksums.json, which in turn lists the checksums of the
 * files, so the tests change one link of that chain at a time and expect the matching refusal.
 * signed_files makes a valid pair of files and with_signature spoils the signature file after
 * signing. The trust tests write a record to a temporary folder, compare its text and read it
 * back, then cover records that must read as none, permission kinds and the end of a private
 * share.
 */
#include "packages/vapp_trust.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

// The text that gets signed. Its bytes matter and not just its meaning, so tests that need the
// signature to hold must pass it on unchanged.
const std::string kSums = checksums_text({{"mimetype", "m"}});

packages::Files signed_files(const core::Ed25519Seed& seed) {
  return {{"signature/checksums.json", kSums}, {"signature/signature.json", signature_text(seed, kSums)}};
}

// The signature file of the seed with one member changed.
packages::Files with_signature(const std::function<void(Json&)>& change) {
  auto files = signed_files(test_seed(7));
  Json sig = Json::parse(files["signature/signature.json"]);
  // The change is made after signing and nothing is signed again, so `change` can spoil one member
  // while the others stay right.
  change(sig);
  files["signature/signature.json"] = sig.dump();
  return files;
}

}  // namespace

TEST(Signature, ChecksTheDeveloperSignatureStrictly) {
  // This is the 44-byte public key form: a fixed 12-byte prefix and then the 32 key bytes. The
  // rows below use that split. substr(12) leaves the bare key, which is refused for its form,
  // while the right prefix followed by the encoding of y = 2 has the right form but is no point on
  // the curve.
  const std::string spki = core::ed25519_spki(core::ed25519_public_of(test_seed(7)));
  const std::string key_id = core::spki_key_id(spki);
  struct SignatureCase {
    const char* what;
    packages::Files files;
    // Empty for a package that must pass; otherwise the whole expected sentence.
    std::optional<std::string> refusal;
  } cases[] = {
      {"a signed package", signed_files(test_seed(7)), std::nullopt},
      {"not JSON", {{"signature/signature.json", "{"}}, "Integrity: signature.json is not JSON"},
      {"another algorithm", with_signature([](Json& s) { s["algorithm"] = "ed448"; }),
       "Integrity: signature.json's algorithm must be ed25519"},
      {"no key", with_signature([](Json& s) { s.erase("publicKey"); }), "Integrity: signature.json has no public key"},
      {"a key in lax base64",
       with_signature([](Json& s) { s["publicKey"] = core::replace_all(s["publicKey"].get<std::string>(), "=", ""); }),
       "Integrity: signature.json has no public key"},
      {"the raw key", with_signature([&](Json& s) { s["publicKey"] = core::base64_encode(spki.substr(12)); }),
       "Integrity: signature.json's key is not an ed25519 key"},
      {"a key off the curve",
       with_signature([&](Json& s) { s["publicKey"] = core::base64_encode(spki.substr(0, 12) + std::string("\x02") + std::string(31, '\0')); }),
       "Integrity: signature.json's key is not a valid ed25519 key"},
      {"a key id in capitals",
       with_signature([&](Json& s) {
         // The id is hexadecimal, so capitals keep its value and change its text, which must be
         // refused. This needs a key whose id has at least one letter, which is worth checking if
         // the seed is changed.
         std::string upper = key_id;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         s["keyId"] = upper;
       }),
       "Integrity: signature.json's keyId isn't its key's"},
      {"a short signature", with_signature([](Json& s) { s["signature"] = core::base64_encode(std::string(63, 'x')); }),
       "Integrity: signature.json has no signature"},
      {"no checksums",
       [] {
         // The lambda is called on the spot, because the table holds finished files and not
         // functions.
         auto f = signed_files(test_seed(7));
         f.erase("signature/checksums.json");
         return f;
       }(),
       "Integrity: signature/checksums.json is missing"},
      {"checksums written again with other white space",
       [] {
         auto f = signed_files(test_seed(7));
         // Parsing and dumping keeps all the values but drops the indentation. The signature is
         // over bytes, so it no longer holds.
         f["signature/checksums.json"] = Json::parse(kSums).dump();
         return f;
       }(),
       "Integrity: the developer's signature doesn't match the package: it changed after it was signed"},
  };
  for (const SignatureCase& c : cases) {
    auto checked = packages::check_signature_file(c.files);
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error();
      // A signed package yields the id of the key that signed it.
      EXPECT_EQ(*checked, key_id);
    }
  }
  // No signature file is a success with no key id, not an error, so callers have to look at both
  // layers of the result.
  auto unsigned_files = packages::check_signature_file({});
  ASSERT_TRUE(unsigned_files);
  EXPECT_EQ(*unsigned_files, std::nullopt);
  EXPECT_TRUE(packages::signature_public_key(signed_files(test_seed(7))));
  EXPECT_FALSE(packages::signature_public_key({{"signature/signature.json", "{}"}}));
}

TEST(Signature, ASignedPackageOpensAndAResignedChecksumsFileDoesNot) {
  auto pkg = packages::read_package_bytes(make_package(minimal_manifest(), minimal_content(), test_seed(3)));
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(pkg->signed_by, core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(test_seed(3)))));

  // A file changed and its checksum brought up to date: the signature no longer holds.
  auto entries = package_entries(minimal_manifest(), minimal_content(), test_seed(3));
  // Index 2 is the page, after mimetype and manifest.json.
  entries[2].second += " ";
  // The new list is made after the page changed, so its checksums match the altered content. What
  // remains wrong is the signature, which was made over the old list; without that check this
  // package would open.
  const std::string sums = checksums_text(entries);
  for (auto& [name, bytes] : entries)
    if (name == "signature/checksums.json") bytes = sums;
  // Writing the container anew gives it correct sizes and CRCs, so nothing refuses it before the
  // signature is looked at.
  auto tampered = packages::read_package_bytes(packages::write_zip_container(entries));
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error(),
            "Integrity: the developer's signature doesn't match the package: it changed after it was signed");
}

TEST(TrustRecord, ReadsBackWhatItWrites) {
  TempDir dir;
  packages::Trust trust;
  trust.source = "catalog";
  trust.store = "App Store";
  trust.developer_key = "0123456789abcdef";
  trust.countersigned = true;
  trust.sealed_at = 1'769'850'000;
  // The members are, in order, the sharer, the number of people, the end of the share, the time it
  // was issued and whether it is encrypted. The end is left unset here.
  trust.shared = packages::Shared{"Sam", 3, std::nullopt, 1'769'000'000, true};
  ASSERT_TRUE(packages::write_signature_folder(dir.path(), {{"signature/checksums.json", "sums"}}, "counter", trust));
  EXPECT_EQ(read_all(dir / "signature/checksums.json"), "sums");
  // Files that are not in the given map are not created, so an unsigned package leaves no
  // signature.json.
  EXPECT_FALSE(std::filesystem::exists(dir / "signature/signature.json"));
  EXPECT_EQ(read_all(dir / "signature/countersign.json"), "counter");
  const std::string text = read_all(dir / "signature/trust.json");
  // The text is pinned down to its order and indentation. An unset store_address is written as
  // null, while a share without an end has no member for it at all.
  EXPECT_EQ(text, R"({
  "source": "catalog",
  "store": "App Store",
  "store_address": null,
  "developer_key": "0123456789abcdef",
  "countersigned": true,
  "legacy": false,
  "sealed_at": 1769850000,
  "shared": {
    "by": "Sam",
    "people": 3,
    "issued_at": 1769000000,
    "encrypted": true
  }
})");
  auto back = packages::read_trust(dir.path());
  ASSERT_TRUE(back);
  // Writing the record that was read back must give the same text, which covers all the fields
  // without comparing them one by one.
  EXPECT_EQ(packages::write_app_trust_json(*back), text);
}

TEST(TrustRecord, ReadsAsNoneWhenItDoesNotReadWhole) {
  TempDir dir;
  // The flag says whether the text reads as a record. A null or unknown member is accepted. A
  // missing sealed_at, one given as a string, a repeated key or an empty file each make the whole
  // record read as none, with no partial result.
  const std::pair<const char*, bool> cases[] = {
      {R"({"source": "file", "store": null, "sealed_at": 5})", true},
      {R"({"source": "file", "sealed_at": 5, "later": "ignored"})", true},
      {R"({"source": "file"})", false},
      {R"({"source": "file", "sealed_at": 5, "legacy": true, "legacy": false})", false},
      {R"({"source": "file", "sealed_at": "5"})", false},
      {"", false},
  };
  for (const auto& [text, reads] : cases) {
    write_file(dir / "signature/trust.json", text);
    EXPECT_EQ(packages::read_trust(dir.path()).has_value(), reads) << text;
  }
  // A missing file reads as none too, just like a damaged one.
  std::filesystem::remove(dir / "signature/trust.json");
  EXPECT_FALSE(packages::read_trust(dir.path()));
}

TEST(TrustRecord, PermissionKindsAndTheEndOfAShare) {
  // Array items that are not objects, and kinds that are not strings, are skipped without spoiling
  // the rest, and the order of the others is kept.
  EXPECT_EQ(packages::permission_kinds(Json::parse(R"([{"kind": "camera"}, 5, {"kind": 2}, {"kind": "files"}])")),
            (std::vector<std::string>{"camera", "files"}));
  // The end is midnight UTC at the start of that day.
  packages::Shared share{"Sam", 2, 1'772'496'000, 1, false};  // 3 March 2026
  // The end itself is already outside the share: one second earlier gives no text, and the exact
  // second gives the sentence.
  EXPECT_EQ(packages::share_ended_text(share, 1'772'495'999), std::nullopt);
  EXPECT_EQ(packages::share_ended_text(share, 1'772'496'000),
            "Sam's private share of it ended on 3 Mar 2026. Ask them to share it again, or get it from the App Store "
            "if it's there.");
  // Without an end the share does not run out, however late the clock is.
  share.expires_at.reset();
  EXPECT_EQ(packages::share_ended_text(share, 4'000'000'000), std::nullopt);
}
