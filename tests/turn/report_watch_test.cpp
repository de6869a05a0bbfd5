/*
 * Drives the report watcher one pass at a time over temporary folders. The time is handed in, so
 * settling, the half-hour rule and the hourly cap need no waiting. The fixture's hooks stand in
 * for the turn engine: decide notes what it was asked and answers from facts, and start_chain
 * keeps the final decision in handed. Other results are read from transcript.jsonl and
 * announced-reports.json. The first pass of a watcher's life takes in the reports already there,
 * so tests call pass() once before they write new ones.
 */
#include "turn/report_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "lists/transcript.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"
#include "turn/finish_batch.hpp"
#include "turn/report_decision.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using reports::ChainDecision;
using reports::SkipReason;

// One call of start_chain, kept by value so that a test can look at it after the pass.
struct Handed {
  std::string report_path;
  std::uint32_t depth = 0;
  ChainDecision decision;
  bool pop = false;
};

// Holds one watcher's life: its folders, its hooks and its state between passes. Tests may change
// hooks and facts between passes, and replace state to act out a restart.
class ReportWatch : public ::testing::Test {
 protected:
  // Declared first because the paths and environment values below are made from it. hq and
  // reports_dir are plain members, so a test can move to another HQ.
  test::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path home = tmp / "home";
  fs::path hq = tmp / "hq";
  fs::path reports_dir = hq / "Log" / "Reports";
  test::ScopedEnv home_env{"HOME", (tmp / "home").string()};
  test::ScopedEnv xdg_env{"XDG_DATA_HOME", (tmp / "xdg").string()};
  // The fixture writes no file at this path, which keeps a policy file on the machine out of the
  // tests.
  test::ScopedEnv policy_env{"TAMLIX_POLICY_FILE", (tmp / "no-policy.json").string()};
  // Read once per test. File ages and pass times both count from this value, so a slow machine
  // does not shift them against each other.
  std::int64_t now = core::unix_now_secs();

  // What the turn engine was asked, and what it answers.
  std::vector<std::pair<std::string, std::uint32_t>> asked;
  std::vector<Handed> handed;
  ReportTurnFacts facts;
  WatchHooks hooks;
  WatchState state;

  // The settings are saved before the watcher's life begins, so the first pass already finds the
  // temporary HQ.
  void SetUp() override {
    fs::create_directories(reports_dir);
    fs::create_directories(home);
    settings(false);
    // Uses the real rules on made-up facts. The depth comes from the call and not from facts, so
    // the depth the watcher worked out has its effect on the answer.
    hooks.decide = [this](const fs::path&, const std::string& path, std::uint32_t depth) {
      asked.emplace_back(path, depth);
      ReportTurnFacts f = facts;
      f.depth = depth;
      return decide_from_facts(f);
    };
    // Records the decision and starts nothing, so a decision to start a turn has no further effect
    // in these tests.
    hooks.start_chain = [this](const reports::ReportTurnRequest& r, const reports::LandedReport&, bool pop,
                               const ChainDecision& d) { handed.push_back({r.report_path, r.chain_depth, d, pop}); };
    hooks.main_window = [] { return std::optional<core::MainWindowReading>(); };
    // Waiting finishes are kept outside the fixture, so those of an earlier test have to go before
    // this watcher starts.
    forget_pending_finishes();
    state = start_watch_life(data);
  }
  void TearDown() override { forget_pending_finishes(); }

  // Loads, changes and saves again, so that settings this test does not care about keep their
  // values. The ASSERT here ends this function and not the caller.
  void settings(bool batch) {
    core::Settings s = core::load_settings(data, home);
    s.hq_root = hq.string();
    s.finished_batch = batch;
    ASSERT_TRUE(core::save_settings(data, s));
  }

