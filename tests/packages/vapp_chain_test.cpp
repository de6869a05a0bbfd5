/*
 * Tests for deciding whether a store's countersignature on a package is accepted, and for the
 * exact sentence given when it isn't. StoreKeys makes the key pairs and the trust roots. The
 * payload builders make JSON that envelope_of signs, and countersign joins an approval with its
 * certificates into the bytes that verify_certificate_chain reads. The manifest and the checksum
 * text go in beside those bytes, so values such as build 8 and the hash of kChecksums must agree
 * on both sides, or the accepted cases fail.
 */
#include "packages/vapp_chain.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

// The store keys of these tests: made here, a root key among them.
struct StoreKeys {
  // The first four seeds get rows in the trust roots. delegated, second and stranger get none, so
  // a signature by one of them can count only through a certificate, and stranger is given no
  // certificate either.
  core::Ed25519Seed both = test_seed(11), list = test_seed(12), first_party = test_seed(13), root = test_seed(14),
                    delegated = test_seed(15), second = test_seed(16), stranger = test_seed(17);
  // Indexed in the order of the constructor's loop: 0 is both, 1 list, 2 first_party, 3 root. The
  // tests use these numbers directly, so a new key belongs at the end.
  std::vector<std::string> hexes, ids;
  std::vector<store::StoreKeyRow> rows;

  // The uses are all that sets one row's role apart from another's. A row with countersign alone
  // is treated as the first-party release key, one with index alone as the list key, and one with
  // both may approve other developers' apps.
  static constexpr std::string_view kBoth[] = {"index", "countersign"}, kIndex[] = {"index"},
                                    kCounter[] = {"countersign"}, kRoot[] = {"root"};

  StoreKeys() {
    for (const auto* s : {&both, &list, &first_party, &root}) {
      hexes.push_back(core::hex_encode(core::ed25519_public_of(*s)));
      ids.push_back(id_of(*s));
    }
    // Built after the loop, because it reads all four entries of ids and hexes.
    rows = {{ids[0], hexes[0], kBoth}, {ids[1], hexes[1], kIndex}, {ids[2], hexes[2], kCounter}, {ids[3], hexes[3], kRoot}};
  }
  // The id is taken from the SPKI form of the public key, as in certificate_payload, so the keyId
  // in an envelope and the one in a certificate match for the same seed.
  static std::string id_of(const core::Ed25519Seed& s) {
    return core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(s)));
  }
  // Builds new roots on each call, so one case can revoke a key without touching the others. The
  // last argument lists the apps the first-party key may approve: tamlix-notes is in it, demo
  // isn't.
  packages::TrustRoots roots(store::Revocations revoked = {}) const {
    return packages::trust_roots_from(rows, std::move(revoked), {"tamlix-notes"});
  }
};

// Wraps a payload with a single signature. The signature covers the payload's raw bytes, not their
// base64 text, so a reader has to decode before it verifies.
Json envelope_of(const core::Ed25519Seed& s, const std::string& payload) {
  return {{"format", "tamlix.signed/1"},
          {"payload", core::base64_encode(payload)},
          {"signatures", Json::array({{{"algorithm", "ed25519"},
                                       {"keyId", StoreKeys::id_of(s)},
                                       {"signature", core::base64_encode(core::ed25519_sign(s, payload))}}})}};
}

// A valid delegation for the key: its id and public key come from the same SPKI bytes, its use is
// countersigning alone, and its term runs from 1 January to 1 July 2026. Cases break one of these
// fields at a time.
Json certificate_payload(const core::Ed25519Seed& key) {
  const std::string spki = core::ed25519_spki(core::ed25519_public_of(key));
  return {{"format", "tamlix.store-delegation/1"},
          {"keyId", core::spki_key_id(spki)},
          {"publicKey", core::base64_encode(spki)},
          {"algorithm", "ed25519"},
          {"use", {"countersign"}},
          {"notBefore", "2026-01-01T00:00:00Z"},
          {"notAfter", "2026-07-01T00:00:00Z"}};
}

