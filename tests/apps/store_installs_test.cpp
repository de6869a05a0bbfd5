/*
 * Drives installing and updating apps from two kinds of store: a folder whose own catalog names
 * each package, and a company store on a loopback server with a signed list. Preparing checks the
 * listing and the package and hands back a token; install_prepared then takes that token and
 * installs the build. The fixtures publish a package together with the catalog that gives its size
 * and SHA-256, so a test can spoil one value and see which check answers. Later tests cover an app
 * held both as a store copy and as a folder.
 */
#include "apps/store_installs.hpp"


#include <gtest/gtest.h>

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "apps/apps_fixtures.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "packages/developer_key.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "packages/local_apps.hpp"
#include "packages/package_fixtures.hpp"
#include "packages/vapp_trust.hpp"
#include "store/store_fixtures.hpp"
#include "store/store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The App Store as a folder on this computer with no signed list: its own
// catalog names each package.
struct FolderStore {
  // Comes first because the paths and the source below are built from it, and members are
  // initialised in the order they are declared.
  TempDir dir;
  fs::path data = dir / "data";
  fs::path home = dir.path();
  fs::path folder = dir / "site";
  store::StoreSource source{store::StoreSource::Kind::folder, (dir / "site").string(), "", ""};
  std::string package = make_package(minimal_manifest(), minimal_content(), test_seed(3));