  // The head goes between the title and the Brief, the place where Request: and Chain-Depth: lines
  // count.
  static std::string report_text(const std::string& reply, const std::string& head = "") {
    return "# web team — 2026-10-31 14:05\n\n" + head + "## Brief\n\nFix the login.\n\n## Reply\n\n" + reply + "\n";
  }
  // Sets the file's time to age seconds before now, and a negative age puts it in the future: -30
  // gives now + 30. The default of 10 is old enough to be announced on the next pass. An empty
  // folder means the Reports folder.
  fs::path write_report(const std::string& name, const std::string& text, std::int64_t age = 10,
                        const fs::path& folder = {}) {
    const fs::path p = (folder.empty() ? reports_dir : folder) / name;
    test::write_file(p, text);
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                               std::chrono::seconds(now - age))));
    return p;
  }
  std::vector<std::string> pass(std::int64_t at) { return report_watch_pass(state, data, home, hooks, at); }
  std::vector<std::string> pass() { return pass(now); }
  // A transcript that can't be read counts as no lines, so tests may ask before the first line
  // exists.
  std::vector<core::Turn> lines() {
    auto read = lists::read_every_transcript_line(data / "transcript.jsonl");
    return read ? *read : std::vector<core::Turn>{};
  }
  std::vector<std::string> announced_file() {
    auto doc = nlohmann::json::parse(test::read_all(data / "announced-reports.json"));
    return doc["announced"].get<std::vector<std::string>>();
  }
};

// The young file is 1 second old at now, which is too fresh, and 2 seconds old at now + 1, when it
// is announced. The one dated now + 30 is still in the future at now + 29 and is 2 seconds old at
// now + 32.
TEST_F(ReportWatch, ReportsPresentAtStartAreReadAndNewOnesWaitToSettle) {
  write_report("20261031-1400-web-old.md", report_text("Done: old."));
  EXPECT_TRUE(pass().empty());  // primes
  const fs::path young = write_report("20261031-1405-web-young.md", report_text("Done: young."), 1);
  const fs::path future = write_report("20261031-1406-web-future.md", report_text("Done: later."), -30);
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(pass(now + 1), std::vector<std::string>{young.string()});
  EXPECT_TRUE(pass(now + 29).empty());
  EXPECT_EQ(pass(now + 32), std::vector<std::string>{future.string()});
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[0].report_path, young.string());
  EXPECT_EQ(announced_file(), (std::vector<std::string>{young.string(), future.string()}));
}

// The second report is written first, yet the pass returns them by file name. A report still named
// .landing and one in the relay folder are not announced at all.
TEST_F(ReportWatch, FileNameOrderForeignNamesRelayAndLandingFiles) {
  pass();
  const fs::path b = write_report("20261031-1410-web-second.md", report_text("Done: b."));
  const fs::path a = write_report("20261031-1405-api-first.md", report_text("Done: a."));
  write_report("notes.md", report_text("Done: notes."));
  write_report("20261031-1415-web-landing.md.landing", report_text("Done: c."));
  write_report("20261031-1416-web-relayed.md", report_text("Done: r."), 10, reports_dir / "relay");
  EXPECT_EQ(pass(), (std::vector<std::string>{a.string(), b.string()}));
  // A name of another shape is marked as seen without being announced, so later passes leave it
  // alone.
  EXPECT_TRUE(state.seen.contains((reports_dir / "notes.md").string()));
  EXPECT_TRUE(pass().empty());
  // Renaming keeps the file's time, so the report is already old enough and goes out on the very
  // next pass.
  fs::rename(reports_dir / "20261031-1415-web-landing.md.landing", reports_dir / "20261031-1415-web-landing.md");
  EXPECT_EQ(pass(), std::vector<std::string>{(reports_dir / "20261031-1415-web-landing.md").string()});
  EXPECT_EQ(lines().size(), 3u);
}