const std::string kChecksums = checksums_text({{"mimetype", "m"}});

// Build 8 has to equal the build in approval(); the "another build" case changes the approval to 7
// to make them differ.
Json build_manifest() {
  Json m = minimal_manifest();
  m["build"] = 8;
  return m;
}

// An approval that fits build_manifest() and kChecksums. Without a developer key the field is left
// out altogether, which stands for an unsigned package; a null developerKey is accepted the same
// way in the first-party test.
Json approval(std::optional<std::string> developer_key = std::nullopt) {
  Json p = {{"format", "tamlix.countersign/1"}, {"id", "demo"}, {"version", "1.0.0"}, {"build", 8},
            {"checksums", core::sha256_hex(kChecksums)}, {"store", "App Store"}, {"approvedAt", "2026-03-01T10:00:00Z"}};
  if (developer_key) p["developerKey"] = *developer_key;
  return p;
}

std::string countersign(const core::Ed25519Seed& signer, const Json& payload, Json certificates = nullptr) {
  Json env = envelope_of(signer, payload.dump());
  // Certificates sit beside the payload, outside the countersigner's signature, since each carries
  // a root key's signature of its own. With none, the field is left out rather than written as
  // null.
  if (!certificates.is_null()) env["certificates"] = certificates;
  return env.dump();
}

}  // namespace

