/*
 * Covers the chain of trust for signed store data: parsing a public key, checking a signed
 * envelope against trusted keys, picking keys by use, and taking revoked keys out of force. The
 * helpers build real Ed25519 keys from fixed seeds and sign payloads with them, so each case
 * spoils one thing in otherwise valid input. Revocation lists are themselves envelopes, signed by
 * a root key, and so pass through the same check before their payload is read. Refusals are
 * compared by their exact text in most cases, which makes the wording and the order of checks part
 * of what is kept.
 */
#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "store/envelope.hpp"
#include "store/store_keys.hpp"
#include "store/stores_state.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using Json = nlohmann::ordered_json;

namespace {

// The same fill gives the same key on every run, and different fills give the tests their separate
// signers.
core::Ed25519Seed seed(unsigned char fill) {
  core::Ed25519Seed s;
  s.bytes.fill(fill);
  return s;
}

std::string raw_hex(const core::Ed25519Seed& s) { return core::hex_encode(core::ed25519_public_of(s)); }

// Goes through the parser under test, so the key id is the one the store code derives and not a
// copy worked out here.
store::TrustedKey key_of(const core::Ed25519Seed& s) { return store::parse_public_key_raw(raw_hex(s)).value(); }

// Signs the payload's own bytes, not their base64 form; a verifier has to decode the payload
// first.
Json signature_of(const core::Ed25519Seed& s, std::string_view payload) {
  return {{"algorithm", "ed25519"},
          {"keyId", key_of(s).key_id},
          {"signature", core::base64_encode(core::ed25519_sign(s, payload))}};
}

// Doesn't check that the signatures fit the payload, which lets a case pair a payload with a
// wrong, foreign or empty list.
std::string envelope(std::string_view payload, const Json& signatures) {
  return Json{{"format", "tamlix.signed/1"}, {"payload", core::base64_encode(payload)}, {"signatures", signatures}}.dump();
}

}  // namespace

TEST(Envelope, EachCheckInOrder) {
  const auto a = seed(1), b = seed(2);
  // Only a is trusted; b signs correctly but counts as unknown.
  const std::vector<store::TrustedKey> trusted{key_of(a)};
  const std::string good = envelope("hello", Json::array({signature_of(a, "hello")}));
  // A case without a refusal must be accepted. The cases go in the order of the checks: JSON,
  // format, payload, signatures, then trust. Base64 is strict: "aGk" lacks its padding, and in
  // "aGl=" the last letter is 37, binary 100101, whose two lowest bits are left over and must be
  // zero.
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> refusal;
  } cases[] = {
      {"one good signature", good, std::nullopt},
      {"an unknown key first, then a good one",
       envelope("hello", Json::array({signature_of(b, "hello"), signature_of(a, "hello")})), std::nullopt},
      {"not JSON", "{", "the update feed is not JSON"},
      {"another format", R"({"format":"tamlix.signed/2"})", "the update feed: format must be tamlix.signed/1"},
      {"not an object", "[]", "the update feed: format must be tamlix.signed/1"},
      {"no payload", R"({"format":"tamlix.signed/1"})", "the update feed: no payload"},
      {"a payload one = short", R"({"format":"tamlix.signed/1","payload":"aGk"})", "the update feed: payload is not base64"},
      {"a payload with stray bits", R"({"format":"tamlix.signed/1","payload":"aGl="})", "the update feed: payload is not base64"},
      {"a payload with a line break", R"({"format":"tamlix.signed/1","payload":"aGVs\nbG8="})",
       "the update feed: payload is not base64"},
      {"no signatures", R"({"format":"tamlix.signed/1","payload":"aGVsbG8="})", "the update feed: no signatures"},
      {"no signature at all", envelope("hello", Json::array()),
       "the update feed: not signed by a store key this Tamlix trusts"},
      {"a key id in capitals",
       [&] {
         // The signature stays valid and only the spelling of its key id changes, so the refusal
         // shows that ids are compared exactly.
         Json sig = signature_of(a, "hello");
         std::string upper = sig["keyId"];
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         sig["keyId"] = upper;
         return envelope("hello", Json::array({sig}));
       }(),
       "the update feed: not signed by a store key this Tamlix trusts"},
      {"an algorithm in capitals",
       [&] {
         Json sig = signature_of(a, "hello");
         // Likewise the algorithm name must match letter for letter.
         sig["algorithm"] = "Ed25519";
         return envelope("hello", Json::array({sig}));
       }(),
       "the update feed: not signed by a store key this Tamlix trusts"},
      {"a signature over other bytes", envelope("hello", Json::array({signature_of(a, "hellp")})),
       "the update feed: not signed by a store key this Tamlix trusts"},
      {"a signature in lax base64",
       [&] {
         Json sig = signature_of(a, "hello");
         // A signature of 64 bytes encodes to 88 characters ending in two = signs. Without them
         // the text is refused, though a lenient decoder would get the same bytes.
         sig["signature"] = core::replace_all(sig["signature"].get<std::string>(), "=", "");
         return envelope("hello", Json::array({sig}));
       }(),
       "the update feed: not signed by a store key this Tamlix trusts"},
  };
  for (const Case& c : cases) {
    auto checked = store::check_signed_envelope(c.bytes, "the update feed", trusted);
    // The name passed in as the second argument opens each message, so a caller can tell which
    // document was refused.
    if (c.refusal) {
      ASSERT_FALSE(checked) << c.what;
      EXPECT_EQ(checked.error(), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(checked) << c.what << ": " << checked.error();
      EXPECT_EQ(checked->payload, "hello");
      // Also holds for the case that lists b first: an unknown key is passed over, and the key
      // reported is the one that verified.
      EXPECT_EQ(checked->key_id, key_of(a).key_id);
    }
  }
  // With no trusted keys even a good envelope is refused; an empty list doesn't switch the check
  // off.
  EXPECT_EQ(store::check_signed_envelope(good, "x", {}).error(), "x: not signed by a store key this Tamlix trusts");
  // A payload that decodes but would not be written back the same way cannot
  // arise from strict decoding: the second guard stays quiet for every good one.
  EXPECT_EQ(store::verify_signed_envelope(good, "x", trusted).value(), "hello");
}