  // Builds a listing whose size and SHA-256 match the package. The keys of extra land inside the
  // package object after the standard ones, so they add to them or replace them; that is how the
  // countersign path gets in.
  Json entry(const std::string& path, Json extra = Json::object()) {
    Json e = {{"id", "demo"},
              {"package", {{"path", path}, {"bytes", package.size()}, {"sha256", core::sha256_hex(package)}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) e["package"][it.key()] = *it;
    return e;
  }
  void publish(const Json& apps) { write_file(folder / "catalog" / "catalog.json", Json{{"apps", apps}}.dump()); }
  // Folds both outcomes into one string, the error text or "listed" and the id, so one comparison
  // covers either and a wrongly accepted package shows in the failure message.
  std::string prepare(const std::string& id = "demo") {
    auto r = apps::install_from_catalog(data, home, source, id);
    return r ? "listed " + r->id : r.error();
  }
};

}  // namespace

// The cases walk from the id through the catalog, path, file, size and SHA-256 to the
// countersignature. The listings made with entry() are changed in a single value, so the error
// text shows which check answered.
TEST(StoreInstalls, AFolderStoresOwnCatalogIsCheckedBeforeAnything) {
  FolderStore s;
  EXPECT_EQ(s.prepare("Not An Id"), "not an app id");
  EXPECT_EQ(s.prepare(), "the App Store's catalog isn't on this computer");
  write_file(s.folder / "catalog" / "demo.vapp", s.package);
  s.publish(Json::array({{{"id", "other"}}}));
  EXPECT_EQ(s.prepare(), "the App Store has no app called demo");
  s.publish(Json::array({{{"id", "demo"}, {"package", {{"bytes", 1}}}}}));
  EXPECT_EQ(s.prepare(), "the catalog entry names no package");
  // Refused by shape, before a file is looked for: ./x.vapp and a//b.vapp would stay inside the
  // catalog folder but get the same error as a path that climbs out.
  for (const char* path : {"../x.vapp", "./x.vapp", "a//b.vapp", ".hidden/x.vapp", "a\\b.vapp", "/x.vapp"}) {
    s.publish(Json::array({s.entry(path)}));
    EXPECT_EQ(s.prepare(), "the catalog's package path leaves the catalog") << path;
  }
  s.publish(Json::array({s.entry("gone.vapp")}));
  EXPECT_EQ(s.prepare(), "the package gone.vapp isn't in the catalog folder");
  fs::create_directories(s.folder / "catalog" / "dir.vapp");
  s.publish(Json::array({s.entry("dir.vapp")}));
  EXPECT_EQ(s.prepare(), "the package is not a plain file");
  // The link's target is the good package, so size and SHA-256 would match; it is refused for
  // being a link.
  fs::create_symlink(s.folder / "catalog" / "demo.vapp", s.folder / "catalog" / "link.vapp");
  s.publish(Json::array({s.entry("link.vapp")}));
  EXPECT_EQ(s.prepare(), "the package is not a plain file");

  Json wrong_size = s.entry("demo.vapp");
  wrong_size["package"]["bytes"] = 7;
  s.publish(Json::array({wrong_size}));
  EXPECT_EQ(s.prepare(), fmt::format("the package is {} bytes, the catalog says 7", s.package.size()));
  Json no_size = s.entry("demo.vapp");
  no_size["package"].erase("bytes");
  s.publish(Json::array({no_size}));
  EXPECT_EQ(s.prepare(), "the catalog gives no size");
  Json other_sum = s.entry("demo.vapp");
  other_sum["package"]["sha256"] = core::sha256_hex("other bytes");
  s.publish(Json::array({other_sum}));
  EXPECT_EQ(s.prepare(), "the package's SHA-256 doesn't match the catalog: it changed after it was listed");

  // A digest in capitals matches; the App Store then wants its countersignature.
  Json capitals = s.entry("demo.vapp");
  capitals["package"]["sha256"] = upper(core::sha256_hex(s.package));
  s.publish(Json::array({capitals}));
  EXPECT_EQ(s.prepare(), "The App Store countersigns every app it lists, and this one has no countersignature, so "
                         "Tamlix won't install it.");
  s.publish(Json::array({s.entry("demo.vapp", {{"countersign", "../cs.json"}})}));
  EXPECT_EQ(s.prepare(), "the catalog's countersignature path leaves the catalog");
  s.publish(Json::array({s.entry("demo.vapp", {{"countersign", "cs/demo.json"}})}));
  EXPECT_EQ(s.prepare(), "the store's countersignature for this app didn't load: no such file");
  EXPECT_FALSE(fs::exists(s.data / "apps" / "installed.json")) << "nothing is written while preparing";
}

TEST(StoreInstalls, NewPermissionKindsKeepTheListingsOrder) {
  // Entries whose kind is missing or isn't a string are skipped, kinds already held are left out,
  // and a kind listed twice comes back twice, as photos does.
  const std::vector<Json> listed = {{{"kind", "calendar"}}, {{"kind", "notifications"}}, {{"reason", "no kind"}},
                                    {{"kind", 3}},          {{"kind", "photos"}},        {{"kind", "photos"}}};
  EXPECT_EQ(apps::new_permission_kinds({"notifications"}, listed),
            (std::vector<std::string>{"calendar", "photos", "photos"}));
  EXPECT_TRUE(apps::new_permission_kinds({"calendar", "notifications", "photos"}, listed).empty());
}

namespace {

const auto kListSeed = test_seed(61);
// Signs each package publish() makes, so build 2 carries the same developer key as build 1.
const auto kDeveloper = test_seed(62);

// A company store of Acme on a loopback server, joined from a work build of
// Acme, and the owner's data folder and home.
struct CompanyStore {
  TempDir dir;
  fs::path data = dir / "data";
  WorkBuildHome work_build{"acme"};
  fs::path home = work_build.path();
  StoreServer server{dir / "server"};
  // publish() puts its files below this path, and the address in stores.json ends in it, so the
  // two have to agree.
  std::string base = "w/StoreKey_0123456789abc/c/acme/";
  // Ties acme to the public half of kListSeed, written as the org, a bar and the key in hex.
  // publish() signs the list with the same seed; another seed there would not match this key.
  store::StoreTrust trust{{}, {}, "acme|" + core::hex_encode(core::ed25519_public_of(kListSeed)), {}, ""};
  // Raised before each use, so the first signed list is version 1 and each later publish() carries
  // a higher number.
  std::uint64_t version = 0;

