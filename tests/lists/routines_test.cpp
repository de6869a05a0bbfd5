/*
 * Checks how the routines of ROUTINES.md are joined with their runs in QUEUE.md and QUEUE-DONE.md,
 * and with the costs written in reports, into one JSON payload per month. The early tests take the
 * steps one at a time: reading routine lines, placing a run in a month, finding a cost in text and
 * reading it from a report path. The later ones run the whole join on a temporary HQ. The last
 * lets the kit's own shell script queue the run, so the reader is held to the format the script
 * really writes.
 */
#include "lists/routines.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/script_run.hpp"
#include "support/kit_board.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

using core::json::Json;
using test::write_file;

TEST(RoutinesView, LinesOfRoutinesMd) {
  const auto lines = read_routine_lines(
      "# Routines\r\n"
      "- [ ] Morning news digest <!-- routine:news cap_usd:$$5 every:daily%2009:00 team:web -->\r\n"
      "- [x] Second news <!-- routine:news cap_usd:9 -->\n"
      "- [ ] Free <!-- routine:free cap_usd:0 -->\n"
      "- [ ] Minus <!-- routine:minus cap_usd:-3 state:paused -->\n"
      "- [ ] Words <!-- routine:words cap_usd:abc -->\n"
      "- [ ] Digest <!-- routine:brief kind:digest view:morning -->\n"
      "- [ ] not a routine <!-- team:web -->\n"
      "* [ ] no box <!-- routine:nobox -->\n");
  // Eight lines give five routines: the second "news" loses to the first, one line has no routine
  // key, and one starts with an asterisk.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].slug, "news");
  EXPECT_EQ(lines[0].text, "Morning news digest");
  EXPECT_TRUE(lines[0].capped);
  // The cap is written "$$5", so leading dollar signs are dropped before the number is read.
  EXPECT_EQ(lines[0].cap, 5);
  EXPECT_EQ(lines[0].every, "daily 09:00");
  EXPECT_EQ(lines[0].state, "active");
  // A cap of zero, a negative cap and a word all count as no cap; indexes 1 to 3 are free, minus
  // and words.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(lines[i].capped) << lines[i].slug;
  EXPECT_EQ(lines[2].state, "paused");
  EXPECT_EQ(lines[4].kind, "digest");
  EXPECT_EQ(lines[4].view, "morning");
  std::string many;
  for (int i = 0; i < 205; ++i) many += fmt::format("- [ ] r <!-- routine:r{} -->\n", i);
  // The reader stops at 200 routines, so 205 distinct slugs lose the last five.
  EXPECT_EQ(read_routine_lines(many).size(), 200u);
}

TEST(RoutinesView, MonthsAndCosts) {
  // Both the dashed and the compact stamp are understood. Half past eleven at night UTC on 31
  // December stays in December, whatever the local zone, and a missing or malformed stamp belongs
  // to no month.
  const std::tuple<const char*, std::optional<std::string>, bool> months[] = {
      {"2026-01", "2026-01-31T09:00:00Z", true}, {"2026-01", "20260131T090000Z", true},
      {"2026-01", "2025-12-31T23:30:00Z", false}, {"2026-01", std::nullopt, false}, {"2026-01", "2026-1", false},
  };
  for (const auto& [month, added, in] : months) EXPECT_EQ(run_in_month(month, added), in) << added.value_or("none");
  // The first cost line that reads as a number wins: "$1.2.3" is passed over for the "$2" after
  // it. Reading stops at a comma, so "$1,200.00" gives 1.0.
  const std::pair<const char*, std::optional<double>> costs[] = {
      {"x\nCost: $0.50\nCost: $1.20\n", 0.5}, {"Cost: $1.2.3\nCost: $2\n", 2.0}, {"Cost: $1,200.00", 1.0},
      {"no cost here", std::nullopt},        {"Cost: $\n", std::nullopt},
  };
  for (const auto& [text, cost] : costs) EXPECT_EQ(report_cost(text), cost) << text;
}