TEST(Envelope, AMemberValueIsOpenedAndItsPayloadParsed) {
  const auto a = seed(1);
  // Here the envelope is already parsed, as when it is a member of a larger document. The payload
  // text is repeated exactly for signing, since the signature covers those bytes and not the JSON
  // value.
  const Json env = Json::parse(envelope(R"({"n":1})", Json::array({signature_of(a, R"({"n":1})")})));
  auto value = store::open_signed_value(env, "signed.json head", {key_of(a)});
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["n"], 1);
  // This entry point words the refusal with "this reader", unlike the text-based check.
  EXPECT_EQ(store::open_signed_value(env, "signed.json head", {}).error(),
            "signed.json head: not signed by a store key this reader trusts");
  // Properly signed, so trust is not the problem: what fails is parsing the payload.
  const Json not_json = Json::parse(envelope("x", Json::array({signature_of(a, "x")})));
  EXPECT_EQ(store::open_signed_value(not_json, "e", {key_of(a)}).error(), "e: payload is not JSON");
}

TEST(Envelope, KeysFromHexAndPinnedIds) {
  // 64 hex digits for 32 bytes. Surrounding blanks are accepted; 62 digits are good hex but only
  // 31 bytes, and 63 can't be split into pairs, hence the two different messages.
  const std::string hex = raw_hex(seed(1));
  EXPECT_TRUE(store::parse_public_key_raw("  " + hex + "\n"));
  EXPECT_EQ(store::parse_public_key_raw(hex.substr(0, 62)).error(), "publicKeyRaw must be 32 bytes");
  EXPECT_EQ(store::parse_public_key_raw(hex.substr(0, 63)).error(), "publicKeyRaw is not hex");
  // Has the right length and is good hex, so it gets past both checks above and fails only when
  // taken as a curve point. Just the start of the message is compared.
  auto off_curve = store::parse_public_key_raw("02" + std::string(62, '0'));
  ASSERT_FALSE(off_curve);
  EXPECT_TRUE(off_curve.error().starts_with("signature error")) << off_curve.error();
  const std::string id = key_of(seed(1)).key_id;
  EXPECT_TRUE(store::check_pinned_key(id, hex));
  std::string wrong = id;
  // Swaps the first digit for one that is surely different while the id keeps its form, so only
  // the comparison with the derived id can fail.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(store::check_pinned_key(wrong, hex).error(), fmt::format("keyId {} doesn't match its key ({})", wrong, id));
}

