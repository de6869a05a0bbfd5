/*
 * Runs the store list check against a loopback server and compares the messages, the usable and
 * checked flags and the recorded state with what is expected. A test puts a signed list in the
 * server's site folder, or in a plain folder, calls check, then reads the result and the state
 * kept in its own data folder. The trust member holds the keys and pins that check passes on, so a
 * test changes it between checks to alter what is accepted. State carries over from one check to
 * the next within a test, so the order of versions served matters.
 */
#include "store/store_list.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "store/store_keys.hpp"
#include "store/store_view.hpp"
#include "store_fixtures.hpp"
#include "store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Three different seeds, so a signature by one can't pass for another. The fixture trusts the
// first for lists and the second as root; the third is trusted by nothing until a test adds it.
const auto kIndexSeed = test_seed(31);
const auto kRootSeed = test_seed(32);
const auto kCompanySeed = test_seed(33);

// Signed, so the tests can take offsets away from it and hand the result to rfc3339.
std::int64_t now_ms() { return static_cast<std::int64_t>(core::now_unix_ms()); }

// Made a minute ago and good for an hour, so the list is current unless a test overwrites the
// dates. The catalog's size and hash are those of the two-character text {}, but no test using
// this payload serves a catalog file: the check passes without one. The revoked key id ends in
// capitals, and the state is expected to hold it in lower case.
Json index_payload(std::uint64_t version, std::optional<std::string> org = std::nullopt) {
  Json p = {{"format", "tamlix.store-index/1"},
            {"version", version},
            {"madeAt", rfc3339(now_ms() - 60'000)},
            {"expires", rfc3339(now_ms() + 3'600'000)},
            {"catalog", {{"path", "catalog/catalog.json"}, {"bytes", 2}, {"sha256", core::sha256_hex("{}")}}},
            {"revoked", Json::array({{{"id", "bad-app"}, {"reason", "it leaked"}, {"at", "2026-01-01"}}})},
            {"revokedKeys", Json::array({{{"keyId", "00112233445566AA"}, {"reason", "lost"}, {"at", "x"}}})},
            {"countersign", "optional"}};
  // Only a company's list names an org; the App Store's own list has no such member.
  if (org) p["org"] = *org;
  return p;
}

// The order of the members matters: data and server are built from dir, and app_store needs the
// port the server got. They are destroyed in reverse, so the server process is stopped before dir
// goes.
struct ListTest : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  StoreServer server{dir / "server"};
  store::StoreSource app_store{store::StoreSource::Kind::web, server.url(), "", ""};
  // Starts with one index key and one root key; the company key lines, the policy stores and the
  // pins are empty until a test sets them.
  store::StoreTrust trust{{trusted_key(kIndexSeed)}, {trusted_key(kRootSeed)}, "", {}, ""};

  // Signs the exact dumped text with one key and puts it at catalog/signed.json. The folder is
  // joined as plain text, so it must end in a slash.
  void serve_index(const Json& payload, const core::Ed25519Seed& by, const std::string& folder = "") {
    server.put(folder + "catalog/signed.json", signed_envelope(payload.dump(), {by}));
  }
  store::StoreListCheck check(const store::StoreSource& s) { return store::check_store_list_with(data, s, trust); }
  // Gives the file's raw text, so a test can see that a refusal changed not one byte; "(none)"
  // tells a missing file from an empty one.
  std::string state_text() const {
    const fs::path f = store::store_index_path(data);
    return fs::exists(f) ? read_all(f) : "(none)";
  }
};

std::string message(const store::StoreListCheck& c) { return c.message.value_or("(none)"); }

}  // namespace

