/*
 * Checks the store chores done for installed apps: keeping the list of revoked store keys,
 * fetching countersignatures, and adding or dropping an app's shared agent. The Store fixture
 * signs its own lists and approvals with test keys and serves them from a map of path to body, so
 * a test changes the store's answer by calling serve() again. What passes the checks ends up in
 * files under the data folder, which the tests read back. The agent test uses no server; it sets
 * the revoked apps in the stores state directly.
 */
#include "apps/store_upkeep.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "apps/apps_fixtures.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "packages/package_fixtures.hpp"
#include "org/shared_agents.hpp"
#include "packages/vapp_trust.hpp"
#include "store/stores_state.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

std::string id_of(const core::Ed25519Seed& s) { return core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(s))); }

// The signature covers the payload's own bytes, not their base64 form, and keyId says which key
// made it.
std::string envelope(const core::Ed25519Seed& s, const std::string& payload) {
  return Json{{"format", "tamlix.signed/1"},
              {"payload", core::base64_encode(payload)},
              {"signatures", Json::array({{{"algorithm", "ed25519"},
                                           {"keyId", id_of(s)},
                                           {"signature", core::base64_encode(core::ed25519_sign(s, payload))}}})}}
      .dump();
}

std::string revoked_list(const core::Ed25519Seed& signer, std::uint64_t serial, Json revoked = Json::array()) {
  return envelope(signer,
                  Json{{"format", "tamlix.store-key-revocations/1"}, {"serial", serial}, {"revoked", revoked}}.dump());
}

// A store on a loopback server, this copy's store keys (a root key among
// them) made here, and one installed build from it.
struct Store {
  TempDir dir;
  fs::path data = dir / "data";
  // The key in other is in neither row below, so a list signed with it comes from an unknown key.
  core::Ed25519Seed counter = test_seed(21), root = test_seed(22), other = test_seed(23);
  std::vector<std::string> hexes = {core::hex_encode(core::ed25519_public_of(counter)),
                                    core::hex_encode(core::ed25519_public_of(root))};
  std::vector<std::string> ids = {id_of(counter), id_of(root)};
  // The counter key has the index and countersign roles and the root key has the root role; the
  // revoked keys list needs a root signature, so a list is refused when the root row is left out.
  static constexpr std::string_view kCounter[] = {"index", "countersign"}, kRoot[] = {"root"};
  // The rows look into the texts above.
  std::vector<store::StoreKeyRow> rows = {{ids[0], hexes[0], kCounter}, {ids[1], hexes[1], kRoot}};
  // Guards files, which serve() writes and the server's answer reads.
  std::mutex mutex;
  std::map<std::string, std::string> files;
  // The answer needs the server's own request log, but it is itself an argument to the server's
  // constructor, so it goes through this pointer. The Store constructor sets it before using the
  // address, thus before a test's request can come.
  LoopbackServer* self = nullptr;
  LoopbackServer server{LoopbackServer::Answer([this](int conn) {
    const std::string request = self->requests().back();
    // Takes the text between the four characters of "GET " and the next space: "GET
    // /catalog/cs/demo.json HTTP/1.1" gives /catalog/cs/demo.json, which is looked up in files.
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    std::string reply = "HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n";
    {
      std::lock_guard lock(mutex);
      if (auto it = files.find(path); it != files.end())
        reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", it->second.size(), it->second);
    }
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
  })};
  store::StoreSource source;
  // Written into the build and hashed into approval(), so the countersignature fits this build;
  // both must use the same text.
  std::string checksums = checksums_text(minimal_content());
  fs::path build = data / "apps" / "demo" / "8";

