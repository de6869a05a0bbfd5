// The checks a received private share passes before its app installs, one
// reason each, against a package made and signed here.
#include <gtest/gtest.h>

#include <functional>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "packages/package_fixtures.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_share.hpp"

namespace tamlix {
namespace {

using test::Json;

// Signs the package in each signed case, and the share too unless a case passes another key, so by
// default both carry the same key id.
const core::Ed25519Seed kMaker = test::test_seed(7);

std::string key_id_of(const core::Ed25519Seed& seed) {
  return core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(seed)));
}

// The key is 33 bytes long, a length the reader accepts; the cases below show 32 and 65 bytes
// being refused. An empty keys object is right for an app that isn't encrypted, and wrong for one
// that is.
Json person(const std::string& id, Json keys = Json::object()) {
  return {{"installId", id}, {"key", core::base64_encode(std::string(33, '\x02'))}, {"keys", keys}};
}

// The share text is kept beside the package because read_share takes both, which lets a case spoil
// the text and leave the package as it was.
struct Made {
  packages::Package package;
  std::string share;
};

// A signed package with a share over `edit`ed payload; `sign` may be another key.
Made make(const std::function<void(Json&)>& edit, Json manifest = test::minimal_manifest(), bool encrypted = false,
          const core::Ed25519Seed& sign = kMaker, const std::function<void(Json&)>& edit_share = {}) {
  test::EntryList entries = test::package_entries(manifest, test::minimal_content(), kMaker);
  if (encrypted) entries.emplace_back("signature/encryption.json", R"({"keys":[{"id":"k1","unlockedBy":"install"}]})");
  std::string sums;
  // The payload must name the hash of the exact checksums text in this package. That ties a share
  // to one set of files, so it can't be moved to a package with other content.
  for (const auto& [n, b] : entries)
    if (n == "signature/checksums.json") sums = b;
  // The id, version and build are copied from the manifest, so a case that changes the manifest
  // still gets a matching share. To make them disagree, a case has to edit the payload.
  Json payload = {{"format", "tamlix.share/1"}, {"id", manifest["id"]}, {"version", manifest["version"]},
                  {"build", manifest["build"]}, {"checksums", core::sha256_hex(sums)},
                  {"developerKey", key_id_of(kMaker)}, {"by", "  Ana  "}, {"issuedAt", 1000},
                  {"expiresAt", nullptr}, {"recipients", Json::array({person("dev-a")})}};
  // An encrypted app asks each person to hold a sealed key for each key id it lists, here k1. The
  // sealed value is only filler that decodes as Base64.
  if (encrypted) payload["recipients"][0]["keys"] = {{"k1", core::base64_encode("sealed")}};
  // Edits are made before signing, so the signature fits the edited payload and a refusal can only
  // be about what the payload says. An empty function leaves it as it is.
  if (edit) edit(payload);
  // Dumped once, so that the bytes signed and the bytes carried in the share are the same.
  const std::string bytes = payload.dump();
  Json share = {{"format", "tamlix.share/1"}, {"keyId", key_id_of(kMaker)}, {"payload", core::base64_encode(bytes)},
                {"signature", core::base64_encode(core::ed25519_sign(sign, bytes))}};
  // This changes the envelope after signing, for the cases about the key id, the format, the
  // signature and an unreadable payload.
  if (edit_share) edit_share(share);
  entries.emplace_back("signature/share.json", share.dump());
  auto pkg = packages::read_package_bytes(packages::write_zip_container(entries));
  EXPECT_TRUE(pkg) << pkg.error();
  return {pkg ? std::move(*pkg) : packages::Package{}, share.dump()};
}

// An accepted share gives an empty string, so passing and failing cases can sit in one table. The
// opening words shared by the refusals are checked once here and cut off.
std::string reason(const Made& m) {
  auto read = packages::read_share(m.package, m.share);
  if (read) return "";
  const std::string prefix = "This private share is damaged: ";
  EXPECT_TRUE(read.error().starts_with(prefix)) << read.error();
  return read.error().substr(prefix.size());
}