// The three requests differ in quotes, spaces and capitals and still count as the same. The second
// comes after 20 minutes and is skipped. The third comes 51 minutes after the first and 31 after
// the second, so it starts a turn again.
TEST_F(ReportWatch, TheSameRequestWithinHalfAnHourIsQuiet) {
  pass();
  const std::string head = "Request: \"Fix   the LOGIN page\"\n\n";
  write_report("20261031-1400-web-one.md", report_text("Done: one.", head));
  pass();
  write_report("20261031-1420-web-two.md", report_text("Done: two.", "Request: fix the login page\n\n"));
  pass(now + 20 * 60);
  write_report("20261031-1451-web-three.md", report_text("Done: three.", head));
  pass(now + 51 * 60);
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(core::state_text(handed[0].decision), core::state_text(ChainDecision{}));
  EXPECT_EQ(handed[1].decision.kind, ChainDecision::Kind::skip);
  EXPECT_EQ(handed[1].decision.reason, SkipReason::same_request);
  EXPECT_EQ(handed[2].decision.kind, ChainDecision::Kind::start);
  const auto l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_TRUE(l[1].quiet);  // the skip for the same request keeps its line out of sight
}

// With batching on, a flat report waits for the batch and its line stays quiet. A report at depth
// 6 is not batched: it is skipped as too deep, and its line is shown because the owner has
// something to decide.
TEST_F(ReportWatch, TooDeepWinsOverBatchingAndSaysSo) {
  settings(true);
  pass();
  write_report("20261031-1400-web-deep.md", report_text("Done: deep.", "Chain-Depth: 6\n\n"));
  write_report("20261031-1401-web-flat.md", report_text("Done: flat."));
  pass();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].depth, 6u);
  EXPECT_EQ(handed[0].decision.reason, SkipReason::too_deep);
  EXPECT_EQ(handed[1].decision.reason, SkipReason::batched);
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_FALSE(l[0].quiet);
  EXPECT_NE(l[0].text.find("decision"), std::string::npos) << l[0].text;
  EXPECT_TRUE(l[1].quiet);
  const auto waiting = pending_finishes();
  ASSERT_EQ(waiting.size(), 1u);
  // The waiting entry holds the path relative to HQ, and its summary has lost the leading "Done:".
  EXPECT_EQ(waiting[0].report, "Log/Reports/20261031-1401-web-flat.md");
  EXPECT_EQ(waiting[0].team, "web");
  EXPECT_EQ(waiting[0].summary, "flat.");
  // The waiting batch survives a restart of the program.
  forget_pending_finishes();
  // Forgetting clears the memory alone. That the entry comes back shows it was also saved in the
  // data folder.
  restore_pending_finishes(data);
  ASSERT_EQ(pending_finishes().size(), 1u);
}

// The trailer marks a report as written by a run. Such a report normally states its depth, so once
// a chain is going a missing line is not read as 0.
TEST_F(ReportWatch, AMissingDepthDuringAChainCountsAsDeepAndTurnsAreCappedPerHour) {
  pass();
  const std::string trailer = "\n---\nSESSION_ID: s1\nREPORT: Log/Reports/x.md\nENGINE: viviro | MODEL: m\n";
  write_report("20261031-1300-web-plain.md", report_text("Done: plain." + trailer));
  pass();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].second, 0u);  // no chain yet: a plain report is taken at its word
  write_report("20261031-1301-web-stripped.md", report_text("Done: stripped." + trailer));
  write_report("20261031-1302-web-stated.md", report_text("Done: stated." + trailer, "Chain-Depth: 2\n\n"));
  pass();
  ASSERT_EQ(asked.size(), 3u);
  // Taking the highest depth is the cautious reading: a chain can't start over at 0 just because
  // the line was lost.
  EXPECT_EQ(asked[1].second, MAX_CHAIN_DEPTH);
  EXPECT_EQ(asked[2].second, 2u);

  // Past the hourly number of report turns, reports go to the owner instead.
  for (std::size_t n = 0; n < REPORT_TURNS_PER_HOUR; ++n)
    write_report(fmt::format("20261031-14{:02}-web-n{}.md", n, n),
                 report_text("Done: n.", fmt::format("Chain-Depth: 1\n\nRequest: task {}\n\n", n)));
  pass();
  // handed still holds the earlier reports of this test. Their turns use up part of the hour as
  // well, so the count has to cover them all.
  std::size_t turns = 0, capped = 0;
  for (const auto& h : handed) {
    if (h.decision.kind != ChainDecision::Kind::skip) ++turns;
    else if (h.decision.reason == SkipReason::too_deep) ++capped;
  }
  EXPECT_EQ(turns, REPORT_TURNS_PER_HOUR);
  EXPECT_GE(capped, 1u);
  // An hour on, turns start again.
  write_report("20261031-1600-web-later.md", report_text("Done: later.", "Chain-Depth: 1\n\n"));
  // One second past the hour, the earlier turns no longer count.
  pass(now + 3601);
  EXPECT_EQ(handed.back().decision.kind, ChainDecision::Kind::start);
}