TEST(StoreKeys, RowsOfAUseInTableOrder) {
  const auto k1 = seed(1), k2 = seed(2), k3 = seed(3);
  const std::string h1 = raw_hex(k1), h2 = raw_hex(k2), h3 = raw_hex(k3);
  const std::string i1 = key_of(k1).key_id, i2 = key_of(k2).key_id, i3 = key_of(k3).key_id;
  static constexpr std::string_view both[] = {"index", "countersign"}, index[] = {"index"}, counter[] = {"countersign"};
  // The last row puts the first key's id beside the second key's bytes, while its use is a valid
  // one.
  const store::StoreKeyRow rows[] = {{i1, h1, both}, {i2, h2, index}, {i3, h3, counter}, {i1, h2, counter}};
  auto ids = [](const std::vector<store::TrustedKey>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.key_id);
    return out;
  };
  // One row may serve several uses, and the result keeps the order of the table.
  EXPECT_EQ(ids(store::store_keys_of_use(rows, "index")), (std::vector<std::string>{i1, i2}));
  // The last row's key is not the key its id names, so it is left out.
  EXPECT_EQ(ids(store::store_keys_of_use(rows, "countersign")), (std::vector<std::string>{i1, i3}));
  EXPECT_TRUE(store::store_keys_of_use(rows, "root").empty());
  // This build carries no countersign key of its own.
  EXPECT_TRUE(store::builtin_store_key("countersign").empty());
}

namespace {

// Dumps the payload once and uses that text both for signing and in the envelope; two separate
// forms could differ in their bytes and break the signature.
std::string revoked_list(const core::Ed25519Seed& root, const Json& payload) {
  const std::string text = payload.dump();
  return envelope(text, Json::array({signature_of(root, text)}));
}

// Gives a well-formed payload that a case can then damage in one member.
Json revocations(std::uint64_t serial, Json revoked = Json::array()) {
  return {{"format", "tamlix.store-key-revocations/1"}, {"serial", serial}, {"revoked", revoked}};
}

}  // namespace

TEST(RevokedKeys, TheListIsReadStrictly) {
  const auto root = seed(9);
  const std::vector<store::TrustedKey> roots{key_of(root)};
  const Json entry = {{"keyId", "0123456789abcdef"}, {"at", "2026-01-01"}, {"reason", "leaked"}};
  struct Case {
    // Each bad payload is still signed by the root, so a refusal comes from the payload's own
    // rules and not from trust. The serial must be a whole number of at least 1, which shuts out
    // 0, 1.5 and -2; a key id is exactly 16 small hex digits, and a reason made of blanks counts
    // as none.
    const char* what;
    Json payload;
    std::optional<std::string> refusal;
  } cases[] = {
      {"a good list", revocations(3, {entry}), std::nullopt},
      {"another format", {{"format", "x"}, {"serial", 1}, {"revoked", Json::array()}},
       "revoked-keys.json: payload format must be tamlix.store-key-revocations/1"},
      {"serial 0", revocations(0), "revoked-keys.json: serial must be a positive integer"},
      {"a fractional serial", [] { Json p = revocations(1); p["serial"] = 1.5; return p; }(),
       "revoked-keys.json: serial must be a positive integer"},
      {"a negative serial", [] { Json p = revocations(1); p["serial"] = -2; return p; }(),
       "revoked-keys.json: serial must be a positive integer"},
      {"no list", {{"format", "tamlix.store-key-revocations/1"}, {"serial", 1}},
       "revoked-keys.json: revoked must be a list"},
      {"a key id in capitals", revocations(1, {{{"keyId", "0123456789ABCDEF"}, {"at", "x"}, {"reason", "r"}}}),
       "revoked-keys.json: each entry is { keyId (16 hex), at, reason }"},
      {"a key id of 15", revocations(1, {{{"keyId", "0123456789abcde"}, {"at", "x"}, {"reason", "r"}}}),
       "revoked-keys.json: each entry is { keyId (16 hex), at, reason }"},
      {"a blank reason", revocations(1, {{{"keyId", "0123456789abcdef"}, {"at", "x"}, {"reason", "   "}}}),
       "revoked-keys.json: each entry is { keyId (16 hex), at, reason }"},
  };
  for (const Case& c : cases) {
    auto list = store::read_revoked_keys(revoked_list(root, c.payload), roots);
    if (c.refusal) {
      ASSERT_FALSE(list) << c.what;
      EXPECT_EQ(list.error(), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(list) << c.what << ": " << list.error();
      // These values belong to the one accepted case; another good list in the table would have to
      // match them.
      EXPECT_EQ(list->serial, 3u);
      EXPECT_EQ(list->revoked.at("0123456789abcdef").reason, "leaked");
    }
  }
  EXPECT_EQ(store::read_revoked_keys(revoked_list(root, revocations(1)), {}).error(),
            "revoked-keys.json: not signed by a store key this Tamlix trusts");
  // A key listed twice is not an error: the later entry replaces the earlier one, date and reason
  // together.
  auto twice = store::read_revoked_keys(
      revoked_list(root, revocations(1, {entry, {{"keyId", "0123456789abcdef"}, {"at", "later"}, {"reason", "again"}}})),
      roots);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->revoked.at("0123456789abcdef").at, "later");
  EXPECT_EQ(twice->revoked.at("0123456789abcdef").reason, "again");
}

