/*
 * Checks how a level name (eco, balanced or max) becomes a Codex model, a reasoning effort and a
 * source naming where the choice came from. Table tests pass model lists straight to the lookup
 * functions, while the saving tests go through a temporary home, where a model cache limits which
 * picks are accepted and codex-models.json keeps them. The saving test is one sequence: its later
 * steps depend on the picks and the cache left by earlier ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brains/codex_levels.hpp"
#include "brains/model_home.hpp"
#include "support/test_support.hpp"

namespace tamlix::brains {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::read_all;
using test::write_file;

using CodexHome = test_home::ModelHome;

// Builds one entry of the model cache. The efforts text is pasted in unquoted, so it must itself
// be a JSON array, such as [] or [{"effort":"low"}].
std::string listed(const char* slug, const char* efforts) {
  return std::string(R"({"slug":")") + slug + R"(","visibility":"list","supported_reasoning_levels":)" + efforts + "}";
}

TEST(CodexLevels, TheDialsTableOverTheListedModels) {
  // Two sol versions are listed so that the newer one has to win: 6.2 over 6. The astra is 5.9,
  // just under the version that max needs.
  std::vector<ListedModel> models = {{"gpt-6-sol", {}}, {"gpt-6.2-sol", {"low", "medium"}}, {"gpt-5.9-astra", {}},
                                     {"gpt-6-luna", {}}, {"o4-mini", {}}};
  struct Case {
    const char* level;
    std::optional<std::string> own;
    std::optional<std::vector<ListedModel>> listed;
    std::optional<std::string> model;
    const char* effort;
    // The source tells the cases apart: "dial" is a listed model chosen by the table, "yours" the
    // owner's own id with its spaces trimmed, and "codex" no model at all. An unusable id such as
    // "-bad" and an empty model list both end in "codex".
    const char* source;
  } cases[] = {
      {"eco", std::nullopt, models, "gpt-6.2-sol", "medium", "dial"},
      {"balanced", std::nullopt, models, "gpt-6.2-sol", "medium", "dial"},  // high not listed: the highest below
      {"max", std::nullopt, models, "gpt-6.2-sol", "medium", "dial"},       // no astra of 6 or more
      {"max", " my-model ", models, "my-model", "high", "yours"},
      {"eco", "-bad", std::nullopt, std::nullopt, "low", "codex"},
      {"balanced", std::nullopt, std::vector<ListedModel>{}, std::nullopt, "medium", "codex"},
  };
  for (const auto& c : cases) {
    auto row = codex_level_table(c.level, c.own, c.listed);
    ASSERT_TRUE(row) << c.level;
    EXPECT_EQ(row->model, c.model) << c.level;
    EXPECT_EQ(row->effort, c.effort) << c.level;
    EXPECT_EQ(row->source, c.source) << c.level;
  }
  // A level name outside the table gives no row rather than a default one.
  EXPECT_FALSE(codex_level_table("turbo", std::nullopt, models));
}

TEST(CodexLevels, TheOwnersPickAndItsEffort) {
  std::map<std::string, std::string> picks = {{"max", "gpt-5.5-sol"}, {"eco", "o4-mini"}};
  std::vector<ListedModel> models = {{"gpt-5.5-sol", {"low", "medium", "high"}}, {"o4-mini", {}}};
  auto max = codex_level_models("max", picks, std::nullopt, models);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->model, "gpt-5.5-sol");
  EXPECT_EQ(max->effort, "high");
  EXPECT_EQ(max->source, "level");
  // With no model list there is nothing to cap the effort, so max keeps xhigh. With the list
  // above, the same pick stopped at high, the highest effort that model offers.
  auto unlisted = codex_level_models("max", picks, std::nullopt, std::nullopt);
  EXPECT_EQ(unlisted->effort, "xhigh");
  EXPECT_EQ(unlisted->source, "level");
  // A variant outside the table runs at the level's own effort.
  EXPECT_EQ(codex_level_models("eco", picks, std::nullopt, models)->effort, "low");
  // A pick Codex no longer lists: the default row.
  auto gone = codex_level_models("max", picks, std::nullopt, std::vector<ListedModel>{{"gpt-6-astra", {}}});
  EXPECT_EQ(gone->model, "gpt-6-astra");
  EXPECT_EQ(gone->source, "dial");
  EXPECT_EQ(codex_model_name(CodexLevelRow{std::nullopt, "eco", "low", "codex"}), "Codex's own model");
  EXPECT_EQ(codex_model_name(*max), "GPT-5.5 Sol");
}

// An id is 1 to 64 characters and may not start with a dash, so it can't be read as an option. The
// last two checks sit on either side of the length limit.
TEST(CodexLevels, ModelIds) {
  for (const char* ok : {"gpt-5", "o4-mini", "a", "model:tag_1.2"}) EXPECT_TRUE(is_codex_model_id(ok)) << ok;
  for (const std::string bad : {"", "-m", "has space", "x/y", "é"}) EXPECT_FALSE(is_codex_model_id(bad)) << bad;
  EXPECT_TRUE(is_codex_model_id(std::string(64, 'a')));
  EXPECT_FALSE(is_codex_model_id(std::string(65, 'a')));
}

TEST(CodexLevels, CheckingAndSavingAPick) {
  CodexHome h;
  const fs::path file = h.data() / "codex-models.json";
  auto r = check_codex_model(h.hq(), h.data(), h.home_dir(), "max", "-m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), R"(not a Codex model id: "-m")");
  // No cache: any well-formed id is taken.
  auto taken = check_codex_model(h.hq(), h.data(), h.home_dir(), "max", "gpt-5.5-sol");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(read_all(file), "{\n  \"max\": \"gpt-5.5-sol\"\n}");
  EXPECT_TRUE(taken->codex->levels.at("max").picked);
  EXPECT_EQ(taken->codex->levels.at("max").effort, "xhigh");
  // A cache that lists no model refuses every new pick.
  h.cache("[]");
  r = check_codex_model(h.hq(), h.data(), h.home_dir(), "eco", "gpt-6-luna");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gpt-6-luna is not one your Codex lists");
  // Replacing the cache makes gpt-6-luna pickable. The earlier pick for max stays in the file
  // although gpt-5.5-sol is not in this list, since only the level being set is checked.
  h.cache("[" + listed("gpt-6-astra", "[]") + "," + listed("gpt-6-luna", R"([{"effort":"low"}])") + "]");
  ASSERT_TRUE(check_codex_model(h.hq(), h.data(), h.home_dir(), "eco", "gpt-6-luna"));
  EXPECT_EQ(read_all(file), "{\n  \"eco\": \"gpt-6-luna\",\n  \"max\": \"gpt-5.5-sol\"\n}");
  // The level's default model, or null, removes the level.
  ASSERT_TRUE(check_codex_model(h.hq(), h.data(), h.home_dir(), "max", "gpt-6-astra"));
  auto last = check_codex_model(h.hq(), h.data(), h.home_dir(), "eco", std::nullopt);
  ASSERT_TRUE(last);
  EXPECT_EQ(read_all(file), "{}");
  EXPECT_FALSE(last->codex->levels.at("eco").picked);
}

// The file starts with a UTF-8 byte order mark, which must not spoil the parse. Of its four
// entries only max survives: "-x" is no valid id, 3 is no text and turbo is no level. Text that is
// not JSON reads as no picks.
TEST(CodexLevels, PicksFileReadsOnlyValidLevels) {
  CodexHome h;
  write_file(h.data() / "codex-models.json",
             "\xEF\xBB\xBF" R"({"max":"gpt-6-astra","eco":"-x","balanced":3,"turbo":"gpt-6-sol"})");
  EXPECT_EQ(codex_models_file(h.data()), (std::map<std::string, std::string>{{"max", "gpt-6-astra"}}));
  write_file(h.data() / "codex-models.json", "not json");
  EXPECT_TRUE(codex_models_file(h.data()).empty());
}

}  // namespace
}  // namespace tamlix::brains