TEST_F(ListTest, AnAcceptedListIsRecordedWithWhatItTurnsOff) {
  ASSERT_TRUE(server.started());
  serve_index(index_payload(5), kIndexSeed);
  const auto c = check(app_store);
  EXPECT_TRUE(c.checked);
  EXPECT_TRUE(c.usable);
  // The dereference is evaluated only when the expectation fails, which is when there is a message
  // to show.
  EXPECT_FALSE(c.message) << *c.message;
  EXPECT_EQ(c.version, 5u);
  EXPECT_EQ(c.catalog->path, "catalog/catalog.json");
  ASSERT_EQ(c.revoked.size(), 1u);
  const store::State state = store::store_sources_state(data);
  // The version is kept twice: under the store's cache key, to spot older lists, and as
  // revoked_version, the list the turned-off apps came from.
  EXPECT_EQ(state.seen.at(store::store_cache_key(app_store)).version, 5u);
  EXPECT_EQ(state.revoked_version, 5u);
  EXPECT_EQ(state.revoked.at(0).id, "bad-app");
  EXPECT_EQ(state.revoked_keys.at(0).key_id, "00112233445566aa");
  EXPECT_TRUE(state.countersign_required) << "an optional countersignature is held to required";
  EXPECT_EQ(store::key_revoked(data, "00112233445566aa"), "lost");

  // The same list again passes; an older one is a replay.
  EXPECT_TRUE(check(app_store).checked);
  serve_index(index_payload(4), kIndexSeed);
  // Read after version 5 passed a second time, so that only the refused version 4 lies between the
  // two readings.
  const std::string before = state_text();
  EXPECT_EQ(message(check(app_store)),
            "Tamlix couldn't trust the App Store's list (version 4 is older than 5, already seen: someone may be serving "
            "an old store), so nothing can be installed from it right now.");
  EXPECT_EQ(state_text(), before);
}

