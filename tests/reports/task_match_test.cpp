#include "reports/task_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "reports/dispatch_runs.hpp"
#include "tests/reports/same_task.hpp"
#include "reports/runs_off_board.hpp"
#include "core/text.hpp"

namespace tamlix::reports {
namespace {

// Texts that sit on every edge of same_task_text: keys of 11, 12, 19, 20, 23,
// 24 and more letters; one key the start of another; one held inside another
// at many places; keys longer than 80 that agree on their first 80 only; the
// same words in other cases and punctuation.
std::vector<std::string> edge_texts() {
  const std::string letters =
      "themonthlyinvoicesforthegardenshopgooutlatebecausethemailerstallsonlargeattachmentsandretriesforeverwhile"
      "nobodywatchesthequeueatnightsoweshouldcapitandalertsomeone";
  std::vector<std::string> out;
  for (const std::size_t from : {0, 1, 5, 13, 30, 61})
    for (const std::size_t len : {11, 12, 15, 19, 20, 21, 23, 24, 25, 40, 79, 80, 81, 120})
      if (from + len <= letters.size()) out.push_back(letters.substr(from, len));
  out.push_back(letters.substr(0, 80) + "butnottherest");
  out.push_back(letters.substr(0, 80) + "andsomethingelse entirely");
  out.push_back("The monthly invoices, for the GARDEN shop: go out late!");
  out.push_back("the monthly invoices for the garden shop go out late because");
  out.push_back("fix the login button on the site");
  out.push_back("Fix the login-button on the site!");
  out.push_back("fix the login button");
  out.push_back("fix the login button on the site and the footer too");
  out.push_back("abcdefghijkl");
  out.push_back("abcdefghijklm");
  out.push_back("");
  out.push_back("BRIEF");
  return out;
}

std::vector<std::size_t> brute_force(const std::vector<std::string>& held, std::size_t count, const std::string& text) {
  std::vector<std::size_t> out;
  for (std::size_t n = 0; n < count; ++n)
    if (same_task_text(text, held[n])) out.push_back(n);
  return out;
}

TEST(TaskTextIndex, FindsExactlyWhatComparingWithEachFinds) {
  const std::vector<std::string> texts = edge_texts();
  const std::size_t n = texts.size();
  // same[i][j]: same_task_text(texts[i], texts[j]), asked once.
  std::vector<std::vector<bool>> same(n, std::vector<bool>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) same[i][j] = same_task_text(texts[i], texts[j]);
  TaskTextIndex index;
  // Asked before and after each text is held, both ways round, as the work
  // board asks while it adds rows.
  for (std::size_t held = 0; held <= n; ++held) {
    for (std::size_t i = 0; i < n; ++i) {
      const TaskKeyPieces key = task_key_pieces(task_text_key(texts[i]));
      for (const bool held_first : {false, true}) {
        std::vector<std::size_t> want;
        for (std::size_t j = 0; j < held; ++j)
          if (held_first ? same[j][i] : same[i][j]) want.push_back(j);
        EXPECT_EQ(index.matching(key, held_first), want) << texts[i] << " held " << held << " first " << held_first;
        EXPECT_EQ(index.any_matching(key, held_first), !want.empty()) << texts[i];
      }
    }
    if (held < n) {
      EXPECT_EQ(index.add(texts[held]), held);
    }
  }
  EXPECT_EQ(index.size(), n);
  EXPECT_EQ(index.matching(texts[0]), index.matching(task_key_pieces(task_text_key(texts[0]))));
}

TEST(TaskTextIndex, ManyTextsThatBeginAlikeStayApart) {
  // Rows that share their first words and differ later must neither match
  // nor hide each other.
  TaskTextIndex index;
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("make the landing page faster, request number " + std::to_string(i) + " of many");
  for (const auto& t : texts) {
    EXPECT_EQ(index.matching(t), brute_force(texts, index.size(), t)) << t;
    index.add(t);
  }
  EXPECT_EQ(index.matching(texts[7]), (std::vector<std::size_t>{7}));
}

// Whether the text names the work of one of the run's request texts or queue
// rows; a run without request texts is judged by its row.
bool row_matches_text(const LiveRun& run, std::string_view text) {
  const auto same = [&](const std::string& item) { return same_task_text(text, item); };
  if (std::any_of(run.texts.begin(), run.texts.end(), same) || std::any_of(run.rows.begin(), run.rows.end(), same))
    return true;
  return run.texts.empty() && same_task_text(text, run.row);
}

// Whether a report event answers the task, with its time and trimmed path:
// by the task's words, or by naming the row of a live run doing the task.
std::optional<std::pair<std::optional<std::int64_t>, std::string>> report_event_for_task(
    std::string_view task, const std::vector<LiveRun>& runs, const core::StatusEvent& event) {
  const std::string given = event.report.value_or("");
  const std::string_view report = core::trim_text(given);
  if (report.empty()) return std::nullopt;
  const std::string text = event.text.value_or("");
  const bool ties = same_task_text(task, text) || std::any_of(runs.begin(), runs.end(), [&](const LiveRun& run) {
                      return run.row == text && row_matches_text(run, task);
                    });
  if (!ties) return std::nullopt;
  return std::pair{core::parse_utc_stamp(event.ts), std::string(report)};
}

// The work board's checking rows as made by comparing every queue row with
// every row before it, the way it was done before the index.
std::vector<WorkRow> checking_rows_one_by_one(std::vector<WorkRow> rows, const std::vector<DispatchedRow>& dispatched,
                                              const OffBoardInputs& in, const StatusFile& board) {
  const auto landed = [&](const std::string& text, const std::optional<std::string>& since) {
    const std::optional<std::int64_t> from = since ? core::parse_utc_stamp(*since) : std::nullopt;
    std::optional<std::string> best;
    std::int64_t best_at = 0;
    for (const auto& e : board.events) {
      if (e.event != "report") continue;
      auto tied = report_event_for_task(text, in.runs, e);
      if (!tied || !tied->first || (from && *tied->first < *from)) continue;
      if (!best || *tied->first >= best_at) best = tied->second, best_at = *tied->first;
    }
    return best;
  };
  const auto accounts = [&](const WorkRow& row, const std::string& text) {
    if (row.pid)
      for (const auto& run : in.runs)
        if (run.pid == *row.pid && row_matches_text(run, text)) return true;
    if (same_task_text(text, row.task)) return true;
    return std::any_of(in.runs.begin(), in.runs.end(), [&](const LiveRun& run) {
      return row_matches_text(run, text) && strip_brief_word(run_title(run)) == row.task;
    });
  };
  std::vector<WorkRow> made;
  for (const auto& q : dispatched) {
    if (std::any_of(rows.begin(), rows.end(), [&](const WorkRow& r) { return accounts(r, q.text); })) continue;
    WorkRow row = new_work_row(q.team.value_or(""), q.project, q.text, core::CardState::checking);
    const auto run = std::find_if(in.runs.begin(), in.runs.end(), [&](const LiveRun& r) { return row_matches_text(r, q.text); });
    if (run != in.runs.end()) row.pid = run->pid;
    row.last_report = landed(q.text, q.added);
    rows.push_back(row);
    made.push_back(row);
  }
  return made;
}

TEST(AddUnstarted, CheckingRowsAreTheOnesComparingEachRowGives) {
  const std::int64_t now = 1790000000;
  StatusFile board;
  const std::vector<std::string> texts = edge_texts();
  // Report events for some of the texts and for a run's row, at several times.
  for (std::size_t i = 0; i < texts.size(); i += 3) {
    core::StatusEvent e;
    e.team = "Web";
    e.event = "report";
    e.text = texts[i];
    e.report = "Log/Reports/r" + std::to_string(i) + ".md";
    e.ts = core::utc_stamp(now - 600 + static_cast<std::int64_t>(i % 7) * 60);
    board.events.push_back(e);
  }
  core::StatusEvent by_row;
  by_row.team = "Api";
  by_row.event = "report";
  by_row.text = "the queue row of the batch";
  by_row.report = "Log/Reports/batch.md";
  by_row.ts = core::utc_stamp(now - 30);
  board.events.push_back(by_row);

  OffBoardInputs in;
  // Processes that do not exist: they wait, and their rows stand for texts.
  in.runs = {
      LiveRun{.started = now - 30, .row = "the queue row of the batch", .texts = {texts[9], texts[40]}, .rows = {}, .request = std::nullopt, .team = "Api", .pid = 4'000'001},
      LiveRun{.started = now - 20, .row = texts[3], .texts = {}, .rows = {texts[17]}, .request = std::nullopt, .team = "Web", .pid = 4'000'002},
  };
  // Every text twice, in two orders, some with a time.
  std::vector<DispatchedRow> dispatched;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const std::size_t i = pass ? texts.size() - 1 - k : k;
      DispatchedRow q{texts[i], "Web", std::nullopt, std::nullopt};
      if (i % 2) q.added = core::utc_stamp(now - 900 + static_cast<std::int64_t>(i) * 10);
      dispatched.push_back(q);
    }