  // Joins the store by writing stores.json. The server member is already built when this body
  // runs, so its address can be written.
  CompanyStore() {
    write_file(data / "apps" / "stores.json",
               Json{{"companies", Json::array({{{"org", "acme"}, {"name", "Acme"}, {"address", server.url(base)}}})},
                    {"pick", "company:acme"}}
                   .dump());
  }

  // The version text follows the build, so build 2 is 1.2.0 and raising one number gives a
  // consistent newer release. Visibility is limited to acme, the org the store belongs to.
  static Json manifest(std::uint64_t build, Json permissions = Json::array()) {
    Json m = minimal_manifest();
    m["build"] = build;
    m["version"] = fmt::format("1.{}.0", build);
    m["distribution"] = {{"visibility", "organization"}, {"org", {{"id", "acme"}, {"name", "Acme"}}}};
    m["permissions"] = std::move(permissions);
    return m;
  }
  // Lists the package as the store's only app, under a fresh signed list.
  void publish(const Json& m, const std::string& at = "packages/demo.vapp") {
    // Works from the inside out: the catalog holds the package's size and SHA-256, and the signed
    // list holds the catalog's, so each text must be final before the next is made.
    const std::string package = make_package(m, minimal_content(), kDeveloper);
    server.put(base + "catalog/" + at, package);
    const Json app = {{"id", "demo"}, {"name", "Demo"}, {"version", m["version"]}, {"build", m["build"]},
                      {"publisher", m["publisher"]}, {"org", {{"id", "acme"}, {"name", "Acme"}}},
                      {"package", {{"path", at}, {"bytes", package.size()}, {"sha256", core::sha256_hex(package)}}}};
    const std::string catalog = Json{{"apps", Json::array({app})}}.dump();
    server.put(base + "catalog/catalog.json", catalog);
    const auto now = static_cast<std::int64_t>(core::now_unix_ms());
    // Made one second in the past and good for one hour (3,600,000 ms), so the list is current
    // while a test runs.
    const Json index = {{"format", "tamlix.store-index/1"}, {"version", ++version}, {"madeAt", rfc3339(now - 1000)},
                        {"expires", rfc3339(now + 3'600'000)}, {"org", "acme"},
                        {"catalog", {{"path", "catalog.json"}, {"bytes", catalog.size()},
                                     {"sha256", core::sha256_hex(catalog)}}},
                        {"revoked", Json::array()}};
    server.put(base + "catalog/signed.json", signed_envelope(index.dump(), {kListSeed}));
  }
  Result<apps::Installed> get() {
    auto listing = TAMLIX_TRY(apps::prepare_store_install(data, home, "demo", trust));
    return apps::install_prepared(data, home, listing.token);
  }
};

}  // namespace

TEST(StoreInstalls, AnAppFromACompanyStoreInstallsAndUpdates) {
  CompanyStore s;
  ASSERT_TRUE(s.server.started());
  s.publish(CompanyStore::manifest(1, Json::array({{{"kind", "notifications"}, {"reason", "tell you"}}})));
  auto first = s.get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->source, "catalog");
  const auto trust = tamlix::packages::read_trust(tamlix::apps::app_build_dir(s.data, *first));
  ASSERT_TRUE(trust);
  EXPECT_EQ(trust->store, "company:acme");
  EXPECT_EQ(trust->store_address, s.server.url(s.base));
  ASSERT_TRUE(apps::installed_app_store(s.data, s.home, *first));
  EXPECT_EQ(apps::installed_app_store(s.data, s.home, *first)->company, "acme");
  EXPECT_EQ(apps::app_from_store(s.data, *first, trust), "Acme");

  EXPECT_EQ(apps::store_updates(s.data, s.home, s.trust), Json::array());
  EXPECT_EQ(apps::prepare_store_update(s.data, s.home, "demo", s.trust).error(),
            "Demo is up to date: Acme has build 1 and you have build 1");

