/*
 * Runs the path from a store's signed list to an installable package against a local server: the
 * list vouches for the catalog by size and SHA-256, the catalog vouches for each package the same
 * way, and memberships and revocations decide what this copy may have. The fixture's app() uploads
 * a package and returns its catalog entry, publish() signs and serves the list, and find() asks
 * for one app. Entries must therefore be made before the publish that lists them. Share links,
 * offered builds and the plain package file check are covered at the end.
 */
#include "store/store_catalog.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "store/store_download.hpp"
#include "store/zorv_store.hpp"
#include "store_fixtures.hpp"
#include "store_server.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const auto kCatalogSeed = test_seed(51);

// Members initialise in the order declared: data and server need dir, and source needs the
// server's address, so that order has to stay. GoogleTest builds a new fixture for each test, so
// changes to base, source, trust or package don't reach the next one.
struct CatalogTest : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  StoreServer server{dir / "server"};
  std::string base;  // the store's folder on the server
  store::StoreSource source{store::StoreSource::Kind::web, server.url(), "", ""};
  store::StoreTrust trust{{trusted_key(kCatalogSeed)}, {}, "", {}, ""};
  std::string package = "PK-the-package-bytes";

  // A catalog of apps and its signed list; returns the catalog's text.
  std::string publish(const Json& apps, std::optional<std::string> org = std::nullopt, Json revoked = Json::array(),
                      std::optional<std::string> catalog_text = std::nullopt) {
    // A given catalog_text is served and signed for as it stands and apps is ignored, which lets a
    // test publish a correctly vouched catalog that isn't JSON.
    const std::string catalog = catalog_text.value_or(Json{{"apps", apps}}.dump());
    server.put(base + "catalog/catalog.json", catalog);
    const auto now = static_cast<std::int64_t>(core::now_unix_ms());
    // Size and digest come from the exact text just uploaded, so replacing catalog.json afterwards
    // breaks the match. The version stays 1 on every publish, so a second list within a test is
    // never older than the first.
    Json index = {{"format", "tamlix.store-index/1"}, {"version", 1}, {"madeAt", rfc3339(now - 1000)},
                  {"expires", rfc3339(now + 3'600'000)},
                  {"catalog", {{"path", "catalog.json"}, {"bytes", catalog.size()}, {"sha256", core::sha256_hex(catalog)}}},
                  {"revoked", revoked}};
    if (org) index["org"] = *org;
    server.put(base + "catalog/signed.json", signed_envelope(index.dump(), {kCatalogSeed}));
    return catalog;
  }
  // Size and digest are taken from package at the moment of the call, and the bytes are uploaded
  // under base, so both must be set beforehand. Keys in extra replace the defaults whole: an extra
  // "package" object drops the default path, bytes and sha256 together instead of merging with
  // them.
  Json app(const std::string& id, Json extra = Json::object()) {
    Json a = {{"id", id}, {"name", "App " + id}, {"build", 4},
              {"package", {{"path", "packages/" + id + ".vapp"}, {"bytes", package.size()},
                           {"sha256", core::sha256_hex(package)}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = *it;
    server.put(base + "catalog/packages/" + id + ".vapp", package);
    return a;
  }
  // Success and refusal are folded into one string, so a single comparison covers either outcome
  // and a failure prints the sentence that came instead.
  std::string find(const std::string& id, std::vector<std::string> memberships = {}) {
    auto r = store::check_catalog_index(data, source, id, memberships, trust);
    return r ? "found " + (*r)["id"].get<std::string>() : r.error();
  }
};

}  // namespace

TEST_F(CatalogTest, FindingAnAppAndWhatKeepsItFromThisCopy) {
  ASSERT_TRUE(server.started());
  const Json acme_only = {{"org", {{"id", "acme"}}}};
  publish(Json::array({app("notes"), app("notes", {{"name", "Second"}}), app("maps", {{"org", {{"id", "acme"}, {"name", "Acme"}}}}),
                       app("tiles", acme_only), app("old", {{"build", 5}})}),
          std::nullopt, Json::array({{{"id", "old"}, {"reason", "it broke"}, {"at", "t"}, {"builds", {3, 4}}}}));
  EXPECT_EQ(find("notes"), "found notes");
  EXPECT_EQ(find("nothing"), "App Store has no app called nothing");
  // The refusal names the company by its name when the entry has one and by its id otherwise,
  // which is why tiles below says acme in small letters.
  EXPECT_EQ(find("maps"), "App maps is only for members of Acme, and this Tamlix isn't one");
  EXPECT_EQ(find("maps", {"acme"}), "found maps");
  EXPECT_EQ(find("tiles"), "App tiles is only for members of acme, and this Tamlix isn't one");
  EXPECT_EQ(find("old"), "found old") << "build 5 is not among the pulled";
  // The same revocation of builds 3 and 4 now meets the default build 4, so the app is pulled. The
  // find that follows straight away must see this list, not the one fetched a moment ago.
  publish(Json::array({app("old")}), std::nullopt,
          Json::array({{{"id", "old"}, {"reason", "it broke"}, {"at", "t"}, {"builds", {3, 4}}}}));
  EXPECT_EQ(find("old"), "App old was pulled from the App Store: it broke");
  // With no builds given, the revocation covers the app whatever its build.
  publish(Json::array({app("old")}), std::nullopt, Json::array({{{"id", "old"}, {"reason", "gone"}, {"at", "t"}}}));
  EXPECT_EQ(find("old"), "App old was pulled from the App Store: gone");
}

TEST_F(CatalogTest, OnlyTheCatalogTheListVouchesFor) {
  ASSERT_TRUE(server.started());
  const std::string catalog = publish(Json::array({app("notes")}));
  // The signed list still describes the text without the added space, so neither the size nor the
  // digest fits any more.
  server.put("catalog/catalog.json", catalog + " ");
  EXPECT_EQ(find("notes"), "the App Store's catalog doesn't match its signature: it changed after it was signed");
  // This text matches its signed size and digest, so the check gets past the match and fails at
  // the parsing.
  publish({}, std::nullopt, Json::array(), "not json");
  EXPECT_EQ(find("notes"), "the store's catalog isn't JSON");
  server.clear("catalog/signed.json");
  server.put("catalog/signed.json", "{}");
  EXPECT_EQ(find("notes"), "Tamlix couldn't trust the App Store's list (format must be tamlix.signed/1), so nothing "
                           "can be installed from it right now.");
}

TEST_F(CatalogTest, APackageIsDownloadedCheckedAndReused) {
  ASSERT_TRUE(server.started());
  publish(Json::array({app("notes"), app("climb", {{"package", {{"path", "../x.vapp"}, {"bytes", 1}, {"sha256", "a"}}}})}));
  auto got = store::download_package(data, source, "notes", {}, trust);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_all(got->file), package);
  EXPECT_EQ(got->file, store::store_cache_file(data, source, "catalog/packages/notes.vapp"));
  EXPECT_EQ(server.asked("/catalog/packages/notes.vapp"), 1u);
  ASSERT_TRUE(store::download_package(data, source, "notes", {}, trust));
  EXPECT_EQ(server.asked("/catalog/packages/notes.vapp"), 1u) << "a cached package that matches is used as it is";

  EXPECT_EQ(store::download_package(data, source, "climb", {}, trust).error(),
            "the catalog's package path leaves the catalog");

  // The store now serves other bytes than its catalog lists: refused, and kept for the next check.
  server.put("catalog/packages/notes.vapp", "PK-the-package-bytez");
  // The cached copy still matches the catalog and would be used without asking the store, so it
  // has to go before the changed bytes are met. Those bytes have the same length as the listed
  // ones, 20, which leaves the digest alone to tell them apart.
  fs::remove(got->file);
  EXPECT_EQ(store::download_package(data, source, "notes", {}, trust).error(),
            "the package's SHA-256 doesn't match the catalog: it changed after it was listed");
  // A catalog whose digest is written in capitals still matches.
  package = "PK-new";
  Json upper = app("notes");
  std::string capitals = core::sha256_hex(package);
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Capitals are accepted here, in a package's entry. The catalog's own digest in the signed list
  // is held to small letters, as the store index tests show.
  upper["package"]["sha256"] = capitals;
  publish(Json::array({upper}));
  auto again = store::download_package(data, source, "notes", {}, trust);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_all(again->file), "PK-new");
  server.status("catalog/packages/notes.vapp", 500);
  // With the good copy gone the package has to be fetched, so the 500 reaches the caller, with the
  // file's path in front.
  fs::remove(again->file);
  EXPECT_EQ(store::download_package(data, source, "notes", {}, trust).error(),
            "catalog/packages/notes.vapp: the store answered 500");
}