  LiveWork before;
  add_unstarted(before, board, in, "/nonexistent", now);
  const std::vector<WorkRow> want = checking_rows_one_by_one(before.rows, dispatched, in, board);
  in.dispatched = dispatched_queue(dispatched);

  LiveWork work;
  add_unstarted(work, board, in, "/nonexistent", now);
  std::vector<WorkRow> got;
  for (const WorkRow& r : work.rows)
    if (r.state == core::CardState::checking) got.push_back(r);
  ASSERT_GT(want.size(), 10u);
  ASSERT_LT(want.size(), dispatched.size());
  const auto order = [](const WorkRow& a, const WorkRow& b) { return a.task < b.task; };
  std::vector<WorkRow> sorted_want = want;
  std::stable_sort(sorted_want.begin(), sorted_want.end(), order);
  std::stable_sort(got.begin(), got.end(), order);
  ASSERT_EQ(got.size(), sorted_want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].task, sorted_want[i].task);
    EXPECT_EQ(got[i].pid, sorted_want[i].pid) << got[i].task;
    EXPECT_EQ(got[i].last_report, sorted_want[i].last_report) << got[i].task;
  }
}

// A queue read after an edit, lent the read before it, names the same
// earlier rows as one read afresh: whatever the edit did and wherever.
TEST(DispatchedQueue, AReadLentTheLastOneMatchesAFreshRead) {
  const std::vector<std::string> texts = edge_texts();
  std::vector<DispatchedRow> was;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& t : texts) was.push_back({t, "Web", std::nullopt, std::nullopt});
  const std::size_t mid = was.size() / 2;
  const auto edited = [&](auto edit) {
    std::vector<DispatchedRow> rows = was;
    edit(rows);
    return rows;
  };
  const DispatchedRow other{"fix the login button on the site and the header", "Api", std::nullopt, std::nullopt};
  const std::vector<std::pair<std::string, std::vector<DispatchedRow>>> cases = {
      {"unchanged", was},
      {"a row in the middle edited", edited([&](auto& r) { r[mid].text = other.text; })},
      {"a row in the middle removed", edited([&](auto& r) { r.erase(r.begin() + static_cast<std::ptrdiff_t>(mid)); })},
      {"the first row removed", edited([&](auto& r) { r.erase(r.begin()); })},
      {"rows appended", edited([&](auto& r) { r.push_back(other); r.push_back(was[3]); })},
      {"the last row removed", edited([&](auto& r) { r.pop_back(); })},
      {"a row put in front", edited([&](auto& r) { r.insert(r.begin(), other); })},
      {"two rows swapped", edited([&](auto& r) { std::swap(r[4], r[mid + 7]); })},
      {"a row's team changed", edited([&](auto& r) { r[mid].team = "Api"; })},
      {"every row replaced", edited([&](auto& r) { std::reverse(r.begin(), r.end()); })},
      {"no rows left", {}},
  };
  const std::shared_ptr<const DispatchedQueue> before = dispatched_queue(was);
  for (const auto& [name, rows] : cases) {
    const auto lent = dispatched_queue(rows, before);
    const auto fresh = dispatched_queue(rows);
    ASSERT_EQ(lent->rows.size(), rows.size()) << name;
    EXPECT_EQ(lent->earlier, fresh->earlier) << name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(lent->rows[i].text, rows[i].text) << name << " row " << i;
      EXPECT_EQ(lent->rows[i].team, rows[i].team) << name << " row " << i;
      EXPECT_EQ(lent->keys[i].key, fresh->keys[i].key) << name << " row " << i;
    }
  }
  // The edge texts name one another: what is compared is not empty.
  const auto fresh = dispatched_queue(was);
  EXPECT_TRUE(std::any_of(fresh->earlier.begin() + static_cast<std::ptrdiff_t>(texts.size()), fresh->earlier.end(),
                          [](const auto& e) { return e.size() > 1; }));
}

}  // namespace
}  // namespace tamlix::reports