// The list starts full with /old/0.md to /old/499.md. One new report makes 501, so /old/0.md falls
// out, /old/1.md becomes the first and the new path stands at the end.
TEST_F(ReportWatch, AnnouncedListKeepsTheNewest500) {
  nlohmann::ordered_json doc;
  doc["announced"] = nlohmann::ordered_json::array();
  for (int n = 0; n < 500; ++n) doc["announced"].push_back("/old/" + std::to_string(n) + ".md");
  test::write_file(data / "announced-reports.json", doc.dump(2));
  // The file was written after SetUp had started a watcher, so a new life has to begin for it to
  // be read.
  state = start_watch_life(data);
  pass();
  const fs::path p = write_report("20261031-1400-web-one.md", report_text("Done: one."));
  pass();
  const auto list = announced_file();
  ASSERT_EQ(list.size(), ANNOUNCED_KEEP);
  EXPECT_EQ(list.front(), "/old/1.md");
  EXPECT_EQ(list.back(), p.string());
  // The file keeps its layout with two spaces of indentation when it is written again.
  EXPECT_NE(test::read_all(data / "announced-reports.json").find("\n  \"announced\": [\n    \""), std::string::npos);
}

// The earlier line carries the report's path as its origin, and that is how the watcher knows it.
// The report is put on the announced list but not handed on, so no turn starts for it either.
TEST_F(ReportWatch, AReportAlreadyInTheTranscriptGetsNoSecondLineButCountsAsAnnounced) {
  pass();
  const fs::path p = write_report("20261031-1400-web-one.md", report_text("Done: one.\n\nNEEDS OWNER: Renew the domain"));
  lists::TurnLineInput earlier;
  earlier.role = "dovrin";
  earlier.text = "already told";
  earlier.origin = lists::LineOrigin::report(p.string());
  earlier.ts = now;
  ASSERT_TRUE(lists::append_transcript_turn(data / "transcript.jsonl", earlier));
  pass();
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ(announced_file(), std::vector<std::string>{p.string()});
}

TEST_F(ReportWatch, RestartAnnouncesNothingTwiceButCatchesUpOnReportsThatLandedWhileClosed) {
  pass();
  const fs::path first = write_report("20261031-1400-web-one.md", report_text("Done: one."));
  pass();
  ASSERT_EQ(lines().size(), 1u);
  // The program closes; meanwhile one report lands, and an older-named one
  // is copied in (it is history, not news).
  const fs::path late = write_report("20261031-1500-web-late.md", report_text("Done: late."));
  // Its name sorts before the report announced last, so it counts as history although the file
  // itself is new.
  write_report("20261031-1300-web-history.md", report_text("Done: history."));
  state = start_watch_life(data);
  // The first pass of the new life announces nothing, even for the late report. That one comes
  // with the second pass, when the announced list shows that it is news.
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(pass(), std::vector<std::string>{late.string()});
  EXPECT_TRUE(pass().empty());
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].report_path, first.string());
  EXPECT_EQ(l[1].report_path, late.string());
}