// The cases share one data folder and each expects no state file at all, so a single refusal that
// wrote one would fail its own case and those after it.
TEST_F(ListTest, EachRefusalLeavesTheStateAsItWas) {
  ASSERT_TRUE(server.started());
  // Expires two hours from now, so apart from a madeAt ten minutes ahead the list is in date and
  // signed by the trusted key.
  Json future = index_payload(2);
  future["madeAt"] = rfc3339(now_ms() + 600'000);
  future["expires"] = rfc3339(now_ms() + 7'200'000);
  struct Case {
    const char* what;
    // Run inside the loop, just before the check, since the cases all write to or remove the same
    // signed.json.
    std::function<void()> serve;
    std::string sentence;
  } cases[] = {
      {"signed by a key this build doesn't trust", [&] { serve_index(index_payload(2), kCompanySeed); },
       "Tamlix couldn't trust the App Store's list (not signed by a store key this Tamlix trusts), so "
       "nothing can be installed from it right now."},
      {"not signed at all", [&] { server.put("catalog/signed.json", index_payload(2).dump()); },
       "Tamlix couldn't trust the App Store's list (format must be tamlix.signed/1), so nothing can be "
       "installed from it right now."},
      {"made in the future", [&] { serve_index(future, kIndexSeed); },
       "Tamlix couldn't trust the App Store's list (made in the future), so nothing can be installed from it right now."},
      {"missing", [&] { fs::remove(dir / "server/site/catalog/signed.json"); },
       "This App Store isn't signed, so Tamlix won't install from it."},
      {"a store error", [&] {
         // The list itself is good, so the refusal can come only from the 500 set on the next
         // line.
         serve_index(index_payload(2), kIndexSeed);
         server.status("catalog/signed.json", 500);
       },
       "Tamlix couldn't check the App Store's list (the store answered 500), so nothing can be installed right now."},
  };
  for (const auto& c : cases) {
    // Removes the side files that steer the server's answer, not signed.json itself; each case's
    // serve overwrites or removes that one.
    server.clear("catalog/signed.json");
    c.serve();
    const auto r = check(app_store);
    EXPECT_EQ(message(r), c.sentence) << c.what;
    EXPECT_FALSE(r.usable) << c.what;
    EXPECT_FALSE(r.checked) << c.what;
    EXPECT_EQ(state_text(), "(none)") << c.what;
  }
}

// Three stages on one data folder: an expired list, turned-off apps from a newer list, then a
// revoked signing key. The versions served rise from 3 to 9, so the rule against older lists
// doesn't get in the way.
TEST_F(ListTest, OutOfDateRevokedSignersAndOldTurnOffs) {
  ASSERT_TRUE(server.started());
  Json old = index_payload(3);
  old["madeAt"] = rfc3339(now_ms() - 7'200'000);
  // Already past when it is written. The signature and version are still good, which is why the
  // list counts as checked but not as usable.
  old["expires"] = rfc3339(now_ms() - 1);
  serve_index(old, kIndexSeed);
  const auto c = check(app_store);
  EXPECT_TRUE(c.checked);
  EXPECT_TRUE(c.out_of_date);
  EXPECT_FALSE(c.usable);
  EXPECT_EQ(message(c), "The App Store's list is out of date, so nothing can be installed or updated right now. It may "
                        "be offline, or someone may be holding back updates.");

  // A list older than the turned-off apps keeps them.
  store::update_stores_state(data, [](store::State& s) {
    // Set above the version served next. 9 is newer than the 3 already seen, so the list is
    // accepted, but it is older than 10, so its own "bad-app" entry must not replace "kept".
    s.revoked_version = 10;
    s.revoked = {{"kept", std::nullopt, "r", "t"}};
    return true;
  });
  serve_index(index_payload(9), kIndexSeed);
  EXPECT_TRUE(check(app_store).usable);
  const auto state = store::store_sources_state(data);
  EXPECT_EQ(state.seen.at(store::store_cache_key(app_store)).version, 9u);
  EXPECT_EQ(state.revoked.at(0).id, "kept");

  // The store's root key revoked the key that signs the list.
  const Json revocations = {{"format", "tamlix.store-key-revocations/1"},
                            {"serial", 1},
                            {"revoked", Json::array({{{"keyId", trusted_key(kIndexSeed).key_id}, {"at", "today"},
                                                      {"reason", "stolen"}}})}};
  // Signed with the root key and written straight into the data folder, not served. The version 9
  // list that passed a moment ago is still on the server, so the revocation alone turns the
  // answer.
  write_file(store::store_revoked_keys_path(data), signed_envelope(revocations.dump(), {kRootSeed}));
  EXPECT_EQ(message(check(app_store)),
            fmt::format("Tamlix couldn't trust the App Store's list (signed.json is signed by store key {}, which the App "
                        "Store's root key revoked on today (stolen)), so nothing can be installed from it right now.",
                        trusted_key(kIndexSeed).key_id));
}

// No list is served in any of these cases, so the sentence depends only on the store's address and
// kind.
TEST_F(ListTest, MissingListsByKindOfStore) {
  ASSERT_TRUE(server.started());
  // An address of w/ followed by a 20-character key. A missing list there is put down to this
  // version of the app, not to an unsigned store.
  const store::StoreSource keyed{store::StoreSource::Kind::web, server.url("w/" + std::string(20, 'k') + "/"), "", ""};
  const auto c = check(keyed);
  EXPECT_TRUE(c.update_needed);
  EXPECT_EQ(message(c), "This version of Tamlix can't reach the App Store. Update Tamlix.");
  // Begins with w but isn't the w/ form, so it gets the ordinary sentence for an unsigned store.
  const store::StoreSource nearly{store::StoreSource::Kind::web, server.url("wx/"), "", ""};
  EXPECT_EQ(message(check(nearly)), "This App Store isn't signed, so Tamlix won't install from it.");

  // An empty folder. A folder store without a list is usable and gives no message, but checked
  // stays false since nothing was verified.
  TempDir site;
  const store::StoreSource folder{store::StoreSource::Kind::folder, site.path().string(), "", ""};
  const auto f = check(folder);
  EXPECT_TRUE(f.usable);
  EXPECT_FALSE(f.checked);
  EXPECT_FALSE(f.message);
  // Holds although no list was accepted in this test.
  EXPECT_TRUE(store::store_sources_state(data).countersign_required);
}

TEST_F(ListTest, ACompanyStoreIsCheckedWithItsOwnKeysOnly) {
  WorkBuildHome home{"acme", "beta"};
  ASSERT_TRUE(server.started());
  const std::string key = "StoreKey_0123456789abc";
  const store::StoreSource acme{store::StoreSource::Kind::web, server.url("w/" + key + "/c/acme/"), "acme", "Acme"};
  const store::StoreSource beta{store::StoreSource::Kind::web, server.url("w/" + key + "/c/beta/"), "beta", "Beta"};

  // No keys: refused, and nothing is asked of the store.
  EXPECT_EQ(message(check(acme)), "Your organisation's store keys for Acme aren't keys Tamlix can use, so nothing can be "
                                  "installed from it. Ask IT to check the Tamlix profile.");
  EXPECT_TRUE(server.requests().empty());

  // Acme's policy has an unusable key beside a good one, and the bad one must not spoil the other.
  // Beta's policy has no keys; it gets the same key from the line below, written as org, a bar and
  // the hex key. The policy addresses play no part, as the check goes to the source's own address.
  trust.policy_stores = {{"acme", "Acme", "https://unused.example/", guards::StoreSignIn::email,
                          {"not hex", public_hex(kCompanySeed)}},
                         {"beta", "Beta", "https://unused.example/", guards::StoreSignIn::email, {}}};
  trust.company_key_lines = "beta|" + public_hex(kCompanySeed);
  // With a usable key the check now reaches the store, where nothing has been put yet, so the
  // complaint moves from the keys to the missing list.
  EXPECT_EQ(message(check(acme)), "Acme isn't signed, so Tamlix won't install from it.");

  serve_index(index_payload(3, "acme"), kCompanySeed, "w/" + key + "/c/acme/");
  const auto ok = check(acme);
  EXPECT_TRUE(ok.usable) << message(ok);
  EXPECT_EQ(store::store_sources_state(data).seen.count(store::store_cache_key(acme)), 1u);

  // Acme's list served as beta's: signed for another company.
  serve_index(index_payload(3, "acme"), kCompanySeed, "w/" + key + "/c/beta/");
  // Both companies trust the same key here, so the signature passes and only the org inside the
  // list tells them apart.
  EXPECT_EQ(message(check(beta)), "Beta's list is signed for acme, not beta, so Tamlix won't install from it.");
  EXPECT_EQ(store::store_sources_state(data).seen.count(store::store_cache_key(beta)), 0u);

  // Version 4 is newer than the 3 recorded, so age can't be the reason for the refusal. The index
  // key is trusted for the App Store, yet that counts for nothing on a company's store.
  serve_index(index_payload(4, "acme"), kIndexSeed, "w/" + key + "/c/acme/");
  EXPECT_EQ(message(check(acme)),
            "Tamlix couldn't trust Acme's list (it isn't signed with acme's store key), so nothing can be installed from it.");
}

// Here signed.json holds a view, a signed head with separately signed entries, in place of one
// signed list. The check has to make the catalog and index from those entries and hold the served
// files to them.
TEST_F(ListTest, APersonsStoreMustServeWhatItsEntriesMake) {
  WorkBuildHome home{"acme"};
  ASSERT_TRUE(server.started());
  const std::string base = "w/StoreKey_0123456789abc/c/acme/";
  const store::StoreSource acme{store::StoreSource::Kind::web, server.url(base), "acme", "Acme"};
  trust.company_key_lines = "acme|" + public_hex(kCompanySeed);
  // The head carries the title but a null apps member; the app itself comes from the signed entry.
  const Json head = {{"format", "tamlix.store-head/1"}, {"version", 2}, {"madeAt", rfc3339(now_ms() - 1000)},
                     {"expires", rfc3339(now_ms() + 3'600'000)}, {"org", "acme"},
                     {"catalog", {{"title", "Acme"}, {"apps", nullptr}}}, {"revoked", Json::array()}};
  // The same package object goes into the entry's catalog and index halves. Its file is never
  // served, and the check doesn't need it.
  const Json pkg = {{"path", "catalog/packages/notes.vapp"}, {"bytes", 4}, {"sha256", core::sha256_hex("pkg!")}};
  const Json entry = {{"format", "tamlix.store-entry/1"}, {"org", "acme"}, {"version", 2}, {"madeAt", head["madeAt"]},
                      {"expires", head["expires"]}, {"id", "notes"},
                      {"catalog", {{"id", "notes"}, {"build", 1}, {"package", pkg}, {"name", "Notes"}}},
                      {"index", {{"id", "notes"}, {"build", 1}, {"package", pkg}}}, {"at", 0}};
  // Each envelope is parsed again so that it sits in the view as an object and not as a string.
  // The view around them has no signature of its own.
  const Json view = {{"format", "tamlix.store-view/1"},
                     {"head", Json::parse(signed_envelope(head.dump(), {kCompanySeed}))},
                     {"entries", Json::array({Json::parse(signed_envelope(entry.dump(), {kCompanySeed}))})}};
  server.put(base + "catalog/signed.json", view.dump());
  // Makes the expected files from the unsigned payloads; the check must arrive at the same ones
  // from the signed view.
  const auto files = store::build_store_view(Json::parse(head["catalog"].dump()), {Json::parse(entry.dump())});
  // The same content with its members in another order is the same file.
  Json reordered = Json::object();
  // An ordered_json keeps the order of insertion, so walking backwards gives different bytes with
  // equal content. A comparison of raw bytes or hashes would refuse this catalog.
  for (auto it = files.catalog.rbegin(); it != files.catalog.rend(); ++it) reordered[it.key()] = *it;
  server.put(base + "catalog/catalog.json", reordered.dump());
  server.put(base + "catalog/index.json", files.index.dump());
  const auto ok = check(acme);
  EXPECT_TRUE(ok.usable) << message(ok);
  // The path leaves out the catalog/ folder that the file was put in.
  EXPECT_EQ(ok.index->path, "index.json");
  EXPECT_EQ(ok.index->sha256, core::sha256_hex(files.index.dump()));

  Json changed = files.catalog;
  // One trailing space is the whole change. The head and entry still verify, so only the
  // comparison with the catalog they make can refuse it.
  changed["title"] = "Acme ";
  server.put(base + "catalog/catalog.json", changed.dump());
  EXPECT_EQ(message(check(acme)), "Tamlix couldn't trust Acme's list (its catalog isn't what its signed entries make), so "
                                  "nothing can be installed from it.");
}

TEST_F(ListTest, AStoreWithPinnedKeysTakesOnlyAListSignedByOne) {
  WorkBuildHome home{"acme"};
  ASSERT_TRUE(server.started());
  const std::string id = "StoreKey_0123456789abc";
  // The pin of a key: the SHA-256 of its SPKI form, whose first digits are its id.
  auto pin = [](const core::Ed25519Seed& s) {
    return core::sha256_hex(core::ed25519_spki(core::ed25519_public_of(s)));
  };
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF.
  auto upper = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  const store::StoreSource pinned_store{store::StoreSource::Kind::web, server.url("w/" + id + "/"), "", ""};
  const store::StoreSource acme{store::StoreSource::Kind::web, server.url("w/" + id + "/c/acme/"), "acme", "Acme"};
  // Makes both keys trusted for both stores, so a refusal in the loop can come only from the pins.
  trust.index_keys.push_back(trusted_key(kCompanySeed));
  trust.company_key_lines = "acme|" + public_hex(kCompanySeed) + ";acme|" + public_hex(kIndexSeed);
  // Both lists are signed with the index key: a pin on that key lets them pass, and pins on others
  // alone refuse them.
  serve_index(index_payload(2), kIndexSeed, "w/" + id + "/");
  serve_index(index_payload(2, "acme"), kIndexSeed, "w/" + id + "/c/acme/");

  const std::string unpinned = fmt::format("signed.json is signed by store key {}, which isn't a key this Tamlix pins "
                                           "for that store",
                                           trusted_key(kIndexSeed).key_id);
  // The cases differ only in their pins, each written as store id, a bar and the hash. Several
  // pins for one store add up, so a signer matching one of them is enough. A pin that fits no
  // trusted key still binds the store: it refuses the list and doesn't fall back to having no
  // pins.
  struct Case {
    std::string what;
    std::string pins;
    std::string app_store;  // the App Store's sentence; empty: accepted
    std::string company;    // the company store's
  } cases[] = {
      {"no pins: every trusted key stands", "", "", ""},
      {"pins for another store only", "OtherStore_0123456789|" + pin(kCompanySeed), "", ""},
      {"its signer pinned, in capitals, among others",
       id + "|" + pin(kCompanySeed) + ";\n" + id + "|" + upper(pin(kIndexSeed)), "", ""},
      {"another key pinned", id + "|" + pin(kCompanySeed),
       fmt::format("Tamlix couldn't trust the App Store's list ({}), so nothing can be installed from it right now.",
                   unpinned),
       fmt::format("Tamlix couldn't trust Acme's list ({}), so nothing can be installed from it.", unpinned)},
      {"a pin of no trusted key", id + "|" + std::string(64, 'a'),
       fmt::format("Tamlix couldn't trust the App Store's list ({}), so nothing can be installed from it right now.",
                   unpinned),
       fmt::format("Tamlix couldn't trust Acme's list ({}), so nothing can be installed from it.", unpinned)},
  };
  for (const Case& c : cases) {
    // Forgets what earlier cases recorded, so that "(none)" after a refusal really shows that
    // neither check wrote anything.
    fs::remove(store::store_index_path(data));
    trust.pins = c.pins;
    const auto app = check(pinned_store);
    EXPECT_EQ(app.message.value_or(""), c.app_store) << c.what;
    EXPECT_EQ(app.usable, c.app_store.empty()) << c.what;
    const auto company = check(acme);
    EXPECT_EQ(company.message.value_or(""), c.company) << c.what;
    EXPECT_EQ(company.usable, c.company.empty()) << c.what;
    // A refused list leaves nothing recorded of the store.
    if (!c.app_store.empty()) {
      EXPECT_EQ(state_text(), "(none)") << c.what;
    }
  }

  // A folder store has no store id, so no pin can bind it.
  TempDir site;
  write_file(site.path() / "catalog/signed.json", signed_envelope(index_payload(2).dump(), {kIndexSeed}));
  // Pins a key other than the one that signed the folder's list, so the check would fail if the
  // pin applied.
  trust.pins = id + "|" + pin(kCompanySeed);
  EXPECT_TRUE(check({store::StoreSource::Kind::folder, site.path().string(), "", ""}).usable);
}