TEST(ReadShare, EachCheckHasItsReason) {
  auto payload = [](std::function<void(Json&)> f) { return make(f); };
  // The ids run from dev-0 upwards and are all different, so a list of 26 is refused for its size
  // and not for a person listed twice.
  auto people = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(person(fmt::format("dev-{}", i)));
    return list;
  };
  const std::string kDate = "its end date isn't one Tamlix takes";
  struct Case {
    const char* what;
    Made made;
    std::string reason;
  };
  // The paid manifest goes into both the package and the share, which match each other, so the
  // price is the only thing left to refuse.
  Json paid = test::minimal_manifest();
  paid["price"]["amount"] = 0.99;
  // The payload follows this manifest, so build 2 is accepted. The case "copied into another
  // build" sets 2 in the payload alone and is refused.
  Json other_build = test::minimal_manifest();
  other_build["build"] = 2;
  // An end must come after the issue date and at most 366 days later: 366 * 86,400 = 31,622,400
  // seconds pass and one more is refused. Dates must be whole numbers as JSON types them, so 2e9
  // fails although its value is whole, while -5 is accepted. A person without an installId is not
  // refused for that, but two of them count as the same person.
  const std::vector<Case> cases = {
      {"as made", payload({}), ""},
      {"no end", payload([](Json& p) { p.erase("expiresAt"); }), ""},
      {"ends at issue", payload([](Json& p) { p["expiresAt"] = 1000; }), kDate},
      {"ends after 366 days", payload([](Json& p) { p["expiresAt"] = 1000 + 31'622'400; }), ""},
      {"a second later", payload([](Json& p) { p["expiresAt"] = 1000 + 31'622'401; }), kDate},
      {"ends as text", payload([](Json& p) { p["expiresAt"] = "2000"; }), kDate},
      {"a fraction", payload([](Json& p) { p["issuedAt"] = 1.5; }), "no date"},
      {"an exponent", payload([](Json& p) { p["issuedAt"] = Json::parse("2e9"); }), "no date"},
      {"a text date", payload([](Json& p) { p["issuedAt"] = "1000"; }), "no date"},
      {"before 1970", payload([](Json& p) { p["issuedAt"] = -5; p["expiresAt"] = 10; }), ""},
      {"nobody", payload([&](Json& p) { p["recipients"] = people(0); }), "a private share is for 1 to 25 people"},
      {"25 people", payload([&](Json& p) { p["recipients"] = people(25); }), ""},
      {"26 people", payload([&](Json& p) { p["recipients"] = people(26); }), "a private share is for 1 to 25 people"},
      {"no list", payload([](Json& p) { p["recipients"] = Json::object(); }), "no people"},
      {"a short key", payload([](Json& p) { p["recipients"][0]["key"] = core::base64_encode(std::string(32, 'k')); }),
       "a person's key is missing"},
      {"a long key", payload([](Json& p) { p["recipients"][0]["key"] = core::base64_encode(std::string(65, 'k')); }),
       "a person's key is missing"},
      {"the same person twice", payload([](Json& p) { p["recipients"].push_back(person("dev-a")); }),
       "a person is listed twice"},
      {"two without ids",
       payload([](Json& p) { p["recipients"] = Json::array({person("x"), person("y")}); p["recipients"][0].erase("installId"); p["recipients"][1].erase("installId"); }),
       "a person is listed twice"},
      {"a key for an unencrypted app", payload([](Json& p) { p["recipients"][0]["keys"] = {{"k1", "AAAA"}}; }),
       "a person doesn't hold the app's keys"},
      {"a sealed key that isn't Base64", payload([](Json& p) { p["recipients"][0]["keys"] = {{"k1", "*"}}; }),
       "a sealed key is damaged"},
      {"encrypted, keys held", make({}, test::minimal_manifest(), true), ""},
      {"encrypted, a person without", make([](Json& p) { p["recipients"].push_back(person("dev-b")); },
                                           test::minimal_manifest(), true),
       "a person doesn't hold the app's keys"},
      {"another build", make({}, other_build), ""},
      {"copied into another build", make([](Json& p) { p["build"] = 2; }), "it is for another app or build"},
      {"other files", payload([](Json& p) { p["checksums"] = std::string(64, '0'); }),
       "it names other files: the app changed after it was shared"},
      {"another developer named", payload([](Json& p) { p["developerKey"] = "0000000000000000"; }),
       "it names other files: the app changed after it was shared"},
      {"paid", make({}, paid), "a paid app can't be shared privately"},
      {"signed by another key", make({}, test::minimal_manifest(), false, test::test_seed(9)),
       "its list of people was changed after it was signed"},
      {"another key id", make({}, test::minimal_manifest(), false, kMaker, [](Json& s) { s["keyId"] = "ffff"; }),
       "it is signed by another key than the app"},
      {"no payload", make({}, test::minimal_manifest(), false, kMaker, [](Json& s) { s["payload"] = "*"; }), "no payload"},
      {"a short signature",
       make({}, test::minimal_manifest(), false, kMaker, [](Json& s) { s["signature"] = core::base64_encode("sig"); }),
       "no signature"},
      {"another format", make({}, test::minimal_manifest(), false, kMaker, [](Json& s) { s["format"] = "share/2"; }),
       "share.json isn't tamlix.share/1"},
  };
  // In the case signed with seed 9 the key id still names the maker, so the id agrees with the
  // package and only the signature itself gives the change away.
  for (const Case& c : cases) EXPECT_EQ(reason(c.made), c.reason) << c.what;

  Made not_json = payload({});
  // The package still contains a good share.json, so this shows that the text passed as the
  // argument is what gets parsed.
  not_json.share = "{";
  EXPECT_EQ(reason(not_json), "share.json is not JSON");
}

// A name that can't be used never refuses the share; it is replaced by "its maker".
TEST(ReadShare, TheMakersName) {
  struct Case {
    Json by;
    std::string name;
  };
  // Spaces at the ends are trimmed before the name is judged, so a name of spaces alone counts as
  // none. A name of 80 letters is kept whole and one of 81 is replaced, not cut short.
  const std::vector<Case> cases = {{"  Ana  ", "Ana"},       {std::string(80, 'a'), std::string(80, 'a')},
                                   {std::string(81, 'a'), "its maker"}, {"   ", "its maker"},
                                   {nullptr, "its maker"},   {"Zoë", "Zoë"}};
  for (const Case& c : cases) {
    Made m = make([&](Json& p) { p["by"] = c.by; });
    auto read = packages::read_share(m.package, m.share);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->by, c.name);
    EXPECT_EQ(read->issued_at, 1000);
    // The payload holds null for the end date, which reads as no end.
    EXPECT_FALSE(read->expires_at);
  }
}

TEST(ReadShare, AnUnsignedPackageCarriesNoShare) {
  test::EntryList entries = test::package_entries(test::minimal_manifest(), test::minimal_content());
  // This share also lacks a payload, but the missing signature on the package is what gets
  // reported, so that is looked at first.
  entries.emplace_back("signature/share.json", R"({"format":"tamlix.share/1"})");
  auto pkg = packages::read_package_bytes(packages::write_zip_container(entries));
  ASSERT_TRUE(pkg) << pkg.error();
  EXPECT_EQ(packages::read_share(*pkg, R"({"format":"tamlix.share/1"})").error(),
            "This private share is damaged: a private share must be signed by its maker");
}

}  // namespace
}  // namespace tamlix
