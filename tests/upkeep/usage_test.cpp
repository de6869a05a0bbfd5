/*
 * Checks the spending totals and the list of recent runs that are worked out from the run records
 * in a data folder. The tests write each record to disk with add_run, then have usage_of_runs read
 * the folder back with a start of day and a limit for the list. The model name, taken from a run's
 * stream, and the shortened prompt are tested on their own. The last test goes through the
 * command, which finds the data folder from the environment.
 */
#include "upkeep/usage.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/run_records.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The tests fill this by position, so a new field belongs at the end or the existing braces change
// meaning.
struct RunSpec {
  std::string id;
  std::int64_t started = 0;
  std::optional<double> cost = std::nullopt;
  std::string status = "finished";
  std::optional<std::string> report = std::nullopt;
  std::optional<std::string> stream = std::nullopt;
  std::string prompt = "hi";
};

void add_run(const fs::path& data, const RunSpec& spec) {
  core::RunMeta m;
  m.run_id = spec.id;
  m.prompt = spec.prompt;
  m.brain = "viviro";
  m.predicted_speed = "conversation";
  m.started_at = spec.started;
  m.status = spec.status;
  m.cost_usd = spec.cost;
  m.num_turns = 3;
  m.outcome = spec.status == "running" ? std::nullopt : std::optional<std::string>("done");
  m.report = spec.report;
  if (spec.status != "running") m.finished_at = spec.started + 10;
  // A failed ASSERT returns from add_run alone; the test that called it goes on.
  ASSERT_TRUE(runs::write_run_meta(data, m));
  if (spec.stream) write_file(data / "runs" / spec.id / "stream.jsonl", *spec.stream);
}

TEST(Usage, NoRunsGivesZerosAndNoSince) {
  TempDir tmp;
  const UsageTotals u = usage_of_runs(tmp.path(), 1000, std::nullopt);
  EXPECT_EQ(u.priced + u.unpriced + u.running + u.priced_today, 0u);
  EXPECT_EQ(u.total_usd, 0);
  EXPECT_EQ(u.today_usd, 0);
  EXPECT_FALSE(u.since);
  EXPECT_EQ(u.day_start, 1000);
  EXPECT_TRUE(u.recent.empty());
}

TEST(Usage, TotalsSplitPricedUnpricedAndRunning) {
  TempDir tmp;
  const fs::path data = tmp.path();
  // The day starts at 2000, and b, which starts right then, counts as today. A cost of 0.0 is
  // still a price, so a, b and c are priced: 1.5 + 0.25 + 0 = 1.75, of which 0.25 is today's. The
  // earliest start, 50, comes from d, so a run without a valid price still sets since.
  add_run(data, {"a", 100, 1.5});
  add_run(data, {"b", 2000, 0.25});
  add_run(data, {"c", 2100, 0.0});
  add_run(data, {"d", 50, -0.5});
  add_run(data, {"e", 3000, std::nullopt, "running"});
  add_run(data, {"f", 3000, std::nullopt, "finished", "Log/Reports/x.md"});
  const UsageTotals u = usage_of_runs(data, 2000, std::nullopt);
  EXPECT_EQ(u.priced, 3u);
  EXPECT_EQ(u.priced_today, 2u);
  EXPECT_DOUBLE_EQ(u.total_usd, 1.75);
  EXPECT_DOUBLE_EQ(u.today_usd, 0.25);
  EXPECT_EQ(u.unpriced, 2u);  // the negative cost and the finished run without one
  EXPECT_EQ(u.running, 1u);
  EXPECT_EQ(u.since, 50);
  ASSERT_EQ(u.recent.size(), 6u);
  // Newest first; the tie at 3000 puts the greater id first.
  std::vector<std::string> order;
  for (const auto& r : u.recent) order.push_back(r.run_id);
  EXPECT_EQ(order, (std::vector<std::string>{"f", "e", "c", "b", "a", "d"}));
  EXPECT_TRUE(u.recent[0].report_turn);
  EXPECT_FALSE(u.recent[1].report_turn);
  EXPECT_TRUE(u.recent[1].running);
  EXPECT_FALSE(u.recent[1].finished_at);
  EXPECT_EQ(u.recent[2].cost_usd, 0.0);
  EXPECT_FALSE(u.recent[5].cost_usd) << "a negative cost is no price";
  EXPECT_EQ(u.recent[5].num_turns, 3u);
}