// Saving another HQ in the settings is enough for the running watcher. Its first pass there takes
// in what stands in the new folder, as at a start, and only reports written afterwards are
// announced.
TEST_F(ReportWatch, ChangingHqAnnouncesNothingThatAlreadyStandsThere) {
  pass();
  const fs::path other = tmp / "other";
  write_report("20261031-1400-web-there.md", report_text("Done: there."), 10, other / "Log" / "Reports");
  hq = other;
  reports_dir = other / "Log" / "Reports";
  settings(false);
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  const fs::path fresh = write_report("20261031-1401-web-fresh.md", report_text("Done: fresh."));
  EXPECT_EQ(pass(), std::vector<std::string>{fresh.string()});
}

// Of the three steps, the first is a question and makes no action item, and the third is already
// an open entry in ASKS.md. The second becomes the one item, and the 2 at the end of its id is its
// place in the whole list.
TEST_F(ReportWatch, PlainStepsBecomeActionItemsOnceAndQuestionsDoNot) {
  pass();
  const std::string reply =
      "Done: the site is up.\n\nNEEDS OWNER:\n- Should the banner stay?\n- Renew the domain at the registrar\n"
      "- Rotate the Stripe key\n";
  test::write_file(hq / "ASKS.md", "- [ ] Rotate the Stripe key <!-- id:q-1 state:open -->\n");
  const fs::path p = write_report("20261031-1400-web-site.md", report_text(reply));
  pass();
  const std::string todo = test::read_all(hq / "TODO.md");
  EXPECT_NE(todo.find("Renew the domain at the registrar"), std::string::npos) << todo;
  EXPECT_NE(todo.find("ask:d-20261031-1400-web-site-2"), std::string::npos) << todo;
  EXPECT_NE(todo.find("via:report"), std::string::npos) << todo;
  EXPECT_NE(todo.find("report:Log/Reports/20261031-1400-web-site.md"), std::string::npos) << todo;
  EXPECT_EQ(todo.find("banner"), std::string::npos);
  EXPECT_EQ(todo.find("Stripe"), std::string::npos);  // an open Decision already says it
  const auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  ASSERT_EQ(l[0].action_items.size(), 1u);
  // The same items again (another copy of the report) take the existing item.
  auto added = add_report_action_items(hq, p.string(), {{"d-20261031-1400-web-site-2", "Renew the domain"}}, now);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, l[0].action_items);
  EXPECT_EQ(test::read_all(hq / "TODO.md"), todo);
}

// The failing report comes first in name order, so the good one shows that the pass goes on after
// a failure.
TEST_F(ReportWatch, AFailureWithOneReportIsLoggedAndTheOthersGoOn) {
  pass();
  const fs::path bad = write_report("20261031-1400-web-bad.md", report_text("Done: bad."));
  const fs::path good = write_report("20261031-1401-web-good.md", report_text("Done: good."));
  // Copies the fixture's hook, since the new one calls it for the other paths. Calling
  // hooks.decide from inside itself would never end.
  auto decide = hooks.decide;
  hooks.decide = [&](const fs::path& h, const std::string& path, std::uint32_t depth) {
    if (path == bad.string()) throw std::runtime_error("boom");
    return decide(h, path, depth);
  };
  EXPECT_EQ(pass(), std::vector<std::string>{good.string()});
  EXPECT_EQ(lines().size(), 1u);
}

// The line is written before the report is marked as seen or handed on. When the write fails,
// neither has happened, so the next pass can start over and nothing is lost.
TEST_F(ReportWatch, AFailedAppendLeavesTheReportForTheNextPass) {
  pass();
  fs::create_directories(data / "transcript.jsonl");  // a folder where the file should be
  const fs::path p = write_report("20261031-1400-web-one.md", report_text("Done: one."));
  EXPECT_TRUE(pass().empty());
  EXPECT_FALSE(state.seen.contains(p.string()));
  EXPECT_TRUE(handed.empty());
  fs::remove_all(data / "transcript.jsonl");
  EXPECT_EQ(pass(), std::vector<std::string>{p.string()});
}