TEST(CertificateChain, AcceptsOrNamesWhyNot) {
  const StoreKeys k;
  const Json cert = envelope_of(k.root, certificate_payload(k.delegated).dump());
  // Changes the payload before signing it, so the root signature is valid for the changed text and
  // the refusal comes from the changed field, not from a bad signature.
  auto cert_with = [&](const std::function<void(Json&)>& change) {
    Json p = certificate_payload(k.delegated);
    change(p);
    return envelope_of(k.root, p.dump());
  };
  const std::string dev = "0123456789abcdef";
  struct ChainCase {
    const char* what;
    std::string bytes;
    // The developer key the package itself was signed with, none for an unsigned package. It has
    // to match the approval's developerKey both ways: a key on one side alone is refused just like
    // a different one.
    std::optional<std::string> developer_key;
    std::optional<std::string> refusal;
    packages::TrustRoots roots;
  };
  store::Revocations revoked_both;
  revoked_both.serial = 2;
  // Revokes a key that has its own row, while revoked_delegated below revokes one known only by
  // certificate. The first is refused outright, the second through a note on its certificate.
  revoked_both.revoked[k.ids[0]] = {k.ids[0], "leaked", "2026-02-01"};
  store::Revocations revoked_delegated;
  revoked_delegated.revoked[StoreKeys::id_of(k.delegated)] = {StoreKeys::id_of(k.delegated), "lost", "2026-02-02"};
  // The end of the term is inclusive: approval at exactly notAfter passes. The late case writes a
  // blank for the T, and a blank sorts before T, so comparing plain strings would wrongly let it
  // in. Certificates are tried in order: refused ones add their reasons, joined by semicolons, but
  // a good first certificate ends the search, so the second key's own certificate doesn't help it.
  const ChainCase cases[] = {
      {"a built-in key", countersign(k.both, approval()), std::nullopt, std::nullopt, k.roots()},
      {"a delegated key in its term", countersign(k.delegated, approval(), {cert}), std::nullopt, std::nullopt, k.roots()},
      {"approved on the last day of the term",
       countersign(k.delegated, [&] { Json p = approval(); p["approvedAt"] = "2026-07-01T00:00:00Z"; return p; }(), {cert}),
       std::nullopt, std::nullopt, k.roots()},
      {"approved after the term",
       countersign(k.delegated, [&] { Json p = approval(); p["approvedAt"] = "2026-07-01 00:00:01Z"; return p; }(), {cert}),
       std::nullopt,
       "the countersignature was made 2026-07-01 00:00:01Z, outside its key's delegation (2026-01-01T00:00:00Z to "
       "2026-07-01T00:00:00Z)",
       k.roots()},
      {"the list key", countersign(k.list, approval()), std::nullopt,
       "the countersignature is signed by the App Store's list key, which may sign only the list, never an app's "
       "approval",
       k.roots()},
      {"a revoked built-in key", countersign(k.both, approval()), std::nullopt,
       fmt::format("the countersignature is signed by store key {}, which the App Store's root key revoked on "
                   "2026-02-01 (leaked)",
                   k.ids[0]),
       k.roots(revoked_both)},
      {"a stranger's key", countersign(k.stranger, approval()), std::nullopt,
       "the countersignature: not signed by a store key this Tamlix trusts", k.roots()},
      {"the second of two certificates",
       countersign(k.second, approval(), {cert, envelope_of(k.root, certificate_payload(k.second).dump())}),
       std::nullopt, "the countersignature: not signed by a store key this Tamlix trusts", k.roots()},
      {"a certificate with the key id in capitals",
       countersign(k.delegated, approval(), {cert_with([](Json& p) {
                     std::string id = p["keyId"];
                     // The cast to unsigned char is needed because toupper is undefined for
                     // negative values. The id still names the right key apart from its case, yet
                     // it is refused as if there were no keyId.
                     for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                     p["keyId"] = id;
                   })}),
       std::nullopt,
       "the countersignature: not signed by a store key this Tamlix trusts (its certificate has no keyId)", k.roots()},
      {"certificates with bad uses",
       countersign(k.delegated, approval(),
                   {cert_with([](Json& p) { p["use"] = {"index", "sign"}; }),
                    cert_with([](Json& p) { p["use"] = Json::array(); })}),
       std::nullopt,
       "the countersignature: not signed by a store key this Tamlix trusts (its certificate has a bad use; its "
       "certificate has a bad use)",
       k.roots()},
      {"a certificate with no term",
       countersign(k.delegated, approval(), {cert_with([](Json& p) { p["notAfter"] = p["notBefore"]; })}),
       std::nullopt,
       "the countersignature: not signed by a store key this Tamlix trusts (its certificate has bad "
       "notBefore/notAfter)",
       k.roots()},
      {"a certificate for the list only",
       countersign(k.delegated, approval(), {cert_with([](Json& p) { p["use"] = {"index"}; })}), std::nullopt,
       fmt::format("the countersignature: not signed by a store key this Tamlix trusts (its certificate lets store "
                   "key {} sign only the list)",
                   StoreKeys::id_of(k.delegated)),
       k.roots()},
      {"a certificate for a revoked key", countersign(k.delegated, approval(), {cert}), std::nullopt,
       fmt::format("the countersignature: not signed by a store key this Tamlix trusts (its certificate is for store "
                   "key {}, which the App Store's root key revoked on 2026-02-02 (lost))",
                   StoreKeys::id_of(k.delegated)),
       k.roots(revoked_delegated)},
      {"a certificate signed by no root key",
       countersign(k.delegated, approval(), {envelope_of(k.both, certificate_payload(k.delegated).dump())}),
       std::nullopt,
       "the countersignature: not signed by a store key this Tamlix trusts (its certificate: not signed by a root key "
       "this Tamlix trusts)",
       k.roots()},
      {"another build", countersign(k.both, [] { Json p = approval(); p["build"] = 7; return p; }()), std::nullopt,
       "the countersignature is for another app or build", k.roots()},
      {"other checksums", countersign(k.both, [] { Json p = approval(); p["checksums"] = core::sha256_hex("x"); return p; }()),
       std::nullopt, "the countersignature names other files: the package changed after the store approved it",
       k.roots()},
      {"an unsigned build with a developer key named", countersign(k.both, approval(dev)), std::nullopt,
       "the countersignature names another developer key", k.roots()},
      {"a signed build without its developer key", countersign(k.both, approval()), dev,
       "the countersignature names another developer key", k.roots()},
      {"a signed build with its developer key", countersign(k.both, approval(dev)), dev, std::nullopt, k.roots()},
      {"the first-party key for another app", countersign(k.first_party, approval()), std::nullopt,
       "the countersignature is by the App Store's first-party release key, which may approve only the store's own "
       "apps, not demo",
       k.roots()},
      {"not a tamlix.countersign/1",
       countersign(k.both, [] { Json p = approval(); p["format"] = "x"; return p; }()), std::nullopt,
       "the countersignature is not tamlix.countersign/1", k.roots()},
  };
  for (const ChainCase& c : cases) {
    auto checked = packages::verify_certificate_chain(c.bytes, c.roots, build_manifest(), kChecksums, c.developer_key);
    if (c.refusal) {
      // ASSERT rather than EXPECT, because the next line reads error(), which an accepted result
      // doesn't have. It also ends the whole test, so later cases don't run.
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), *c.refusal) << c.what;
    } else {
      // The streamed message is evaluated only when the check fails, so error() isn't read from an
      // accepted result.
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
    }
  }
}