  // The new package gets a path of its own, but the catalog written with it lists that one alone,
  // so the store now has demo at build 2.
  s.publish(CompanyStore::manifest(2, Json::array({{{"kind", "notifications"}, {"reason", "tell you"}},
                                                   {{"kind", "calendar"}, {"reason", "plan"}}})),
            "packages/demo-2.vapp");
  EXPECT_EQ(apps::store_updates(s.data, s.home, s.trust),
            Json::parse(R"([{"id":"demo","version":"1.2.0","build":2,"installed_build":1,"store":"Acme"}])"));
  auto update = apps::prepare_store_update(s.data, s.home, "demo", s.trust);
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ((*update)["update"], true);
  // Only calendar is reported as more, since build 1 already asked for notifications.
  EXPECT_EQ((*update)["more"], Json::parse(R"(["calendar"])"));
  auto installed = apps::install_prepared(s.data, s.home, (*update)["token"].get<std::string>());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->build, 2u);
  EXPECT_EQ(apps::store_updates(s.data, s.home, s.trust), Json::array());
}

TEST(StoreInstalls, WithNoPickTheStoreThePageShowsIsTheOneToInstallFrom) {
  CompanyStore s;
  ASSERT_TRUE(s.server.started());
  // Writes over the fixture's stores.json and leaves out the pick, so the one joined company store
  // has to be found without it.
  write_file(s.data / "apps" / "stores.json",
             Json{{"companies", Json::array({{{"org", "acme"}, {"name", "Acme"}, {"address", s.server.url(s.base)}}})}}
                 .dump());
  s.publish(CompanyStore::manifest(1));
  auto listing = apps::prepare_store_install(s.data, s.home, "demo", s.trust);
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->source, "catalog");
  apps::cancel_prepared(listing->token);
  // Without stores.json no company is joined, and the lookup ends at the App Store, which this
  // home lacks.
  fs::remove(s.data / "apps" / "stores.json");
  EXPECT_EQ(apps::prepare_store_install(s.data, s.home, "demo", s.trust).error(), "the App Store isn't on this computer");
}

TEST(StoreInstalls, AnUpdateNeedsAnAppFromAStore) {
  CompanyStore s;
  ASSERT_TRUE(s.server.started());
  EXPECT_EQ(apps::prepare_store_update(s.data, s.home, "demo", s.trust).error(), "demo isn't installed");
  // The record and the build exist now, but nothing says they came from a store, so the error
  // changes from not installed to no store update.
  write_installed(s.data, Json::array({installed_record("demo")}));
  make_build(s.data, "demo");
  EXPECT_EQ(apps::prepare_store_update(s.data, s.home, "demo", s.trust).error(),
            "App demo wasn't installed from a store, so it has no store update");
  EXPECT_EQ(apps::store_updates(s.data, s.home, s.trust), Json::array());
  EXPECT_TRUE(apps::app_copies(s.data, s.home, "demo", s.trust).is_null()) << "a package file's app has one copy";

  // A catalog app whose trust record is gone is looked up in the App Store, which this computer lacks.
  Json record = installed_record("demo");
  record["source"] = "catalog";
  write_installed(s.data, Json::array({record}));
  EXPECT_EQ(apps::prepare_store_update(s.data, s.home, "demo", s.trust).error(),
            "App demo wasn't installed from a store, so it has no store update");
}

