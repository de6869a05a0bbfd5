/*
 * Checks how a work row is built, written as JSON, ordered on the board and put into words. One
 * helper builds a row with start and end stamps; another sorts a list and gives back the task
 * names, so an expected order can be written as a short list of names. The last two tests change a
 * row's flags step by step to compare the phrase chosen, then check the duration and repo name
 * texts such phrases contain.
 */
#include "reports/work_row.hpp"

#include <gtest/gtest.h>

#include "core/state_words.hpp"
#include "core/text.hpp"

namespace tamlix::reports {
namespace {

// Both stamps stay plain text and are set afterwards, so a test can pass one that does not parse.
WorkRow row(std::string team, std::optional<std::string> project, std::string task, core::CardState state,
            std::optional<std::string> since = std::nullopt, std::optional<std::string> ended = std::nullopt) {
  WorkRow r = new_work_row(std::move(team), std::move(project), std::move(task), state);
  r.since = std::move(since);
  r.ended_at = std::move(ended);
  return r;
}

// The rows come in by value, so the sort in place works on this copy and the caller's list keeps
// its order.
std::vector<std::string> order(std::vector<WorkRow> rows) {
  sort_work_rows(rows);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.task);
  return names;
}

TEST(WorkRow, ANewRowCarriesOnlyItsFourFieldsAndWritesTheFixedKeys) {
  const WorkRow r = new_work_row("Web", std::nullopt, "build", core::CardState::waiting);
  // Fields without a value are still written as null here, while busy, batch and steps leave no
  // key at all until they are set.
  EXPECT_EQ(core::json::write_compact(r).value(),
            R"({"team":"Web","project":null,"task":"build","state":"waiting","since":null,"elapsed_secs":null,)"
            R"("heartbeat_age_secs":null,"progress":null,"paused_reason":null,"last_report":null,"ended_at":null,)"
            R"("pid":null,"died_reason":null,"died_how":null})");
  WorkRow more = r;
  more.busy = true;
  more.batch = BatchMark{"b1", 2, 3, true};
  more.steps = {RunStep{"pencil", "edited a file"}};
  const std::string text = core::json::write_compact(more).value();
  EXPECT_TRUE(text.ends_with(R"("died_how":null,"busy":true,"batch":{"key":"b1","n":2,"of":3,"now":true},)"
                             R"("steps":[{"icon":"pencil","words":"edited a file"}]})"))
      << text;
}

// The trimmed text has to be exactly BRIEF in capitals to become empty. Other text comes back as
// it was, outer spaces included.
TEST(WorkRow, TheBareWordBriefIsNoTask) {
  EXPECT_EQ(strip_brief_word("BRIEF"), "");
  EXPECT_EQ(strip_brief_word("  BRIEF \n"), "");
  EXPECT_EQ(strip_brief_word("BRIEF: build the page"), "BRIEF: build the page");
  EXPECT_EQ(strip_brief_word(" brief "), " brief ");
  EXPECT_EQ(strip_brief_word(" build "), " build ");
}

// A row without a project has no say: Web's rows hold none, site and site, which gives site. Ops
// names infra and cloud, so nothing is agreed. A team whose rows name none, or that has no rows,
// gives none as well.
TEST(WorkRow, TheTeamsProjectIsTheOneTheirRowsAgreeOn) {
  const std::vector<WorkRow> rows = {
      row("Web", std::nullopt, "a", core::CardState::working), row("Web", "site", "b", core::CardState::working),
      row("Web", "site", "c", core::CardState::done),          row("Ops", "infra", "d", core::CardState::working),
      row("Ops", "cloud", "e", core::CardState::working),      row("Qa", std::nullopt, "f", core::CardState::working)};
  EXPECT_EQ(team_project(rows, "Web"), std::optional<std::string>("site"));
  EXPECT_EQ(team_project(rows, "Ops"), std::nullopt);
  EXPECT_EQ(team_project(rows, "Qa"), std::nullopt);
  EXPECT_EQ(team_project(rows, "Nobody"), std::nullopt);
}

// The sort runs from the smallest time up, so live rows use their start as it is and ended rows
// use their end negated, which puts the newest end first. A missing or unreadable stamp gives a
// huge value that lands last: INT64_MAX for live rows, 2^62 for ended ones. Held counts as ended
// here, and checking as live.
TEST(WorkRow, SortTimes) {
  const std::string t = "2026-09-24T10:05:00Z";
  const std::int64_t at = *core::parse_utc_stamp(t);
  EXPECT_EQ(row_sort_time(row("W", {}, "", core::CardState::working, t)), at);
  EXPECT_EQ(row_sort_time(row("W", {}, "", core::CardState::working, "soon")), INT64_MAX);
  EXPECT_EQ(row_sort_time(row("W", {}, "", core::CardState::checking)), INT64_MAX);
  EXPECT_EQ(row_sort_time(row("W", {}, "", core::CardState::done, t, t)), -at);
  EXPECT_EQ(row_sort_time(row("W", {}, "", core::CardState::held, t, "late")), std::int64_t{1} << 62);
  EXPECT_EQ(row_sort_time(row("W", {}, "", core::CardState::died)), std::int64_t{1} << 62);
}

TEST(WorkRow, RowOrder) {
  const std::string early = "2026-09-24T09:00:00Z", late = "2026-09-24T10:00:00Z";
  // By state, with busy finishing rows among the working ones.
  WorkRow busy = row("W", {}, "busy finishing", core::CardState::finishing, early);
  // The busy flag lifts this finishing row to the rank of the working ones, where its 09:00 start
  // beats 10:00.
  busy.busy = true;
  // State rank comes before time: the waiting row started at 09:00, before the working one at
  // 10:00, yet is placed after it.
  EXPECT_EQ(order({row("W", {}, "done", core::CardState::done, {}, late), row("W", {}, "waiting", core::CardState::waiting, early),
                   row("W", {}, "working late", core::CardState::working, late), busy}),
            (std::vector<std::string>{"busy finishing", "working late", "waiting", "done"}));
  // Live rows oldest start first, unparsable last; ended rows newest end first, unparsable last.
  EXPECT_EQ(order({row("W", {}, "no start", core::CardState::working, "?"), row("W", {}, "late", core::CardState::working, late),
                   row("W", {}, "early", core::CardState::working, early)}),
            (std::vector<std::string>{"early", "late", "no start"}));
  EXPECT_EQ(order({row("W", {}, "no end", core::CardState::done), row("W", {}, "ended early", core::CardState::done, {}, early),
                   row("W", {}, "ended late", core::CardState::done, {}, late)}),
            (std::vector<std::string>{"ended late", "ended early", "no end"}));
  // Equal rank and time: team, then no project before a project, then project, then task.
  EXPECT_EQ(order({row("b", {}, "1", core::CardState::working, early), row("a", "z", "2", core::CardState::working, early),
                   row("a", "m", "3", core::CardState::working, early), row("a", {}, "5", core::CardState::working, early),
                   row("a", {}, "4", core::CardState::working, early)}),
            (std::vector<std::string>{"4", "5", "3", "2", "1"}));
  // Stable for rows equal in every key.
  EXPECT_EQ(order({row("a", {}, "same", core::CardState::died), row("a", {}, "same", core::CardState::died)}).size(), 2u);
}

// Rows moved into their places along long cycles keep all their fields.
TEST(WorkRow, ALargeShuffledBoardSortsWithEveryRowWhole) {
  constexpr int n = 60;
  std::vector<WorkRow> rows;
  for (int i = 0; i < n; ++i) {
    const int minute = (i * 7) % n;  // 7 and 60 share no factor: one permutation of every minute
    // The starts are a minute apart with no ties, so time alone decides and row m must end up at
    // index m. The input is mixed: i = 9 gives 63 % 60, minute 3. Sorting by task text would put
    // "10" before "2".
    WorkRow r = row("W", {}, std::to_string(minute), core::CardState::working, core::utc_stamp(1800000000 + minute * 60));
    r.note = "note " + std::to_string(minute);
    r.pid = static_cast<std::uint32_t>(1000 + minute);
    rows.push_back(std::move(r));
  }
  sort_work_rows(rows);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  for (int m = 0; m < n; ++m) {
    EXPECT_EQ(rows[m].task, std::to_string(m));
    EXPECT_EQ(rows[m].note, "note " + std::to_string(m));
    EXPECT_EQ(rows[m].pid, static_cast<std::uint32_t>(1000 + m));
  }
}

TEST(StateWords, EveryPhraseOfTheBoard) {
  const auto row = [](core::CardState state) { return new_work_row("Web", std::nullopt, "t", state); };
  struct Case {
    WorkRow row;
    std::optional<std::string> want;
  };
  // push_back copies r, so a case keeps the flags it had while r is changed further for the next
  // one.
  std::vector<Case> cases;
  cases.push_back({row(core::CardState::stalled), "stalled"});
  {
    WorkRow r = row(core::CardState::stalled);
    r.idle_secs = 3660;
    cases.push_back({r, "stalled for 1 h 1 min"});
  }
  {
    WorkRow r = row(core::CardState::waiting);
    r.waiting_on = "/src/site/";
    r.place_in_line = 2;
    r.slot_cap = 6;
    cases.push_back({r, "waiting on site, number 2 in line"});
    r.place_in_line.reset();
    r.behind_stalled = true;
    cases.push_back({r, "waiting on site, behind a stalled run"});
    r.waiting_on.reset();
    r.behind_stalled = false;
    cases.push_back({r, "waiting for a free run slot (6 running)"});
    // slot_cap is still 6 here, so this shows that a place in line wins over the free-slot phrase.
    r.place_in_line = 3;
    cases.push_back({r, "waiting to start, number 3 in line"});
  }
  cases.push_back({row(core::CardState::waiting), "waiting to start"});
  {
    WorkRow r = row(core::CardState::finishing);
    r.busy = true;
    r.agent_running = true;
    // With busy set and the agent running, ended_at picks the phrase: without it the row is off
    // the status board, with it the run has reported.
    cases.push_back({r, "working: its agent still running, off the status board"});
    r.ended_at = "2026-09-24T10:05:00Z";
    cases.push_back({r, "working: reported, its agent resumed to finish"});
    r.agent_running = false;
    r.holds_lock = true;
    cases.push_back({r, "working: landing its work, holding its repo"});
    r.holds_lock = false;
    cases.push_back({r, "working: landing its work"});
    r.busy = false;
    cases.push_back({r, "finished, wrapping up"});
    r.holds_lock = true;
    cases.push_back({r, "finished, wrapping up, still holding its repo"});
    r.ended_at.reset();
    cases.push_back({r, "off the status board, still holding its repo"});
    // holds_lock is still true, so a running agent is named ahead of a held repo.
    r.agent_running = true;
    cases.push_back({r, "off the status board, its agent still running"});
  }
  cases.push_back({row(core::CardState::merging), "finished, waiting to merge"});
  cases.push_back({row(core::CardState::held), "disk full - held, will run when there is room"});
  for (const core::CardState s : {core::CardState::working, core::CardState::paused, core::CardState::checking, core::CardState::died,
                            core::CardState::done, core::CardState::idle})
    cases.push_back({row(s), std::nullopt});
  for (const auto& c : cases) EXPECT_EQ(state_words(c.row), c.want) << static_cast<int>(c.row.state);
}

TEST(StateWords, DurationsAndRepoNames) {
  // Seconds are dropped, not rounded: 3599 is 59 min, and 7325 is two hours and 125 seconds, so 2
  // h 2 min. A negative span reads as under a minute.
  const std::pair<std::int64_t, const char*> durations[] = {
      {59, "under a minute"}, {-5, "under a minute"}, {60, "1 min"},       {3599, "59 min"},
      {3600, "1 h"},          {3660, "1 h 1 min"},    {7325, "2 h 2 min"},
  };
  for (const auto& [secs, want] : durations) EXPECT_EQ(core::human_duration(secs), want) << secs;
  EXPECT_EQ(core::repo_short_name("/home/o/site/"), "site");
  EXPECT_EQ(core::repo_short_name("site"), "site");
  EXPECT_EQ(core::repo_short_name("/"), "/");
}

}  // namespace
}  // namespace tamlix::reports
