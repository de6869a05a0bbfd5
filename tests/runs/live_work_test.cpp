/*
 * Checks the board of live work in two halves: how it is gathered from an HQ folder and the run
 * records on disk, and how it becomes the JSON text that a caller polls for. The text tests build
 * a board by hand, change it step by step and hold titled_board_text against afresh, which titles
 * and writes a copy from nothing. Whatever is kept between calls must therefore never show in the
 * text. The last test covers the short answer for a caller that names the board it already holds.
 */
#include "runs/live_work.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/json.hpp"
#include "core/text.hpp"
#include "runs/work_titles.hpp"
#include "support/test_support.hpp"

namespace tamlix::runs {
namespace {

// The stamp differs from run to run, so the text is matched only up to the opening quote of
// checked_at and the stamp is parsed on its own. The maps and the list are written even when
// empty, while an unset disk_full leaves no key at all.
TEST(LiveWork, AnEmptyHqGivesEmptyListsAndNoDiskKey) {
  test::TempDir tmp;
  const reports::LiveWork work = live_work(tmp.path(), false);
  const std::string json = core::json::write_compact(work).value();
  EXPECT_TRUE(json.starts_with(R"({"teams":{},"projects":{},"rows":[],"checked_at":")")) << json;
  EXPECT_EQ(json.find("disk_full"), std::string::npos);
  EXPECT_TRUE(core::parse_utc_stamp(work.checked_at));
}

// With the flag true and no run on record, the team keyed by the folder name HQ is working on the
// basis of the turn, and no row is added. Once a live run is on record for the same folder, the
// basis becomes its pid and a row appears.
TEST(LiveWork, TheAssistantsTurnShowsOnTeamHqUnlessASessionAlreadyDoes) {
  test::IsolatedHome home;
  const std::filesystem::path hq = home.tmp / "HQ";
  std::filesystem::create_directories(hq);
  reports::LiveWork work = live_work(hq, true);
  ASSERT_EQ(work.teams.count("HQ"), 1u);
  EXPECT_TRUE(work.teams.at("HQ").working);
  EXPECT_EQ(work.teams.at("HQ").basis, reports::Basis::turn);
  EXPECT_EQ(work.teams.at("HQ").state, core::CardState::working);
  EXPECT_TRUE(work.rows.empty());

  // One of the program's own background runs in this HQ, its process alive
  // (this one), names the team's work by its pid.
  test::write_file(home.data / "drain" / "r1" / "meta.json",
                   core::json::dump_compact(core::json::Json{{"id", "r1"},
                                                             {"pid", ::getpid()},
                                                             {"started", core::unix_now_secs() - 5},
                                                             {"hq_root", hq.string()},
                                                             {"text", "answer"},
                                                             {"model", "viviro"}}));
  // The flag is still true, so the move from turn to pid comes from the record alone: a live
  // process outranks the turn.
  work = live_work(hq, true);
  EXPECT_EQ(work.teams.at("HQ").basis, reports::Basis::pid);
  EXPECT_EQ(work.teams.at("HQ").task, "answer");
  const std::string json = core::json::write_compact(work).value();
  // The first fourteen keys of a row are always written; flags only when true.
  EXPECT_NE(json.find(R"("rows":[{"team":"HQ","project":null,"task":"answer","state":"working","since":")"),
            std::string::npos)
      << json;
  // The closing brace straight after died_how shows that no flag was written behind the fixed
  // keys.
  EXPECT_NE(json.find(R"("died_reason":null,"died_how":null})"), std::string::npos) << json;
  EXPECT_EQ(json.find("busy"), std::string::npos);
}

// Project and start stamp are fixed, so a row's text depends on the arguments alone. Passing
// nullopt for secs leaves the row without elapsed seconds.
reports::WorkRow board_row(std::string team, std::string task, core::CardState state, std::optional<std::uint64_t> secs) {
  reports::WorkRow row = reports::new_work_row(std::move(team), "shop", std::move(task), state);
  row.since = "2026-12-01T09:00:00Z";
  row.elapsed_secs = secs;
  return row;
}

// The board as written afresh, every row titled: what each answer must be.
std::string afresh(reports::LiveWork work, const std::filesystem::path& data) {
  // The board came in by value, so the titles land in this copy and the caller's rows stay as they
  // were for the next poll.
  work_titles_for_runs(data, work.rows);
  return core::json::write_compact(work).value();
}

// The polls share one board and run in order, so each change lands on what the one before it left.
// Moving an entry changes what the later ones test.
TEST(LiveWorkText, EveryAnswerIsTheBoardWrittenAfresh) {
  record_demo_copy(true);  // no titling thread
  test::TempDir data, other;
  reports::LiveWork work;
  work.teams["web"].working = true;
  work.checked_at = "2026-12-01T10:00:00Z";
  work.rows.push_back(board_row("web", "Fix the \"login\" form", core::CardState::working, 60));
  work.rows.back().progress = reports::Progress{2, 5, "halfway", "2026-12-01T09:30:00Z"};
  work.rows.push_back(board_row("api", "Make the export", core::CardState::checking, std::nullopt));
  work.rows.back().note = "the queue says dispatched, but no run of it is alive";
  // Three spaces make a task with no words in it; a later poll gives this row a title of its own.
  work.rows.push_back(board_row("api", "   ", core::CardState::waiting, 5));
  work.rows.push_back(board_row("web", "Write the mail", core::CardState::done, 1));
  work.rows.back().batch = reports::BatchMark{"b1", 1, 2, true};
  work.rows.back().steps = {{"pencil", "Edited a file"}};

  // Copied before the polls start, so that the last of them can bring the same rows back after
  // they were cleared.
  const std::vector<reports::WorkRow> first_rows = work.rows;
  struct Poll {
    const char* what;
    std::function<void(reports::LiveWork&)> change;
  } polls[] = {
      {"the first", [](reports::LiveWork&) {}},
      {"the clock moved on", [](reports::LiveWork& w) {
         // A row without seconds gets a number here too: 60 becomes 12405 and the empty one
         // becomes 12345, so both the length and the kind of the value change in the text.
         for (auto& r : w.rows) r.elapsed_secs = r.elapsed_secs.value_or(0) + 12345;
         w.checked_at = "2026-12-01T10:00:05Z";
       }},
      {"the seconds gone again", [](reports::LiveWork& w) { w.rows[1].elapsed_secs.reset(); }},
      {"a field of a row changed", [](reports::LiveWork& w) { w.rows[0].progress->done = 3; }},
      {"a step added", [](reports::LiveWork& w) { w.rows[3].steps.push_back({"check", "Ran the tests"}); }},
      {"a title on a row with no task", [](reports::LiveWork& w) { w.rows[2].title = "Waiting for a slot"; }},
      {"a row on top and one gone", [](reports::LiveWork& w) {
         // Index 2 is counted after the insertion, so the row that goes is the old second one,
         // "Make the export". The row count stays at four while the rows shift.
         w.rows.insert(w.rows.begin(), board_row("ops", "Renew the certificate", core::CardState::working, 3));
         w.rows.erase(w.rows.begin() + 2);
       }},
      {"a row twice", [](reports::LiveWork& w) { w.rows.push_back(w.rows.front()); }},
      {"the rows in another order", [](reports::LiveWork& w) { std::reverse(w.rows.begin(), w.rows.end()); }},
      {"no rows", [](reports::LiveWork& w) { w.rows.clear(); }},
      {"rows again", [&](reports::LiveWork& w) { w.rows = first_rows; }},
  };
  for (const Poll& poll : polls) {
    SCOPED_TRACE(poll.what);
    poll.change(work);
    EXPECT_EQ(titled_board_text(work, data.path()).value().text, afresh(work, data.path()));
  }

  // Titles kept in another data folder: its titles, not the last answer's.
  test::write_file(other / "work-titles.json",
                   R"({"titles":{")" + title_key("Make the export") +
                       R"(":{"title":"Export to CSV","kind":"Data","by":"model","at":5}}})");
  // The last poll put the first rows back, so "Make the export" is on the board again and its key
  // finds the title in the other folder.
  const std::string text = titled_board_text(work, other.path()).value().text;
  EXPECT_EQ(text, afresh(work, other.path()));
  EXPECT_NE(text.find(R"("title":"Export to CSV")"), std::string::npos) << text;
  record_demo_copy(false);
}