TEST_F(CatalogTest, ACompanyStoresPackage) {
  // Puts a work-build key for acme into a temporary HOME. It must be in place before the first
  // request, since the work-build header checked below depends on it.
  WorkBuildHome home{"acme"};
  ASSERT_TRUE(server.started());
  // base, source and trust have to move together and before publish: the files land under base,
  // source points there, and the company's key line, its id and public key parted by a bar, lets
  // the list's signature count for acme.
  base = "w/StoreKey_0123456789abc/c/acme/";
  source = {store::StoreSource::Kind::web, server.url(base), "acme", "Acme"};
  trust.company_key_lines = "acme|" + public_hex(kCatalogSeed);
  publish(Json::array({app("notes", {{"org", {{"id", "acme"}, {"name", "Acme"}}}}), app("stray")}), "acme");
  auto got = store::download_package(data, source, "notes", {"acme"}, trust);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_all(got->file), package);
  // The package is the last thing download_package fetches, so the newest request is the one whose
  // path and header matter.
  const auto asked = server.requests().back();
  EXPECT_EQ(asked["path"], "/" + base + "catalog/packages/notes.vapp");
  EXPECT_FALSE(asked["headers"].value("X-Tamlix-Work-Build", "").empty());
  // Being a member of acme isn't enough: the entry itself must carry the company's org, and stray
  // has none.
  EXPECT_EQ(store::download_package(data, source, "stray", {"acme"}, trust).error(),
            "App stray isn't Acme's app, so Tamlix won't install it from there");
}

