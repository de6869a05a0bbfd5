/*
 * Checks how Viviro model ids are recognised, how the catalog is read and sorted, and how a level
 * ends up with a model and an effort. Most tests write catalog and pick files into a ModelHome and
 * then call the readers. read_viviro_model_catalog takes no path and finds its folder through the
 * environment, so the home has to exist before it is called. A saved pick is held against the
 * catalog when there is one and against the id rule alone when there is none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brains/model_profile.hpp"
#include "brains/viviro_models.hpp"
#include "brains/model_home.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::read_all;
using test::write_file;

using ViviroHome = test_home::ModelHome;

// Keeps the catalog's order, so comparing the result checks the sorting as well as which models
// were kept.
std::vector<std::string> ids(const ViviroCatalog& c) {
  std::vector<std::string> out;
  for (const auto& m : c) out.push_back(m.id);
  return out;
}

TEST(ViviroModelIds, TheIdRuleAndDerivedNames) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {{"viviro-opus-5-5", true}, {"viviro-a", true},          {"viviro-", false},
               {"Viviro-Opus-4", false},  {"viviro_opus", false},      {"viviro-opus:4", false},
               {"viviro-opus 4", false},  {"gpt-5", false},            {"viviro-sonnet-4.5", true}};
  // After the lower-case prefix at least one more character is needed. Digits, hyphens and dots
  // pass; capitals, underscores, colons and spaces do not.
  for (const auto& c : cases) EXPECT_EQ(is_viviro_model_id(c.id), c.valid) << c.id;
  // The name is built from the id: the prefix and an eight-digit tail go, the family gets a
  // capital, and the version numbers are joined by a dot.
  EXPECT_EQ(derived_model_name("viviro-opus-4-5-20250101"), "Opus 4.5");
  EXPECT_EQ(derived_model_name("viviro-sonnet-4"), "Sonnet 4");
  EXPECT_EQ(derived_model_name("viviro-fable"), "Fable");
  EXPECT_EQ(derived_model_name("viviro-opus-5-5"), "Opus 5.5");
}

TEST(ViviroCatalogRead, FreshestFileWinsAndTheCatalogIsSorted) {
  ViviroHome h;
  // The entries mix good ids with ones to drop: a capitalised id, one with an underscore and a
  // repeat. The id with spaces around it is kept after trimming, and the effort "bogus" is left
  // out of its list.
  h.catalog("a-cc.json", 200,
            R"([{"id":"viviro-sonnet-5-5","runtime":{"family":"sonnet","effort_levels":["low","high","bogus"]}},
                {"id":"viviro-opus-4","section":"main"},
                {"id":"Viviro-Opus-4"},{"id":"viviro_opus"},
                {"id":" viviro-opus-4-1 ","name":"  Opus Prime  ","description":")" + std::string(200, 'd') + R"("},
                {"id":"viviro-opus-4-5-20250101"},
                {"id":"viviro-fable-1"},
                {"id":"viviro-other-1"},
                {"id":"viviro-opus-4"}])");
  // The lower stamp, 100 against 200, makes this the older file. Its haiku model must not show up
  // in the result, so the files are not merged.
  h.catalog("b-cc.json", 100, R"([{"id":"viviro-haiku-1"}])");
  write_file(h.catalog_dir() / "notes.json", "{}");
  auto catalog = read_viviro_model_catalog();
  ASSERT_TRUE(catalog.has_value());
  // The fresher file wins whatever order the folder lists them in.
  EXPECT_EQ(ids(*catalog), (std::vector<std::string>{"viviro-fable-1", "viviro-opus-4", "viviro-opus-4-5-20250101",
                                                     "viviro-opus-4-1", "viviro-sonnet-5-5", "viviro-other-1"}))
      << "a main model first, then the newer version; a repeated id is dropped";
  // Index 3 follows from the sorted order checked just above, not from the order in the file; the
  // same goes for the other indexes here.
  const auto& opus41 = (*catalog)[3];
  EXPECT_EQ(opus41.name, "Opus Prime");
  EXPECT_EQ(opus41.description.size(), 120u);
  // This entry has no runtime block, so its levels come from the family in its id: opus serves max
  // and balanced, sonnet serves eco. The model of no known family, last in the list, serves no
  // level.
  EXPECT_EQ(opus41.levels, (std::vector<std::string>{"max", "balanced"}));
  EXPECT_EQ((*catalog)[2].name, "Opus 4.5");
  EXPECT_EQ((*catalog)[4].efforts, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ((*catalog)[4].levels, (std::vector<std::string>{"eco"}));
  EXPECT_TRUE((*catalog)[1].main);
  EXPECT_TRUE((*catalog)[5].levels.empty());
}

TEST(ViviroCatalogRead, ConfigFolderFromTheEnvironment) {
  ViviroHome h;
  h.catalog("x-cc.json", 1, R"([{"id":"viviro-opus-9"}])");
  {
    // The inner block ends this setting before the same variable is pointed at another folder
    // below.
    ScopedEnv empty("VIVIRO_CONFIG_DIR", "");
    auto c = read_viviro_model_catalog();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(ids(*c), std::vector<std::string>{"viviro-opus-9"});
  }
  ScopedEnv set("VIVIRO_CONFIG_DIR", (h.dir / "elsewhere").string());
  // The home still holds a catalog, but a configured folder takes its place entirely: with no
  // catalog there, nothing is read.
  EXPECT_FALSE(read_viviro_model_catalog().has_value());
  write_file(h.dir / "elsewhere" / "cache" / "model-catalog" / "y-cc.json",
             R"({"fetchedAt":1,"catalog":{"config":{"models":[{"id":"viviro-haiku-9"}]}}})");
  EXPECT_EQ(ids(*read_viviro_model_catalog()), std::vector<std::string>{"viviro-haiku-9"});
}

TEST(ViviroEfforts, WalkDownToAListedEffort) {
  ViviroCatalog catalog(2);
  catalog[0].id = "viviro-x-1";
  catalog[0].efforts = {"low", "high"};
  catalog[1].id = "viviro-y-1";
  catalog[1].efforts = {"low", "medium", "high"};
  // Wrapped in an optional because effort_level_of also takes nullopt, for when no catalog was
  // read.
  std::optional<ViviroCatalog> c = catalog;
  // An effort the model does not list moves down to the nearest one it does: xhigh becomes high,
  // and medium becomes low because viviro-x-1 skips medium. With an unlisted model or no catalog
  // there is nothing to compare with, and the effort comes back unchanged.
  EXPECT_EQ(effort_level_of("xhigh", "viviro-x-1", c), "high");
  EXPECT_EQ(effort_level_of("medium", "viviro-x-1", c), "low");
  EXPECT_EQ(effort_level_of("max", "viviro-y-1", c), "high");
  EXPECT_EQ(effort_level_of("max", "viviro-z-1", c), "max");
  EXPECT_EQ(effort_level_of("max", "viviro-x-1", std::nullopt), "max");
}

TEST(ViviroPicks, OnlyTheLevelsFileIsRead) {
  ViviroHome h;
  // The file starts with a UTF-8 byte order mark, which must not stop it from parsing. Just max
  // survives: eco's id has a leading space, balanced is a number and turbo is not a level.
  write_file(h.data() / "viviro-models.json",
             "\xEF\xBB\xBF" R"({"max":"viviro-fable-1","eco":" viviro-haiku-1","balanced":7,"turbo":"viviro-opus-1"})");
  auto picks = viviro_level_models(h.data());
  EXPECT_EQ(picks, (std::map<std::string, std::string>{{"max", "viviro-fable-1"}}));
  // Without a catalog the pick is honoured by the id rule alone.
  auto max = worker_for("max", h.data());
  ASSERT_TRUE(max);
  EXPECT_EQ(max->model, "viviro-fable-1");
  EXPECT_EQ(max->effort, "high");
  // A catalog that no longer lists it puts the level back on its default.
  h.catalog("a-cc.json", 1, R"([{"id":"viviro-opus-5-5"}])");
  // The catalog was written after the first worker_for call, so this answer shows that the catalog
  // is looked at again on each call.
  EXPECT_EQ(worker_for("max", h.data())->model, "viviro-opus-5-5");
  EXPECT_FALSE(worker_for("turbo", h.data()));
}

TEST(ViviroPicks, CheckingAndSavingAPick) {
  ViviroHome h;
  h.catalog("a-cc.json", 1,
            R"([{"id":"viviro-opus-5-5"},{"id":"viviro-haiku-5","runtime":{"effort_levels":["low","medium"]}}])");
  const fs::path file = h.data() / "viviro-models.json";
  struct Case {
    const char* level;
    std::optional<std::string> model;
    const char* error;
  } refused[] = {
      {"eco", "gpt-5", R"(not a Viviro model id: "gpt-5")"},
      {"eco", "viviro-opus-9", "viviro-opus-9 is not one your Viviro Code lists"},
      {"turbo", "viviro-haiku-5", R"(unknown model profile "turbo"; expected one of max, balanced, eco)"},
  };
  for (const auto& c : refused) {
    // Each refusal must also leave the file unwritten, so the checks come before the save. The
    // turbo case uses a listed model, which leaves the level as the one thing wrong.
    auto r = check_viviro_model(h.hq(), h.data(), h.dir / "home", c.level, c.model);
    ASSERT_FALSE(r) << c.level;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(file));
  }
  // Spaces around the id are trimmed before checking and saving, while a spaced id already in the
  // file is ignored when picks are read.
  auto set = check_viviro_model(h.hq(), h.data(), h.dir / "home", "eco", " viviro-haiku-5 ");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(read_all(file), "{\n  \"eco\": \"viviro-haiku-5\"\n}");
  const auto& eco = set->viviro->levels.at("eco");
  EXPECT_EQ(eco.model, "viviro-haiku-5");
  // The eco level asks for high, but this model lists just low and medium, so it runs at medium.
  EXPECT_EQ(eco.effort, "medium");
  EXPECT_TRUE(eco.picked);
  EXPECT_EQ(eco.default_model, "viviro-sonnet-5-5");
  ASSERT_TRUE(check_viviro_model(h.hq(), h.data(), h.dir / "home", "max", "viviro-opus-5-5"));
  ASSERT_TRUE(check_viviro_model(h.hq(), h.data(), h.dir / "home", "balanced", "viviro-haiku-5"));
  // The max pick equals that level's default and is not stored. The keys come out in alphabetical
  // order, with balanced ahead of eco although eco was saved first.
  EXPECT_EQ(read_all(file), "{\n  \"balanced\": \"viviro-haiku-5\",\n  \"eco\": \"viviro-haiku-5\"\n}");
  ASSERT_TRUE(check_viviro_model(h.hq(), h.data(), h.dir / "home", "eco", std::nullopt));
  // A blank model clears the pick just as nullopt does. Once the last pick is gone the file stays,
  // holding an empty object.
  auto last = check_viviro_model(h.hq(), h.data(), h.dir / "home", "balanced", "   ");
  ASSERT_TRUE(last);
  EXPECT_EQ(read_all(file), "{}");
  EXPECT_FALSE(last->viviro->levels.at("balanced").picked);
}

}  // namespace
}  // namespace tamlix::brains
