/*
 * Checks which stores a computer has, which one is current, and how the state kept about them is
 * written and read. The source tests write a stores file under a temporary data folder and then
 * ask for the list, the current store and the names shown for each. The state tests save through
 * update_stores_state and look at the resulting file, including after a broken one and under
 * concurrent writers. A last test covers the text that lists company keys.
 */
#include "store/store_source.hpp"

#include <gtest/gtest.h>

#include "store/stores_state.hpp"
#include "store/zorv_store.hpp"
#include "store_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// Always lists the same two companies, so a test varies only the App Store's address and the
// picked label.
store::Stores with_companies(std::optional<std::string> url, std::string pick) {
  store::Stores s;
  s.store_url = std::move(url);
  s.companies.push_back({"acme", "", "https://c.example/w/k/c/acme/", {}, false, {}});
  s.companies.push_back({"bits", "Widgets", "https://c.example/w/k/c/bits/", {}, false, {}});
  s.pick = std::move(pick);
  return s;
}

std::vector<std::string> labels(const std::vector<store::StoreSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(store::store_label(s));
  return out;
}

}  // namespace

TEST(StoreSources, TheAppStoreFirstThenCompaniesOfThisWorkBuild) {
  WorkBuildHome home{"acme", "bits"};
  TempDir data;
  EXPECT_FALSE(store::app_store_source(data.path(), home.path())) << "a build without a store link has no App Store";
  // The index page alone is enough to make the folder under home a store.
  write_file(store::store_site_index_path(home.path()), "<html></html>");
  auto folder = store::app_store_source(data.path(), home.path()).value();
  EXPECT_EQ(folder.kind, store::StoreSource::Kind::folder);

  // With an address in the stores file, the App Store becomes a web source even though the folder
  // is still there.
  ASSERT_TRUE(store::write_stores(data.path(), with_companies("https://own.example/", "company:bits")));
  const auto sources = store::list_store_sources(data.path(), home.path());
  EXPECT_EQ(labels(sources), (std::vector<std::string>{"store", "company:acme", "company:bits"}));
  EXPECT_EQ(sources[0].kind, store::StoreSource::Kind::web);
  EXPECT_EQ(sources[0].address, "https://own.example/");
  EXPECT_EQ(store::list_company_stores(data.path()), (std::vector<std::string>{"acme", "bits"}));
  // The pick is matched against a source's label, not its position or display name.
  EXPECT_EQ(store::store_label(*store::find_store_source(data.path(), home.path())), "company:bits");
  EXPECT_EQ(store::store_display_name(sources[1]), "acme");
  // A name ending in a small s takes only an apostrophe. The test is case-sensitive, so BIG BOSS
  // below still gets 's.
  EXPECT_EQ(store::store_possessive(sources[2]), "Widgets'");
  EXPECT_EQ(store::store_possessive(sources[0]), "the App Store's");
  store::StoreSource capital{store::StoreSource::Kind::web, "https://x/", "x", "BIG BOSS"};
  EXPECT_EQ(store::store_possessive(capital), "BIG BOSS's");

  // A removed company is no longer current: the App Store is again.
  ASSERT_TRUE(store::write_stores(data.path(), with_companies("https://own.example/", "company:gone")));
  EXPECT_EQ(store::store_label(*store::find_store_source(data.path(), home.path())), "store");
}

TEST(StoreSources, NoCompaniesInARegularBuild) {
  TempDir home, data;
  ScopedEnv h("HOME", home.path().string());
  // Done after HOME is changed, so that the work build folder is looked up under the new home.
  guards::forget_work_build_folder();
  ASSERT_TRUE(store::write_stores(data.path(), with_companies(std::nullopt, "company:acme")));
  // The companies are in the file and one is picked, but outside a work build they are not
  // offered; with no address and no site folder, nothing is left.
  EXPECT_TRUE(store::list_company_stores(data.path()).empty());
  EXPECT_TRUE(store::list_store_sources(data.path(), home.path()).empty());
  EXPECT_FALSE(store::find_store_source(data.path(), home.path()));
}