TEST(RevokedKeys, TheKeptListIsInForceOnlyWhenTrustedAndNewer) {
  test::TempDir data;
  const auto root = seed(9);
  const Json entry = {{"keyId", "0123456789abcdef"}, {"at", "2026-01-01"}, {"reason", "leaked"}};
  // With no kept file the result is an empty list of serial 0. Since a valid list starts at 1, 0
  // can stand for no list in force.
  EXPECT_EQ(store::effective_revoked_keys(data.path(), {key_of(root)}).serial, 0u);
  test::write_file(store::store_revoked_keys_path(data.path()), revoked_list(root, revocations(6, {entry})));
  const auto in_force = store::effective_revoked_keys(data.path(), {key_of(root)});
  EXPECT_EQ(in_force.serial, 6u);
  // The message is built from the document's name, the key id and the entry's date and reason; a
  // key that isn't listed gives no message.
  EXPECT_EQ(store::signer_revoked(in_force, "signed.json", "0123456789abcdef"),
            "signed.json is signed by store key 0123456789abcdef, which the App Store's root key revoked on 2026-01-01 "
            "(leaked)");
  EXPECT_EQ(store::signer_revoked(in_force, "signed.json", "fedcba9876543210"), std::nullopt);
  // This build trusts no root key: the same file is not used.
  EXPECT_EQ(store::effective_revoked_keys(data.path()).serial, 0u);
  // Signed by another key: not used.
  test::write_file(store::store_revoked_keys_path(data.path()), revoked_list(seed(8), revocations(7, {entry})));
  // The higher serial 7 doesn't help, because the signature is checked against the given roots.
  // The earlier list of serial 6 was overwritten, so the answer drops to 0.
  EXPECT_EQ(store::effective_revoked_keys(data.path(), {key_of(root)}).serial, 0u);

  std::vector<store::TrustedKey> keys{key_of(seed(1)), key_of(seed(2))};
  store::Revocations r;
  // Revocations are looked up by key id, so the map key must be the id of the key to remove.
  r.revoked[keys[0].key_id] = {keys[0].key_id, "r", "a"};
  const auto left = store::keys_without_revoked(r, keys);
  ASSERT_EQ(left.size(), 1u);
  // The remaining key is the one that isn't listed, returned as it was.
  EXPECT_EQ(left[0].key_id, keys[1].key_id);
}