TEST(StorePackages, TheChecksOfAPackageFile) {
  TempDir dir;
  const fs::path file = dir / "p.vapp";
  write_file(file, "12345");
  const Json good = {{"package", {{"bytes", 5}, {"sha256", core::sha256_hex("12345")}}}};
  EXPECT_TRUE(store::check_package(good, file));
  EXPECT_EQ(store::check_package(Json{{"package", {{"bytes", "5"}}}}, file).error(), "the catalog gives no size");
  // The size is compared before the digest, so a file of the wrong length gets the sentence with
  // both sizes.
  EXPECT_EQ(store::check_package(Json{{"package", {{"bytes", 4}, {"sha256", ""}}}}, file).error(),
            "the package is 5 bytes, the catalog says 4");
  // A missing digest counts as a mismatch; it doesn't skip the check.
  EXPECT_EQ(store::check_package(Json{{"package", {{"bytes", 5}}}}, file).error(),
            "the package's SHA-256 doesn't match the catalog: it changed after it was listed");
  EXPECT_TRUE(store::check_package(good, dir / "gone").error().starts_with("could not read the package: "));
  const store::Revoked some{"a", std::vector<std::uint64_t>{3, 4}, "r", "t"};
  EXPECT_TRUE(store::revoked_matches(some, "a", 4));
  EXPECT_FALSE(store::revoked_matches(some, "a", 5));
  // A revocation limited to certain builds doesn't match an app whose build is unknown, while one
  // without builds does, as the next line shows. Ids are compared with their case.
  EXPECT_FALSE(store::revoked_matches(some, "a", std::nullopt));
  EXPECT_TRUE(store::revoked_matches({"a", std::nullopt, "r", "t"}, "a", std::nullopt));
  EXPECT_FALSE(store::revoked_matches({"a", std::nullopt, "r", "t"}, "A", 1));
}

TEST_F(CatalogTest, ShareLinksOnlyForPublicAppsOfTheAppStore) {
  ASSERT_TRUE(server.started());
  TempDir home;
  store::Stores stores;
  stores.store_url = server.url();
  // share_link_of takes no source, so the store's address has to be written into data before it is
  // called.
  ASSERT_TRUE(store::write_stores(data, stores));
  // An org of false counts as no company, while true or an object keeps the app from being shared
  // even when its visibility is public.
  publish(Json::array({app("notes", {{"visibility", "public"}, {"org", false}}),
                       app("blank", {{"visibility", "public"}, {"name", "   "}}),
                       app("long", {{"visibility", "public"}, {"name", std::string(100, 'n')}}),
                       app("hidden", {{"visibility", "unlisted"}}), app("corp", {{"visibility", "public"}, {"org", true}}),
                       app("acme", {{"visibility", "public"}, {"org", {{"id", "acme"}}}})}));
  auto link = store::share_link_of(data, home.path(), "notes", trust);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->link, server.url("app/notes"));
  EXPECT_EQ(link->name, "App notes");
  // A name of nothing but spaces falls back to the id, and a name of 100 characters is cut to 80.
  EXPECT_EQ(store::share_link_of(data, home.path(), "blank", trust)->name, "blank");
  EXPECT_EQ(store::share_link_of(data, home.path(), "long", trust)->name, std::string(80, 'n'));
  for (const char* id : {"hidden", "corp", "acme", "missing"})
    EXPECT_FALSE(store::share_link_of(data, home.path(), id, trust)) << id;
  // A store whose list this copy can't trust shares nothing.
  EXPECT_FALSE(store::share_link_of(data, home.path(), "notes", store::StoreTrust{}));
}

TEST_F(CatalogTest, TheBuildsAStoreOffers) {
  ASSERT_TRUE(server.started());
  // Two of these survive. notes is listed as builds 3 and 4 and is offered once, as 4; text gives
  // its build as a string and is left out; old is pulled at its build 3; kept has the same
  // revocation but is at build 4, so it stays.
  publish(Json::array({app("notes", {{"version", "1.0"}, {"build", 3}}), app("notes", {{"version", "1.1"}, {"build", 4}}),
                       app("text", {{"build", "7"}}), app("old", {{"build", 3}}), app("kept", {{"build", 4}})}),
          std::nullopt,
          Json::array({{{"id", "old"}, {"reason", "r"}, {"at", "t"}, {"builds", {3}}},
                       {{"id", "kept"}, {"reason", "r"}, {"at", "t"}, {"builds", {3}}}}));
  const auto offered = store::offered_builds(data, source, trust);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered.at("notes").version, "1.1");
  EXPECT_EQ(offered.at("notes").build, 4u);
  EXPECT_EQ(offered.at("kept").build, 4u);
  EXPECT_TRUE(store::offered_builds(data, source, store::StoreTrust{}).empty()) << "a list this copy can't trust";
}