TEST(StoreSources, CacheKeys) {
  const store::StoreSource a{store::StoreSource::Kind::web, "https://s.example/x/", "", ""};
  const store::StoreSource b{store::StoreSource::Kind::web, "https://s.example/x", "", ""};
  // The address is hashed as written, so a trailing slash alone gives a store another cache.
  EXPECT_NE(store::store_cache_key(a), store::store_cache_key(b));
  EXPECT_EQ(store::store_cache_key(a), "web:" + core::sha256_hex("https://s.example/x/").substr(0, 16));
  const store::StoreSource f{store::StoreSource::Kind::folder, "/srv/site", "", ""};
  EXPECT_EQ(store::store_cache_key(f), "folder:" + core::sha256_hex("/srv/site").substr(0, 16));
}

TEST(StoresState, WrittenInOrderAndSetAsideWhenBroken) {
  TempDir data;
  // Saved through the one writer, under the state's locks.
  const auto save = [&](const store::State& whole) {
    // The callback edits the state in place and returns true; here it replaces the whole of it.
    store::update_stores_state(data.path(), [&](store::State& st) {
      st = whole;
      return true;
    });
  };
  save({});
  EXPECT_EQ(read_all(store::store_index_path(data.path())),
            "{\n  \"seen\": {},\n  \"revoked\": [],\n  \"revoked_version\": 0,\n  \"revoked_keys\": [],\n"
            "  \"countersign_required\": false\n}");
  store::State s;
  // Put in as b then a, to show that the file comes out sorted by key.
  s.seen["b"] = {2, 20, 200};
  s.seen["a"] = {1, 10, 100};
  s.revoked.push_back({"notes", std::nullopt, "broken", "then"});
  save(s);
  const std::string text = read_all(store::store_index_path(data.path()));
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  // An absent builds list is written as null rather than left out.
  EXPECT_NE(text.find("\"builds\": null"), std::string::npos);

  // A file that does not read is kept beside the new one.
  const std::string broken = R"({"seen":{"web:x":{"version":3,"expires_ms":1}}})";
  write_file(store::store_index_path(data.path()), broken);
  // The text is valid JSON, but its seen record has no checked_at; reading gives an empty state
  // instead of an error.
  EXPECT_TRUE(store::store_sources_state(data.path()).seen.empty());
  // The update starts from that empty state, and the unreadable file is moved aside before the new
  // one takes its name.
  store::update_stores_state(data.path(), [](store::State& st) {
    st.revoked_version = 9;
    return true;
  });
  EXPECT_EQ(store::store_sources_state(data.path()).revoked_version, 9u);
  // The end of the kept file's name isn't fixed, so it is found by its beginning and confirmed by
  // its contents.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(data.path() / "apps"))
    kept = kept || (e.path().filename().string().starts_with("store-index.json.bad-") && read_all(e.path()) == broken);
  EXPECT_TRUE(kept);
}

TEST(StoresState, ConcurrentChecksKeepEachOthersRecords) {
  TempDir data;
  // Each thread adds its own key. Were reading, changing and writing not one locked step, a later
  // writer would drop another's record and fewer than 8 would remain.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      store::update_stores_state(data.path(), [i](store::State& st) {
        st.seen[fmt::format("web:{}", i)] = {1, 1, 1};
        return true;
      });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store::store_sources_state(data.path()).seen.size(), 8u);
}

TEST(StoresState, CompanyKeyLines) {
  const std::string upper(64, 'A');
  // Entries are split at line breaks and semicolons, and spaces around the fields are dropped. Of
  // the five, one belongs to another company, one key is too short, one has a third field and one
  // has no key; only the capital A's remain, returned in small letters.
  const std::string lines = "other|" + std::string(64, 'b') + "\n  acme  |  " + upper + "  ;acme|abc;acme|" +
                            std::string(64, 'c') + "|more\nacme";
  EXPECT_EQ(store::company_keys(lines, "acme"), (std::vector<std::string>{std::string(64, 'a')}));
  EXPECT_TRUE(store::company_keys("", "acme").empty());
}