TEST(StoresState, KeyRevokedReadsTheStateAndAnyFlawEmptiesIt) {
  test::TempDir data;
  // No state file yet, which reads as nothing revoked.
  EXPECT_EQ(store::key_revoked(data.path(), "0123456789abcdef"), std::nullopt);
  // Leaves out builds, revoked_version and countersign_required; the state still reads, so those
  // members may be absent.
  const std::string good = R"({"seen": {"web:1": {"version": 2, "expires_ms": 5, "checked_at": 1}},
    "revoked": [{"id": "app", "reason": "gone", "at": "x"}],
    "revoked_keys": [{"keyId": "0123456789abcdef", "reason": "stolen", "at": "x"}]})";
  test::write_file(store::store_index_path(data.path()), good);
  EXPECT_EQ(store::key_revoked(data.path(), "0123456789abcdef"), "stolen");
  // The lookup is by exact spelling, and ids are kept in small letters.
  EXPECT_EQ(store::key_revoked(data.path(), "0123456789ABCDEF"), std::nullopt);
  const auto state = store::store_sources_state(data.path());
  ASSERT_EQ(state.revoked.size(), 1u);
  // A missing builds member reads the same as no value, and is distinct from an empty list.
  EXPECT_EQ(state.revoked[0].builds, std::nullopt);
  // A Seen record without checked_at spoils the whole state.
  test::write_file(store::store_index_path(data.path()),
                   core::replace_all(good, R"(, "checked_at": 1)", ""));
  EXPECT_EQ(store::key_revoked(data.path(), "0123456789abcdef"), std::nullopt);
}

TEST(StoreKeys, TheBuildsKeyTextGivesRowsInOrder) {
  const auto a = seed(11), b = seed(12), c = seed(13);
  // Rows end at a semicolon or a line break, fields at a bar and uses at a comma, with blanks
  // around them ignored. The last two pieces have too few fields and are skipped without spoiling
  // the others.
  const std::string text = fmt::format(" {}|{}|index,countersign ;{}|{}|index\n{}|{}| countersign ;broken;x|y",
                                       key_of(a).key_id, raw_hex(a), key_of(b).key_id, raw_hex(b), key_of(c).key_id,
                                       raw_hex(c));
  // Handed to the parser as storage for the use names. A string_view owns no characters, so this
  // vector and text both stay alive while the rows are used.
  std::vector<std::string_view> uses;
  const auto rows = store::parse_store_key_rows(text, uses);
  ASSERT_EQ(rows.size(), 3u);
  auto ids = [](const std::vector<store::TrustedKey>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.key_id);
    return out;
  };
  // Row order carries over to the keys of each use: a and b for index, a and c for countersign.
  EXPECT_EQ(ids(store::store_keys_of_use(rows, "index")), (std::vector<std::string>{key_of(a).key_id, key_of(b).key_id}));
  EXPECT_EQ(ids(store::store_keys_of_use(rows, "countersign")),
            (std::vector<std::string>{key_of(a).key_id, key_of(c).key_id}));
  EXPECT_TRUE(store::store_keys_of_use(rows, "root").empty());
  // A row whose id is not its key's is never trusted.
  const std::string wrong = fmt::format("{}|{}|root", key_of(a).key_id, raw_hex(b));
  // The row has all three fields, but its id is a's and its key b's, so the mismatch keeps it out.
  // The use storage is passed again here because the earlier rows are no longer read.
  EXPECT_TRUE(store::store_keys_of_use(store::parse_store_key_rows(wrong, uses), "root").empty());
}

TEST(Envelope, ASignatureOnceVerifiedVouchesOnlyForItsOwnPayload) {
  const auto a = seed(41);
  const std::vector<store::TrustedKey> trusted{key_of(a)};
  const std::string good = envelope("the list", Json::array({signature_of(a, "the list")}));
  ASSERT_TRUE(store::check_signed_envelope(good, "signed.json", trusted));
  // Repeated on purpose: a signature that has already held must give the same answer the second
  // time.
  ASSERT_TRUE(store::check_signed_envelope(good, "signed.json", trusted));
  // The same signature under another payload, after it held once.
  Json moved = Json::parse(good);
  // Keeps the signature and key id and changes only the payload. Anything remembered from the two
  // successes must therefore be tied to the payload too, or this would be accepted.
  moved["payload"] = core::base64_encode("another list");
  EXPECT_EQ(store::check_signed_envelope(moved.dump(), "signed.json", trusted).error(),
            "signed.json: not signed by a store key this Tamlix trusts");
  // And under another key.
  EXPECT_FALSE(store::check_signed_envelope(good, "signed.json", {key_of(seed(42))}));
}