// One first life and three restarts make four. Each crash leaves a line, and the fourth says that
// it has stopped.
TEST_F(ReportWatch, TheSupervisorRestartsThreeTimesThenGivesUp) {
  int lives = 0;
  report_watch_supervisor(
      data, home, hooks,
      [&](const fs::path&, const fs::path&, const WatchHooks&) {
        ++lives;
        throw std::runtime_error("kaput");
      },
      std::chrono::milliseconds(1));
  EXPECT_EQ(lives, 4);
  const auto l = lines();
  ASSERT_EQ(l.size(), 4u);
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(l[n].text.starts_with("my report watcher crashed and i restarted it.")) << n;
  EXPECT_TRUE(l[3].text.starts_with("my report watcher keeps crashing, so i've stopped it."));
}

// A report pops the popup unless he sees her page: shown in the main window
// and that window on screen for him, whether or not it has the keyboard. The
// window is read as the watcher thread reads it, through the main thread.
TEST_F(ReportWatch, AReportPopsUnlessHerPageIsOnScreenFocusedOrNot) {
  facts.turns_off = true;  // announced, no turn of its own
  core::MainWindowReading seen;
  // The starting point is a window in full view that does not have the keyboard. Each case below
  // changes one thing, so a different result can be put down to that thing.
  seen.exists = seen.visible = seen.her_page_shown = true;
  seen.app_active = seen.on_active_space = seen.mostly_on_screen = seen.on_cursor_display = true;
  auto with = [&](auto change) {
    core::MainWindowReading r = seen;
    change(r);
    return r;
  };
  const struct {
    const char* what;
    core::MainWindowReading reading;
    bool pop;
  } cases[] = {
      {"her page, focused", with([](auto& r) { r.focused = true; }), false},
      {"her page, another program focused", seen, false},
      {"her page, this program not active", with([](auto& r) { r.app_active = false; }), false},
      {"her page, the pointer on another display", with([](auto& r) { r.on_cursor_display = false; }), false},
      {"another page of the window", with([](auto& r) { r.her_page_shown = false; }), true},
      {"minimized", with([](auto& r) { r.minimized = true; }), true},
      {"hidden", with([](auto& r) { r.visible = false; }), true},
      {"on another desktop", with([](auto& r) { r.on_active_space = false; }), true},
      {"mostly off the screens", with([](auto& r) { r.mostly_on_screen = false; }), true},
      {"no main window", core::MainWindowReading{}, true},
  };
  // Puts the program's own way of reading the window in place of the fixture's empty one, so the
  // reading goes through the window port set up for each case.
  hooks.main_window = default_watch_hooks(data).main_window;
  pass();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one case, and its reading is the one the pass gets.
    test::InlineWindow window([&](core::WindowPort& port) { port.read_main_window = [&] { return c.reading; }; });
    handed.clear();
    // The counter gives each report a new name, from 1400 to 1409, because a path that has been
    // seen is not announced again.
    write_report(fmt::format("20261031-14{:02}-web-case.md", n++), report_text("Done: it works."));
    pass();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].decision.reason, SkipReason::off);
    EXPECT_EQ(handed[0].pop, c.pop);
  }
}

// A line that can't be read as a number gives 0, while no line at all gives no value, and the
// watcher treats the two differently. Chain-Depth below the Brief is part of the text and does not
// count. A run's trailer needs both the rule of dashes and SESSION_ID, so either one alone is not
// enough.
TEST(ReportWatchText, DepthLinesAndRunTrailers) {
  EXPECT_EQ(stated_chain_depth("# r\n\nChain-Depth: 3\n\n## Brief\n"), 3u);
  EXPECT_EQ(stated_chain_depth("# r\n\nChain-Depth: x\n\n## Brief\n"), 0u);
  EXPECT_FALSE(stated_chain_depth("# r\n\n## Brief\n\nChain-Depth: 3\n"));
  EXPECT_TRUE(has_run_trailer("x\n\n---\nSESSION_ID: a\nREPORT: b\n"));
  EXPECT_FALSE(has_run_trailer("x\n\nSESSION_ID: a\n"));
  EXPECT_FALSE(has_run_trailer("x\n\n---\nSession: demo\n"));
}

}  // namespace
}  // namespace tamlix::turn