TEST(Usage, LimitCapsTheListNotTheTotals) {
  TempDir tmp;
  // There are 503 runs, three more than the list may hold at most. A limit of 0 means an empty
  // list, while no limit means 50.
  for (int i = 0; i < 503; ++i) add_run(tmp.path(), {fmt::format("r{:03}", i), i, 0.01});
  EXPECT_EQ(usage_of_runs(tmp.path(), 0, 0).recent.size(), 0u);
  EXPECT_EQ(usage_of_runs(tmp.path(), 0, 0).priced, 503u);
  EXPECT_EQ(usage_of_runs(tmp.path(), 0, std::nullopt).recent.size(), 50u);
  const UsageTotals most = usage_of_runs(tmp.path(), 0, 1000);
  EXPECT_EQ(most.recent.size(), 500u);
  EXPECT_EQ(most.recent.front().run_id, "r502");
}

TEST(Usage, ModelFromTheStreamsFirstFortyLines) {
  TempDir tmp;
  const fs::path data = tmp.path();
  auto lines = [](int before) {
    std::string s;
    for (int i = 0; i < before; ++i) s += (i % 2 ? "not json\n" : "{\"type\":\"system\",\"subtype\":\"hook\"}\n");
    return s + "{\"type\":\"system\",\"subtype\":\"init\",\"model\":\"viviro-opus-5-5\"}\n";
  };
  struct Case {
    std::string id;
    std::optional<std::string> stream;
    std::optional<std::string> model;
  };
  const Case cases[] = {
      {"first", lines(0), "viviro-opus-5-5"},
      {"line40", lines(39), "viviro-opus-5-5"},
      {"line41", lines(40), std::nullopt},
      {"no-model", std::string("{\"type\":\"system\",\"subtype\":\"init\",\"model\":7}\n"), std::nullopt},
      {"no-end", std::string("{\"type\":\"system\",\"subtype\":\"init\",\"model\":\"m\"}"), "m"},
      {"no-stream", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    add_run(data, {c.id, 0, std::nullopt, "finished", std::nullopt, c.stream});
    EXPECT_EQ(stream_model(data / "runs" / c.id / "stream.jsonl"), c.model) << c.id;
  }
}

TEST(Usage, PromptOnOneLineShortened) {
  std::string long_prompt;
  for (int i = 0; i < 12; ++i) long_prompt += "abcdefghi\n";  // 120 characters with line breaks
  // Line breaks become single spaces. The first ninety characters are nine words, each with its
  // space, and the last space is dropped before the ellipsis.
  const std::string shown = short_prompt(long_prompt);
  EXPECT_EQ(shown, "abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi…");
  EXPECT_EQ(short_prompt("  two \t words \n"), "two words");
  // Ninety characters stay whole; the count is of characters, not bytes.
  EXPECT_EQ(short_prompt(std::string(89, 'a') + "é"), std::string(89, 'a') + "é");
  EXPECT_EQ(short_prompt(std::string(90, 'a') + "é"), std::string(90, 'a') + "…");
}

TEST(Usage, CommandNeedsTheDataFolder) {
  test::IsolatedHome home;
  add_run(home.data, {"only", 5, 2.0});
  auto got = read_usage(ReadUsageArgs{0, std::nullopt});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->priced, 1u);
  ASSERT_EQ(got->recent.size(), 1u);
  // With neither variable set there is no data folder to find, and the command must fail instead
  // of reporting zeros.
  test::ScopedEnv no_home("HOME", std::nullopt);
  test::ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_FALSE(read_usage(ReadUsageArgs{0, std::nullopt}));
}

}  // namespace
}  // namespace tamlix::upkeep