TEST(RoutinesView, ACostIsReadOnlyFromARealReportUnderLogReports) {
  test::TempDir tmp;
  const auto hq = tmp / "HQ";
  write_file(hq / "Log/Reports/a.md", "Cost: $1.25\n");
  // The files with a cost of 99 exist and can be read, so an empty answer for them comes from
  // where they lie and not from a missing file.
  write_file(tmp / "secret.md", "Cost: $99\n");
  write_file(hq / "secret.md", "Cost: $99\n");
  std::filesystem::create_symlink(tmp / "secret.md", hq / "Log/Reports/link.md");
  std::filesystem::create_directories(hq / "Log/Reports/sub");
  // Through this link, Log/Reports/out/secret.md looks like a path under the reports but leads out
  // of the HQ, so checking the text of the path would not be enough.
  std::filesystem::create_directory_symlink(tmp.path(), hq / "Log/Reports/out");
  // The cost line comes after 8000 other characters, so reading a short head of the report would
  // miss it.
  write_file(hq / "Log/Reports/sub/b.md", std::string(8000, 'x') + "\nCost: $0.75\n");
  // An absolute path gives no cost even when it names the same a.md that counts as a relative
  // path.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"Log/Reports/a.md", 1.25},
      {"Log/Reports/sub/b.md", 0.75},
      {"Log/Reports/../secret.md", std::nullopt},
      {(hq / "Log/Reports/a.md").string(), std::nullopt},
      {"Log/Reports/link.md", std::nullopt},
      {"Log/Reports/out/secret.md", std::nullopt},
      {"secret.md", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& [report, cost] : cases) EXPECT_EQ(run_cost(hq, report), cost) << report;
  EXPECT_FALSE(run_cost(hq, std::nullopt));
}

TEST(RoutinesView, TheCardOfTheMonth) {
  test::TempDir tmp;
  const auto hq = tmp / "HQ";
  std::filesystem::create_directories(hq);
  // An HQ with none of the files is an empty month, not an error.
  EXPECT_EQ(routines_payload(hq, "2026-01")->dump(), R"({"month":"2026-01","routines":[],"orphan_runs":[]})");
  write_file(hq / "ROUTINES.md",
             "- [ ] News <!-- routine:news cap_usd:2 every:daily team:web -->\n"
             "- [ ] Paused <!-- routine:quiet cap_usd:5 state:paused -->\n"
             "- [ ] Brief <!-- routine:brief kind:digest cap_usd:1 -->\n"
             "- [ ] Nocap <!-- routine:nocap state:paused -->\n"
             "- [ ] Fine <!-- routine:fine cap_usd:10 -->\n");
  write_file(hq / "Log/Reports/n1.md", "Cost: $1.5\n");
  write_file(hq / "Log/Reports/n2.md", "Cost: $0.5\n");
  // "gone" has two runs and "another" comes later in the file, which tests both the merging and
  // the sorting of orphans. The run without a stamp falls in no month, so it is not listed at all.
  write_file(hq / "QUEUE.md",
             "- [ ] News run <!-- routine:news added:2026-01-20T09:00:00Z status:queued -->\n"
             "- [ ] Lost <!-- routine:gone added:2026-01-02T09:00:00Z -->\n"
             "- [ ] Lost again <!-- routine:gone added:2026-01-03T09:00:00Z -->\n"
             "- [ ] Older <!-- routine:another added:2026-01-01T00:00:00Z -->\n"
             "- [ ] No stamp <!-- routine:nostamp -->\n");
  // The December run names the same report as the first one; counting it would raise the spending
  // from 2.0 to 3.5.
  write_file(hq / "QUEUE-DONE.md",
             "- [x] News <!-- routine:news added:2026-01-05T09:00:00Z status:done report:Log/Reports/n1.md -->\n"
             "- [x] News <!-- routine:news added:2026-01-10T09:00:00Z status:done report:Log/Reports/n2.md -->\n"
             "- [x] News <!-- routine:news added:2025-12-30T09:00:00Z status:done report:Log/Reports/n1.md -->\n"
             "- [x] Fine <!-- routine:fine added:2026-01-11T09:00:00Z status:done report:- -->\n");
  const auto payload = routines_payload(hq, "2026-01");
  ASSERT_TRUE(payload) << payload.error();
  const Json& r = (*payload)["routines"];
  ASSERT_EQ(r.size(), 5u);
  // Runs are listed newest first, with queued and done ones together. The spending is 1.5 + 0.5 =
  // 2.0, and reaching the cap of 2 exactly is already "at-cap". The queued run has no report, so
  // it adds to the unknown costs and not to the sum.
  EXPECT_EQ(r[0].dump(),
            R"({"slug":"news","text":"News","every":"daily","team":"web","cap_usd":2.0,"state":"active","kind":null,)"
            R"("spent_usd":2.0,"unknown_cost_runs":1,"verdict":"at-cap","runs":[)"
            R"({"added":"2026-01-20T09:00:00Z","status":"queued","report":null,"cost_usd":null},)"
            R"({"added":"2026-01-10T09:00:00Z","status":"done","report":"Log/Reports/n2.md","cost_usd":0.5},)"
            R"({"added":"2026-01-05T09:00:00Z","status":"done","report":"Log/Reports/n1.md","cost_usd":1.5}]})");
  // The nocap routine is paused too and still gets "no-cap", so a missing cap is judged before the
  // pause. The digest gets "app" although it has a cap.
  const std::pair<std::size_t, const char*> verdicts[] = {{1, "paused"}, {2, "app"}, {3, "no-cap"}, {4, "ok"}};
  for (const auto& [i, verdict] : verdicts) EXPECT_EQ(r[i]["verdict"], verdict) << r[i]["slug"];
  EXPECT_EQ(r[4]["unknown_cost_runs"], 1) << "a report of \"-\" has no known cost";
  EXPECT_EQ((*payload)["orphan_runs"].dump(), R"(["another","gone"])");
  EXPECT_EQ(routines_payload(tmp / "nowhere", "2026-01").error(),
            "HQ root is not a directory: " + (tmp / "nowhere").string());
}