// The board's name from a named answer, and that answer without it.
std::pair<std::string, std::string> named(std::string text) {
  // The searched piece is 10 characters long, so the name starts at at + 10 and ends before the
  // closing quote and brace. For {"rows":[],"board":"b1"} at is 10 and the size 24: the name is
  // the 2 characters from 20, and erasing 13 characters from 10 leaves {"rows":[]}.
  const std::size_t at = text.rfind(R"(,"board":")");
  if (at == std::string::npos || !text.ends_with("\"}")) return {"", text};
  std::string name = text.substr(at + 10, text.size() - 2 - (at + 10));
  text.erase(at, text.size() - 1 - at);
  return {name, text};
}

TEST(LiveWorkText, ACallerHoldingTheBoardGetsOnlyItsClockUntilTheBoardChanges) {
  record_demo_copy(true);  // no titling thread
  test::TempDir data;
  reports::LiveWork work;
  work.teams["web"].working = true;
  work.checked_at = "2026-12-01T10:00:00Z";
  work.rows.push_back(board_row("web", "Fix the login form", core::CardState::working, 60));
  work.rows.push_back(board_row("api", "Make the export", core::CardState::checking, std::nullopt));
  work.rows.push_back(board_row("web", "Write the mail", core::CardState::waiting, 5));

  // Reads the board by reference, so each call asks about its state at that moment. The answer is
  // always requested with a name; known is the name the caller claims to hold.
  const auto ask = [&](std::optional<std::string> known) {
    return titled_board_text(work, data.path(), {.named = true, .known = std::move(known)}).value().text;
  };
  auto [name, text] = named(ask(std::nullopt));
  ASSERT_FALSE(name.empty()) << text;
  EXPECT_EQ(text, afresh(work, data.path()));

  // Rows without seconds keep none. The stamp is the same on each call, so from the second call on
  // only the seconds move.
  const auto clock_moves = [&] {
    for (auto& r : work.rows)
      if (r.elapsed_secs) *r.elapsed_secs += 5;
    work.checked_at = "2026-12-01T10:00:05Z";
  };
  clock_moves();
  // The seconds come in row order, one entry per row: 60 is now 65, the row without seconds holds
  // its place as null, and 5 is now 10.
  EXPECT_EQ(ask(name), R"({"same_board":")" + name + R"(","checked_at":"2026-12-01T10:00:05Z","elapsed":[65,null,10]})");
  // Unasked, or asked by another name, the whole board comes, by the same name.
  EXPECT_EQ(named(ask(std::nullopt)).first, name);
  EXPECT_EQ(named(ask("b0")), std::pair(name, afresh(work, data.path())));

  struct Change {
    const char* what;
    std::function<void(reports::LiveWork&)> change;
  } changes[] = {
      {"a field of a row", [](reports::LiveWork& w) { w.rows[1].note = "its report landed"; }},
      {"a row more", [](reports::LiveWork& w) { w.rows.push_back(board_row("ops", "Renew", core::CardState::working, 1)); }},
      {"a row fewer", [](reports::LiveWork& w) { w.rows.pop_back(); }},
      {"the rows in another order", [](reports::LiveWork& w) { std::swap(w.rows[0], w.rows[1]); }},
      {"a team no longer working", [](reports::LiveWork& w) { w.teams["web"].working = false; }},
      {"the disk full", [](reports::LiveWork& w) { w.disk_full = reports::DiskFull{}; }},
  };
  // The changes pile up, and each new name is compared with the one just before it. "A row fewer"
  // takes off the row that "a row more" added, and must still change the name.
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.change(work);
    clock_moves();
    auto [next, whole] = named(ask(name));
    EXPECT_NE(next, name);
    EXPECT_EQ(whole, afresh(work, data.path()));
    // The new name holds while the board stays.
    clock_moves();
    // Only the start is compared, since the list of seconds behind it differs from change to
    // change.
    EXPECT_TRUE(ask(next).starts_with(R"({"same_board":")" + next + "\"")) << ask(next);
    name = next;
  }
  record_demo_copy(false);
}

}  // namespace
}  // namespace tamlix::runs