  Store() {
    self = &server;
    source.address = server.url("/");
    write_file(data / "apps" / "stores.json", Json{{"store_url", source.address}}.dump());
    write_installed(data, Json::array({installed_record("demo", 8)}));
    Json m = minimal_manifest();
    m["build"] = 8;
    write_file(build / "manifest.json", m.dump());
    write_file(build / "signature" / "checksums.json", checksums);
    trust("catalog");
  }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex);
    files[path] = std::move(body);
  }
  void trust(const std::string& source_word) {
    packages::Trust t;
    t.source = source_word;
    write_file(build / "signature" / "trust.json", packages::write_app_trust_json(t));
  }
  std::string approval(std::uint64_t build_number = 8) {
    return envelope(counter, Json{{"format", "tamlix.countersign/1"}, {"id", "demo"}, {"version", "1.0.0"},
                                  {"build", build_number}, {"checksums", core::sha256_hex(checksums)},
                                  {"store", "App Store"}, {"approvedAt", "2026-03-01T10:00:00Z"}}
                                 .dump());
  }
  apps::StoreUpkeep upkeep(std::uint64_t listed_build = 8) {
    apps::StoreUpkeep u;
    u.rows = rows;
    // Stands in for the catalog lookup and knows demo alone. listed_build is captured by value
    // because the function outlives this call.
    u.catalog_record = [listed_build](const store::StoreSource&, std::string_view id) -> std::optional<Json> {
      if (id != "demo") return std::nullopt;
      return Json{{"id", "demo"}, {"build", listed_build}, {"countersign", "cs/demo.json"}};
    };
    return u;
  }
  std::string kept() { return read_all(store::store_revoked_keys_path(data)); }
};

}  // namespace

TEST(StoreUpkeep, TheKeptRevokedKeysListOnlyMovesForward) {
  Store s;
  EXPECT_TRUE(apps::refresh_revoked_keys(s.data, s.source, s.rows));  // the store publishes none
  EXPECT_FALSE(fs::exists(store::store_revoked_keys_path(s.data)));
  const Json entry = {{"keyId", std::string(16, 'a')}, {"at", "2026-02-01"}, {"reason", "leaked"}};
  // Serial 7 is the first list kept. Serial 5 is then refused as older, and a different list with
  // serial 7 is accepted without replacing the kept text.
  const std::string seven = revoked_list(s.root, 7, Json::array({entry}));
  s.serve("/catalog/revoked-keys.json", seven);
  ASSERT_TRUE(apps::refresh_revoked_keys(s.data, s.source, s.rows));
  EXPECT_EQ(s.kept(), seven);
  s.serve("/catalog/revoked-keys.json", revoked_list(s.root, 5));
  EXPECT_EQ(apps::refresh_revoked_keys(s.data, s.source, s.rows).error(),
            "revoked-keys.json: serial 5 is older than 7, already seen (someone may be serving an old list)");
  EXPECT_EQ(s.kept(), seven);
  s.serve("/catalog/revoked-keys.json", revoked_list(s.root, 7));
  EXPECT_TRUE(apps::refresh_revoked_keys(s.data, s.source, s.rows));
  EXPECT_EQ(s.kept(), seven);
  // Both bad lists carry a higher serial, 9, so they are refused for something else: a key id in
  // capitals, and a signature by a key in no row.
  const Json capitals = {{"keyId", std::string(16, 'A')}, {"at", "x"}, {"reason", "r"}};
  for (const std::string& bad : {revoked_list(s.root, 9, Json::array({capitals})), revoked_list(s.other, 9)}) {
    s.serve("/catalog/revoked-keys.json", bad);
    EXPECT_FALSE(apps::refresh_revoked_keys(s.data, s.source, s.rows));
    EXPECT_EQ(s.kept(), seven);
  }
  // With no root key every list is refused.
  const std::vector<store::StoreKeyRow> no_root(s.rows.begin(), s.rows.begin() + 1);
  s.serve("/catalog/revoked-keys.json", revoked_list(s.root, 12));
  EXPECT_FALSE(apps::refresh_revoked_keys(s.data, s.source, no_root));
}

