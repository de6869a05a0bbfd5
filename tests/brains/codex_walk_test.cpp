/*
 * Checks the walk that steps through Codex's model catalogue and yields the entries a user may
 * choose. A helper runs the walk to its end, so each test compares a JSON array with the models
 * that came out. The walk must tolerate fields of the wrong type, and its position numbers must
 * also count listed entries it does not yield.
 */
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "brains/codex_catalog.hpp"

namespace tamlix::brains {
namespace {

using Json = nlohmann::ordered_json;
// Stands for a priority that is missing or can't be read as a 64-bit integer.
constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();

// The walk holds iterators into the array, so the array must outlive it. The helper finishes the
// walk before returning, which lets a caller pass a temporary.
std::vector<ListedCodexModel> walk_all(const Json& models) {
  CodexModelWalk walk{models.cbegin(), models.cend(), 0};
  std::vector<ListedCodexModel> out;
  while (auto m = next_listed_codex_model(walk)) out.push_back(std::move(*m));
  return out;
}

TEST(CodexModelWalk, ListedEntriesAreCountedWhetherOrNotTheirSlugIsUsable) {
  const Json models = Json::parse(R"([
    {"visibility":"list","slug":"  alpha  ","priority":-2,"description":"  first  ",
     "supported_reasoning_levels":[{"effort":"low"},{"other":1},"high",{"effort":""}]},
    {"visibility":"list","slug":"-beta"},
    {"visibility":"hide","slug":"hidden"},
    {"visibility":"List","slug":"capital"},
    {"visibility":3,"slug":"number"},
    {"slug":"no-visibility"},
    7,
    {"visibility":"list","slug":"a b"},
    {"visibility":"list","slug":"omega","priority":3.5,"description":2,"supported_reasoning_levels":{"effort":"x"}}
  ])");
  auto listed = walk_all(models);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].slug, "alpha");
  EXPECT_EQ(listed[0].position, 0u);
  EXPECT_EQ(listed[0].priority, -2);
  EXPECT_EQ(listed[0].description, "first");
  // Only objects with a text effort count: {"other":1} and the bare "high" are dropped, while an
  // empty effort is kept.
  EXPECT_EQ(listed[0].efforts, (std::vector<std::string>{"low", ""}));
  EXPECT_EQ(listed[1].slug, "omega");
  // Alpha is 0, "-beta" takes 1 and "a b" takes 2, so omega is 3. Entries whose visibility is not
  // exactly "list" take no number.
  EXPECT_EQ(listed[1].position, 3u);
  EXPECT_EQ(listed[1].priority, kLargest);
  EXPECT_EQ(listed[1].description, "");
  EXPECT_TRUE(listed[1].efforts.empty());
}

TEST(CodexModelWalk, PriorityIsAnIntegerInRangeOrTheLargestValue) {
  struct Case {
    std::string priority;
    // 9223372036854775807 is the largest value itself, and one more no longer fits. 1e2 is whole
    // in value but is written as a floating-point number, so it doesn't count as an integer.
    std::int64_t read;
  } cases[] = {{"-2", -2}, {"3.5", kLargest}, {"1e2", kLargest}, {"\"4\"", kLargest},
               {"9223372036854775808", kLargest}, {"9223372036854775807", kLargest}, {"0", 0}};
  for (const Case& c : cases) {
    const Json models = Json::parse(R"([{"visibility":"list","slug":"gpt-6-sol","priority":)" + c.priority + "}]");
    auto listed = walk_all(models);
    ASSERT_EQ(listed.size(), 1u) << c.priority;
    EXPECT_EQ(listed[0].priority, c.read) << c.priority;
    EXPECT_EQ(listed[0].label, "GPT-6 Sol");
  }
}

TEST(CodexModelWalk, SlugsThatAreNotTextOrOnlySpaceAreCountedNotYielded) {
  const Json models = Json::parse(R"([{"visibility":"list","slug":5},{"visibility":"list","slug":"   "},
                                      {"visibility":"list","slug":"last"}])");
  auto listed = walk_all(models);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].position, 2u);
  EXPECT_TRUE(walk_all(Json::parse(R"([{"visibility":"hide","slug":"x"}])")).empty());
}

}  // namespace
}  // namespace tamlix::brains