TEST(StoreInstalls, TheOwnersStoreCopyBesideHisFolder) {
  CompanyStore s;
  ASSERT_TRUE(s.server.started());
  s.publish(CompanyStore::manifest(3));
  auto installed = s.get();
  ASSERT_TRUE(installed) << installed.error();
  const fs::path folder = s.home / "Apps" / "demo";
  // The folder's build 4 is newer than the store's 3, yet the store copy stays the running one and
  // both versions are reported. folder_shown has the home folder shortened to ~.
  Json m = CompanyStore::manifest(4);
  write_app(folder, m);
  ASSERT_TRUE(packages::add_local_app(s.data, s.home, folder, "found"));
  EXPECT_EQ(apps::app_copies(s.data, s.home, "demo", s.trust),
            Json::parse(R"({"running":"store","folder":")" + folder.string() +
                        R"(","folder_shown":"~/Apps/demo","folder_version":"1.4.0","store_version":"1.3.0",)"
                        R"("store_build":3,"store_name":"Acme"})"));
  // Another publisher's folder of the same id is not his copy.
  m["publisher"]["id"] = "someone-else";
  write_app(folder, m);
  EXPECT_TRUE(apps::app_copies(s.data, s.home, "demo", s.trust).is_null());
}

namespace {

// An app the assistant made, running from its folder at build 3 and signed
// with the owner's own key, as the folder run leaves it.
struct FolderRunApp {
  CompanyStore& s;
  fs::path folder;
  explicit FolderRunApp(CompanyStore& store, const std::string& how) : s(store), folder(store.home / "Tamlix" / "demo") {
    (void)packages::make_signing_key(s.data);
    write_app(folder, CompanyStore::manifest(3));
    Json record = installed_record("demo", 3);
    record["source"] = "folder";
    write_installed(s.data, Json::array({record}));
    const fs::path build = make_build(s.data, "demo", 3);
    write_file(build / "manifest.json", CompanyStore::manifest(3).dump());
    packages::Trust t;
    t.source = "folder";
    t.developer_key = apps::own_developer_key_id(s.data);
    write_file(build / "signature" / "trust.json", packages::write_app_trust_json(t));
    // Registers the folder as a local app under its folder key. The word in how is what the pass
    // decides by: "added" keeps the app in its folder, "found" lets it move.
    EXPECT_TRUE(packages::update_local_apps(s.data, [&](core::Registry& r) {
      core::Entry& e = packages::local_entry_for(r, packages::folder_key(folder));
      e.id = "demo";
      e.how = how;
      e.sig = "fingerprint";
    }));
  }
  std::string source() { return apps::find_installed_app(s.data, "demo")->source; }
};

}  // namespace

// Runs once for each way a folder came to be known, with a fresh store each time. A found app
// moves when the store's build is not older and the app isn't held: 2 against 3 stays, 3 against 3
// moves.
TEST(StoreInstalls, TheHourlyPassMovesOnlyTheAssistantsFolderAppsToTheCompanyCopy) {
  for (const char* how : {"added", "found"}) {
    CompanyStore s;
    ASSERT_TRUE(s.server.started());
    FolderRunApp app(s, how);
    s.publish(CompanyStore::manifest(2));
    // The callback tells whether an app has to wait; this one holds none back, while the one in
    // held below holds demo.
    apps::StoreFollow follow{[](std::string_view) { return false; }, s.trust};
    EXPECT_FALSE(apps::store_follow_pass(s.data, s.home, follow)) << "the store's build 2 is older: " << how;
    s.publish(CompanyStore::manifest(3), "packages/demo-3.vapp");
    if (std::string_view(how) == "added") {
      EXPECT_FALSE(apps::store_follow_pass(s.data, s.home, follow)) << "a folder he added himself stays";
      EXPECT_EQ(app.source(), "folder");
      continue;
    }
    apps::StoreFollow held{[](std::string_view id) { return id == "demo"; }, s.trust};
    EXPECT_FALSE(apps::store_follow_pass(s.data, s.home, held)) << "an app open on screen waits";
    EXPECT_EQ(app.source(), "folder");
    EXPECT_TRUE(apps::store_follow_pass(s.data, s.home, follow));
    EXPECT_EQ(app.source(), "catalog");
    EXPECT_EQ(apps::find_installed_app(s.data, "demo")->build, 3u);
    EXPECT_EQ(tamlix::packages::read_trust(tamlix::apps::app_build_dir(s.data, *apps::find_installed_app(s.data, "demo")))->store,
              "company:acme");
  }
}