TEST(RoutinesView, ARunTheKitQueuedIsShown) {
  test::TempDir tmp;
  const auto hq = tmp / "HQ";
  const auto scripts = hq / ".viviro" / "scripts";
  test::copy_kit_scripts(scripts);
  write_file(hq / "ROUTINES.md", "- [ ] Check the news <!-- routine:news cap_usd:3 every:daily team:web -->\n");
  write_file(hq / "QUEUE.md", "");
  // The time is fixed so that the queued run falls in the month asked for below, whatever the date
  // of the machine.
  const std::int64_t now = 1'767'348'000;  // 2026-01-02T10:00:00Z
  core::Command tick;
  tick.program = core::bash_path();
  tick.args = {(scripts / "routines.sh").string(), "tick"};
  tick.folder = hq;
  tick.env_set = {{"HQ_NOW", std::to_string(now)}, {"HQ_MIN_FREE_GB", "0"}};
  auto ran = core::run_script_with_timeout(tick, "routines.sh", 60);
  ASSERT_TRUE(ran) << ran.error();
  // Checked before the payload, so a script that queued nothing is told apart from a reader that
  // missed the row.
  ASSERT_NE(test::read_all(hq / "QUEUE.md").find("routine:news"), std::string::npos)
      << "the kit queued nothing: " << test::read_all(hq / "QUEUE.md") << ran->stdout << ran->stderr;
  const auto payload = routines_payload(hq, "2026-01");
  ASSERT_TRUE(payload) << payload.error();
  const Json& news = (*payload)["routines"][0];
  ASSERT_EQ(news["runs"].size(), 1u) << payload->dump();
  EXPECT_EQ(news["runs"][0]["status"], "queued");
  // A queued run has no known cost, so nothing counts against the cap of 3.
  EXPECT_EQ(news["verdict"], "ok");
  EXPECT_TRUE((*payload)["orphan_runs"].empty());
}

}  // namespace
}  // namespace tamlix::lists
