/*
 * Checks how a signed store list is read: which payloads are accepted, which sentence each broken
 * one earns, and whether a file fits the size and digest recorded for it. Tests start from
 * good_index(), change a field or two, and pass the payload through read(), which signs it with
 * the key it also trusts. A refusal therefore comes from the contents and not from the signature,
 * apart from the one case that signs with another key.
 */
#include "store/store_index.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "store_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
using Json = nlohmann::ordered_json;

namespace {

// A fixed clock makes the age limits exact. It falls on a whole second, so rfc3339, which drops
// milliseconds, loses nothing from times set relative to it.
constexpr std::int64_t kIndexNow = 1'780'000'000'000;
// Has the shape of a SHA-256 digest, 64 small hex digits, without being the digest of a file; the
// reader checks only the form.
const std::string kSha(64, 'a');

// The smallest list the tests build on: made a minute before the fixed clock, expiring an hour
// after it, at version 7, with nothing revoked.
Json good_index() {
  return {{"format", "tamlix.store-index/1"},
          {"version", 7},
          {"madeAt", rfc3339(kIndexNow - 60'000)},
          {"expires", rfc3339(kIndexNow + 3'600'000)},
          {"catalog", {{"path", "catalog/catalog.json"}, {"bytes", 0}, {"sha256", kSha}}},
          {"revoked", Json::array()},
          {"store", "Test Store"}};
}

// The change is made before signing, so the signature always fits the payload. seen is the highest
// version already met, and 0 rules nothing out.
Result<store::StoreIndex> read(const Json& payload, std::uint64_t seen = 0) {
  const auto key = test_seed(3);
  return store::read_store_index(signed_envelope(payload.dump(), {key}), {trusted_key(key)}, kIndexNow, seen);
}

std::string refusal(const Json& payload, std::uint64_t seen = 0) {
  auto r = read(payload, seen);
  return r ? "accepted" : r.error();
}

}  // namespace

TEST(StoreIndex, AGoodIndexReadsWhole) {
  Json p = good_index();
  p["index"] = {{"path", "catalog/index.json"}, {"bytes", 12}, {"sha256", kSha}};
  // A null builds reads the same as none given: the revocation has no build limit. maps lists its
  // builds and keeps them in order.
  p["revoked"] = Json::array({{{"id", "notes"}, {"reason", "broken"}, {"at", "then"}, {"builds", nullptr}},
                              {{"id", "maps"}, {"reason", "bad"}, {"at", "now"}, {"builds", {3, 4}}}});
  p["revokedKeys"] = Json::array({{{"keyId", "ABCDEF0123456789"}, {"reason", "leaked"}, {"at", "x"}}});
  p["countersign"] = "required";
  p["org"] = "acme";
  const auto index = read(p).value();
  EXPECT_EQ(index.version, 7u);
  EXPECT_EQ(index.catalog.path, "catalog/catalog.json");
  ASSERT_TRUE(index.index);
  EXPECT_EQ(index.index->bytes, 12u);
  ASSERT_EQ(index.revoked.size(), 2u);
  EXPECT_FALSE(index.revoked[0].builds);
  EXPECT_EQ(index.revoked[1].builds, (std::vector<std::uint64_t>{3, 4}));
  ASSERT_EQ(index.revoked_keys.size(), 1u);
  // The key id was written in capitals and is lowered on reading, so it can be compared with ids
  // in small letters.
  EXPECT_EQ(index.revoked_keys[0].key_id, "abcdef0123456789");
  EXPECT_TRUE(index.countersign_required);
  EXPECT_EQ(index.store, "Test Store");
  EXPECT_EQ(index.org, "acme");
  EXPECT_FALSE(index.expired);
  EXPECT_EQ(index.expires_ms, kIndexNow + 3'600'000);
}

TEST(StoreIndex, EachRefusal) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string sentence;
    std::uint64_t seen = 0;
  } cases[] = {
      {"another format", [](Json& p) { p["format"] = "tamlix.store-index/2"; },
       "signed.json: payload format must be tamlix.store-index/1"},
      {"version zero", [](Json& p) { p["version"] = 0; }, "signed.json: version must be a positive integer"},
      {"version as text", [](Json& p) { p["version"] = "7"; }, "signed.json: version must be a positive integer"},
      {"expires equal to madeAt", [](Json& p) { p["expires"] = p["madeAt"]; },
       "signed.json: madeAt and expires must be times, expires after madeAt"},
      {"madeAt not a time", [](Json& p) { p["madeAt"] = "yesterday"; },
       "signed.json: madeAt and expires must be times, expires after madeAt"},
      {"no catalog", [](Json& p) { p.erase("catalog"); }, "signed.json: catalog must be { path, bytes, sha256 }"},
      {"a catalog digest in capitals", [](Json& p) { p["catalog"]["sha256"] = std::string(64, 'A'); },
       "signed.json: catalog must be { path, bytes, sha256 }"},
      {"a broken index", [](Json& p) { p["index"] = {{"path", "x"}}; }, "signed.json: index must be { path, bytes, sha256 }"},
      {"no revoked list", [](Json& p) { p.erase("revoked"); }, "signed.json: revoked must be a list"},
      {"empty revoked builds",
       [](Json& p) { p["revoked"] = Json::array({{{"id", "a"}, {"reason", "r"}, {"at", "t"}, {"builds", Json::array()}}}); },
       "signed.json: bad revoked builds"},
      {"a blank reason", [](Json& p) { p["revoked"] = Json::array({{{"id", "a"}, {"reason", "   "}, {"at", "t"}}}); },
       "signed.json: revoked entries need id, reason, at"},
      {"a short revoked key id",
       [](Json& p) { p["revokedKeys"] = Json::array({{{"keyId", "abc"}, {"reason", "r"}, {"at", "t"}}}); },
       "signed.json: revokedKeys entries need keyId (16 hex), reason, at"},
      {"countersign in capitals", [](Json& p) { p["countersign"] = "Required"; },
       "signed.json: countersign must be \"required\" or \"optional\""},
      {"an older version", [](Json&) {},
       "signed.json: version 7 is older than 8, already seen: someone may be serving an old store", 8},
      {"made six minutes ahead", [](Json& p) { p["madeAt"] = rfc3339(kIndexNow + 360'000); },
       "signed.json: made in the future"},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh good list, so its one change is the sole reason for the
    // refusal. The older version case changes nothing in the list and raises seen to 8 instead.
    Json p = good_index();
    c.change(p);
    EXPECT_EQ(refusal(p, c.seen), c.sentence) << c.what;
  }
}

TEST(StoreIndex, WhatPassesAtTheEdges) {
  Json p = good_index();
  // Four minutes ahead is still accepted, to allow for clocks that differ a little, while the six
  // minutes in the refusals above are not.
  p["madeAt"] = rfc3339(kIndexNow + 240'000);
  // An object where a list belongs, and a null countersign, read as no revoked keys and no
  // countersigning. The main revoked list gets no such leniency: leaving it out is refused.
  p["revokedKeys"] = Json::object();
  p["countersign"] = nullptr;
  // A version equal to the one already seen passes, since only a lower one is older; otherwise the
  // same list couldn't be read twice.
  const auto index = read(p, 7).value();
  EXPECT_TRUE(index.revoked_keys.empty());
  EXPECT_FALSE(index.countersign_required);

  Json old = good_index();
  old["madeAt"] = rfc3339(kIndexNow - 7'200'000);
  // Expiry at exactly the current time already counts as expired. Such a list is still read and
  // only flagged, so the caller has to look at expired.
  old["expires"] = rfc3339(kIndexNow);
  EXPECT_TRUE(read(old).value().expired);

  // Another key's signature: the envelope's own sentence comes through.
  const auto other = test_seed(4);
  auto unsigned_by_us = store::read_store_index(signed_envelope(good_index().dump(), {other}), {trusted_key(test_seed(3))},
                                                kIndexNow, 0);
  EXPECT_EQ(unsigned_by_us.error(), "signed.json: not signed by a store key this Tamlix trusts");
}

TEST(StoreIndex, FileReferences) {
  const std::string body = "{\"apps\":[]}";
  const store::FileRef ref{"catalog/catalog.json", body.size(), core::sha256_hex(body)};
  EXPECT_TRUE(store::file_matches(ref, body));
  EXPECT_FALSE(store::file_matches(ref, body + " "));
  std::string flipped = body;
  // The changed text keeps its length, so only the digest can catch it, while the added space
  // above already fails on size.
  flipped[2] = 'b';
  EXPECT_FALSE(store::file_matches(ref, flipped));
  EXPECT_TRUE(store::read_file_ref(Json{{"path", "p"}, {"bytes", 0}, {"sha256", kSha}}));
  // Zero bytes is a valid size but a negative one isn't, and a digest one digit short of 64 is
  // refused.
  EXPECT_FALSE(store::read_file_ref(Json{{"path", "p"}, {"bytes", -1}, {"sha256", kSha}}));
  EXPECT_FALSE(store::read_file_ref(Json{{"path", "p"}, {"bytes", 1}, {"sha256", kSha.substr(1)}}));
  EXPECT_EQ(store::parse_listing("{").error(), "the store's listing isn't JSON");
}