TEST(CertificateChain, WhatAnAcceptedCountersignatureSays) {
  const StoreKeys k;
  Json p = approval("0123456789abcdef");
  // The number 5 is dropped from the result rather than making the countersignature invalid; the
  // one string is kept.
  p["replacesKeys"] = {"aaaaaaaaaaaaaaaa", 5};
  p["submission"] = "sub-1";
  const Json cert = envelope_of(k.root, certificate_payload(k.delegated).dump());
  auto said = packages::verify_certificate_chain(countersign(k.delegated, p, {cert}), k.roots(), build_manifest(),
                                                 kChecksums, std::string("0123456789abcdef"));
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(said->store, "App Store");
  EXPECT_EQ(said->approved_at, "2026-03-01T10:00:00Z");
  EXPECT_EQ(said->store_key, StoreKeys::id_of(k.delegated));
  // certified_by is the id of the root key that signed the certificate (ids[3]), while store_key
  // is the delegated key that signed the approval.
  EXPECT_EQ(said->certified_by, k.ids[3]);
  EXPECT_EQ(said->replaces_keys, std::vector<std::string>{"aaaaaaaaaaaaaaaa"});
  EXPECT_EQ(said->submission, "sub-1");
}

TEST(CertificateChain, TheFirstPartyKeyApprovesOnlyTheMakersOwnUnsignedApps) {
  const StoreKeys k;
  Json manifest = build_manifest();
  // The id changes in both the manifest and the approval, since they have to agree before the
  // first-party scope can decide the result.
  manifest["id"] = "tamlix-notes";
  Json p = approval();
  p["id"] = "tamlix-notes";
  p["developerKey"] = nullptr;
  EXPECT_TRUE(packages::verify_certificate_chain(countersign(k.first_party, p), k.roots(), manifest, kChecksums, std::nullopt));
  // A submission marks a developer's app, so the approval that passed a moment ago is now refused
  // although the app id is still in the first-party list.
  p["submission"] = "s";
  auto refused = packages::verify_certificate_chain(countersign(k.first_party, p), k.roots(), manifest, kChecksums, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the countersignature is by the App Store's first-party release key, which never approves a developer's "
            "signed package or a submission");
  // The scope limits just the first-party key: ids[0] passes for demo because it isn't that key,
  // and ids[2] fails because demo isn't one of the store's own apps.
  EXPECT_TRUE(packages::first_party_key_scope(k.roots(), k.ids[0], "demo"));
  EXPECT_FALSE(packages::first_party_key_scope(k.roots(), k.ids[2], "demo"));
}

TEST(CertificateChain, TheShippedRootsTrustNothingAndReadTheKeptList) {
  TempDir data;
  // Loaded from a fresh folder, the roots hold no countersign or root keys, so a countersignature
  // that passes with the test roots is refused here as untrusted.
  const auto roots = packages::load_trust_roots(data.path());
  EXPECT_TRUE(roots.countersign_keys.empty());
  EXPECT_TRUE(roots.root_keys.empty());
  const StoreKeys k;
  auto refused = packages::verify_certificate_chain(countersign(k.both, approval()), roots, build_manifest(), kChecksums,
                                                    std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the countersignature: not signed by a store key this Tamlix trusts");
}