TEST(StoreUpkeep, AStoreBuildGetsTheStoresCountersignatureForItsOwnBuild) {
  Store s;
  s.serve("/catalog/cs/demo.json", s.approval());
  // The catalog lists build 9 while build 8 is installed, so the approval on offer isn't taken,
  // though it is for build 8.
  EXPECT_TRUE(apps::renew_countersignatures(s.data, s.source, s.upkeep(9)).empty());
  EXPECT_FALSE(fs::exists(s.build / "signature" / "countersign.json"));
  EXPECT_EQ(apps::renew_countersignatures(s.data, s.source, s.upkeep()), std::vector<std::string>{"demo"});
  EXPECT_EQ(read_all(s.build / "signature" / "countersign.json"), s.approval());
  EXPECT_TRUE(packages::read_trust(s.build)->countersigned);
  // A kept countersignature that still verifies is left alone.
  s.serve("/catalog/cs/demo.json", "not fetched again");
  EXPECT_TRUE(apps::renew_countersignatures(s.data, s.source, s.upkeep()).empty());
  // One that no longer verifies is replaced only by one that does.
  write_file(s.build / "signature" / "countersign.json", "{}");
  EXPECT_TRUE(apps::renew_countersignatures(s.data, s.source, s.upkeep()).empty());
  EXPECT_EQ(read_all(s.build / "signature" / "countersign.json"), "{}");
  s.serve("/catalog/cs/demo.json", s.approval());
  EXPECT_EQ(apps::renew_countersignatures(s.data, s.source, s.upkeep()), std::vector<std::string>{"demo"});
}

TEST(StoreUpkeep, BuildsFromElsewhereAreNeverTouched) {
  for (const std::string word : {"file", "folder", "store"}) {
    Store s;
    // Replaces the catalog source the fixture wrote. With that source the same approval is taken,
    // as the test before shows, so the source word alone makes the difference; even "store"
    // doesn't count.
    s.trust(word);
    s.serve("/catalog/cs/demo.json", s.approval());
    EXPECT_TRUE(apps::renew_countersignatures(s.data, s.source, s.upkeep()).empty()) << word;
    EXPECT_FALSE(fs::exists(s.build / "signature" / "countersign.json")) << word;
  }
}

TEST(StoreUpkeep, AnAppsAgentFollowsTheStoresDecision) {
  test::TempDir tmp;
  const fs::path data = tmp / "data", home = tmp / "home";
  fs::create_directories(home);
  test::ScopedEnv h("HOME", home.string());
  nlohmann::ordered_json notes = test::installed_record("notes", 4);
  // Only notes is marked as having an agent; plain is there to show that an ordinary app adds no
  // name to the list.
  notes["agent"] = true;
  nlohmann::ordered_json plain = test::installed_record("plain", 1);
  test::write_installed(data, nlohmann::ordered_json::array({notes, plain}));
  test::make_build(data, "notes", 4);
  test::make_build(data, "plain", 1);
  const fs::path repo = data / "apps/notes/agent-repo";
  test::write_file(repo / "card.json",
                   nlohmann::ordered_json({{"card", 1}, {"name", "notes"}, {"title", ""}, {"team", "Notes"},
                                           {"owner", "Me"}, {"knows", {"notes"}}, {"askers", {"*"}}})
                       .dump());
  test::write_file(repo / "PROMPT.md", "Keep notes.");
  // Name and e-mail are passed on the command line so the commit works without a git identity on
  // the machine; the quotes keep the path whole in the shell.
  const std::string git = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t.invalid ";
  ASSERT_EQ(std::system((git + "init -q -b main && " + git + "add -A && " + git + "commit -qm card").c_str()), 0);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& a : org::list_shared_agents(data)) out.push_back(a.name);
    return out;
  };
  apps::sync_app_agents(data, home);
  EXPECT_EQ(names(), std::vector<std::string>{"notes"});
  // Another build is turned off: the agent stays.
  store::update_stores_state(data, [](store::State& s) {
    // A list of builds turns off just those, and 4 is installed, not 3.
    s.revoked = {{"notes", std::vector<std::uint64_t>{3}, "old build", "t"}};
    return true;
  });
  apps::sync_app_agents(data, home);
  EXPECT_EQ(names(), std::vector<std::string>{"notes"});
  store::update_stores_state(data, [](store::State& s) {
    // No build list means the whole app is turned off, so build 4 is covered and its agent goes.
    s.revoked = {{"notes", std::nullopt, "it leaked", "t"}};
    return true;
  });
  EXPECT_EQ(store::store_turned_off(data, "notes", 4), "it leaked");
  apps::sync_app_agents(data, home);
  EXPECT_TRUE(names().empty());
  // Turned off and gone: it is not brought back.
  apps::sync_app_agents(data, home);
  EXPECT_TRUE(names().empty());
}
