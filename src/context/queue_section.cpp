/*
 * Fills the queue part of a turn's context: a line with the counts, the texts of the open rows,
 * and facts about runs, failures and the drain log. `queue_context` reads QUEUE.md for the first
 * two, then lets the helpers append to one shared list of facts, so the order of the calls is the
 * order the brain reads them in. The facts are added below the count line under a single
 * instruction, and without facts that instruction is left out too. The context comes in by value
 * and is returned changed.
 */
#include "context/queue_section.hpp"

#include <fmt/format.h>

#include "runs/drain_runs.hpp"
#include "context/local_time.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"
#include "lists/rows.hpp"

namespace tamlix::context {

namespace {

// Both windows are in seconds: 12 hours here and 48 hours for failed rows.
constexpr std::int64_t HAND_OVER_WINDOW = 43200;
constexpr std::int64_t FAILED_WINDOW = 172800;
constexpr std::size_t CLIP = 120;
constexpr std::size_t LOG_CLIP = 300;

// Two missing stamps count as equal, so a row without an added time can still be matched to the
// run that took it over.
bool same_added(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

void drainer_run(const std::vector<runs::DrainRun>& runs, const QueueSources& sources, std::vector<std::string>& facts) {
  for (const auto& [dir, run] : runs) {
    if (!runs::run_is_live(run)) continue;
    std::string taking;
    if (run.took_over_from)
      taking = fmt::format(", taking over after {}'s usage ran out", runs::engine_display_name(*run.took_over_from));
    facts.push_back(fmt::format(
        "Working now (Tamlix's drainer): a run is still working on \"{}\" (pid {}, since {}, on {}{}); the next row "
        "starts when it ends.",
        one_line_clip(run.text, CLIP), run.pid, local_minute_stamp(run.started), run.model, taking));
    if (sources.run_progress) {
      const std::string engine = runs::session_engine(dir);
      ProgressAsk ask{run.pid, true, (engine == "codex" || engine == "agy") ? 2700 : 1800, key_phrase(run.text), true};
      for (const auto& line : sources.run_progress(ask)) facts.push_back("  " + line);
    }
    // One live run is enough: the others are not looked at.
    return;
  }
}

void hand_overs(const std::vector<runs::DrainRun>& runs, const std::filesystem::path& hq, std::int64_t now,
                std::vector<std::string>& facts) {
  // Counts the hand-overs that are told, so runs skipped by the filter below don't use up the
  // three places.
  int listed = 0;
  for (auto it = runs.rbegin(); it != runs.rend() && listed < 3; ++it) {
    const runs::Record& r = it->second;
    // The edge is left out: with `now` at 100000 a run must have started after 56800, and one at
    // exactly 56800 is too old.
    if (!r.ran_out || !core::same_path(r.hq_root, hq) || !(r.started > now - HAND_OVER_WINDOW)) continue;
    const std::string a = runs::engine_display_name(r.ran_out->engine);
    const std::string t = one_line_clip(r.text, CLIP);
    ++listed;
    if (!r.ran_out->next) {
      facts.push_back(fmt::format(
          "{}'s usage ran out on \"{}\" ({}); no other brain set up on this computer could take it, so the row is failed "
          "and nothing is working on it",
          a, t, one_line_clip(r.ran_out->said, CLIP)));
      continue;
    }
    const std::string b = runs::engine_display_name(*r.ran_out->next);
    const runs::Record* taker = nullptr;
    for (const auto& [dir, o] : runs) {
      // The text alone could match another row with the same words, so the added stamp, the start
      // time and the engine taken over from must agree as well. The first match is used.
      if (o.text == r.text && same_added(o.added, r.added) && o.started >= r.started &&
          o.took_over_from == r.ran_out->engine) {
        taker = &o;
        break;
      }
    }
    // The order of the tests matters. No taker is ruled out before the pointer is used, and a run
    // not yet settled is told as working before its report or failure is looked at.
    if (taker == nullptr)
      facts.push_back(fmt::format("{}'s usage ran out on \"{}\"; the row went back to the queue for {}, which has not started it yet",
                                  a, t, b));
    else if (!taker->settled)
      facts.push_back(fmt::format("{}'s usage ran out on \"{}\"; {} took it over (pid {}, since {}) and is working on it", a, t,
                                  b, taker->pid, local_minute_stamp(taker->started)));
    else if (taker->report)
      facts.push_back(fmt::format("{}'s usage ran out on \"{}\"; {} took it over and finished: report {}", a, t, b, *taker->report));
    else
      facts.push_back(fmt::format("{}'s usage ran out on \"{}\"; {} took it over but it also ended without a reply: {}", a, t, b,
                                  taker->failed.value_or("no reason recorded")));
  }
}

void work_board(const std::filesystem::path& hq, const QueueSources& sources, std::vector<std::string>& facts) {
  if (!sources.work_board) return;
  int considered = 0;
  for (const BoardRow& row : sources.work_board(hq)) {
    if (row.state != core::CardState::working && row.state != core::CardState::stalled) continue;
    // Counted before the pid test, so a card without a pid takes one of the three places. If the
    // first of four such cards has none, two are listed and the fourth ends the loop.
    if (++considered > 3) break;
    if (!row.pid) continue;
    std::string running;
    if (row.elapsed_secs) running = ", running " + minutes_words(*row.elapsed_secs);
    facts.push_back(fmt::format("Running: \"{}\" ({}, pid {}{}).", one_line_clip(row.task, CLIP), row.team, *row.pid, running));
    if (sources.run_progress) {
      ProgressAsk ask{*row.pid, false, 1800, std::nullopt, false};
      for (const auto& line : sources.run_progress(ask)) facts.push_back("  " + line);
    }
  }
}

}  // namespace

// Whole minutes, rounded down, with negative times taken as zero: 59 seconds give "0 min" and 3725
// give "1 h 2 min".
std::string minutes_words(std::int64_t secs) {
  const std::int64_t m = secs < 0 ? 0 : secs / 60;
  if (m < 60) return fmt::format("{} min", m);
  return fmt::format("{} h {} min", m / 60, m % 60);
}

// Finds the longest plain stretch in the first 160 characters: ASCII letters, digits and spaces,
// at least 12 long once trimmed. "Fix login (see invoice template draft)" gives "see invoice
// template draft", since "Fix login" has just 9. On a tie the earlier stretch stays. Bytes of
// other scripts end a stretch, so the result is plain ASCII.
std::optional<std::string> key_phrase(std::string_view text) {
  const std::string head = core::first_chars(text, 160);
  std::string best;
  std::string cur;
  auto close = [&] {
    const std::string stretch(core::trim_text(cur));
    if (stretch.size() >= 12 && stretch.size() > best.size()) best = stretch;
    cur.clear();
  };
  for (char c : head) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
    if (keep) cur += c;
    else close();
  }
  // The last stretch has no separator after it and would be lost without this call.
  close();
  if (best.empty()) return std::nullopt;
  return core::first_chars(best, 40);
}

TurnContext queue_context(TurnContext ctx, const std::filesystem::path& hq, const QueueSources& sources) {
  auto rows = lists::read_queue(hq, static_cast<std::int64_t>(QUEUE_ROWS_READ), false);
  if (!rows) {
    // Not fatal: the error takes the place of the counts, and the facts below are still gathered.
    ctx.queue_line = fmt::format("QUEUE.md could not be read: {}", rows.error());
  } else {
    // Points into `rows`, which must stay unchanged while this list is in use.
    std::vector<const core::QueueItem*> open;
    for (const auto& row : *rows)
      if (row.status == "queued") open.push_back(&row);
    ctx.queue_line = fmt::format("QUEUE.md: {} open of {} rows read.", open.size(), rows->size());
    ctx.queue_rows.clear();
    for (std::size_t i = 0; i < open.size() && i < QUEUE_ROWS_LISTED; ++i) ctx.queue_rows.push_back(clip_one_line(open[i]->text));
    // The list may thus end with a note instead of a row: three rows over the limit give "(+3 more
    // open rows".
    if (open.size() > QUEUE_ROWS_LISTED)
      ctx.queue_rows.push_back(
          fmt::format("(+{} more open rows — read QUEUE.md if you need them)", open.size() - QUEUE_ROWS_LISTED));
  }

  std::vector<std::string> facts;
  // Without a data folder the run records and the work board are left out, but failed rows and the
  // drain log are still reported.
  if (sources.data_dir) {
    const auto runs = runs::read_drain_runs(*sources.data_dir);
    drainer_run(runs, sources, facts);
    hand_overs(runs, hq, sources.now, facts);
    work_board(hq, sources, facts);
  }

  // Parsed again from the file's text, because the first read has a row limit. A file that can't
  // be read counts as empty here and adds no facts.
  const auto parsed = lists::parse_queue_text(core::read_file_or_empty(core::below(hq) / "QUEUE.md").value_or(""));
  int failed = 0;
  for (auto it = parsed.rbegin(); it != parsed.rend() && failed < 3; ++it) {
    // A row without an added stamp can't be placed in the window, so it is skipped, as is one
    // whose stamp doesn't parse.
    if (it->status != "failed" || it->dismissed || !it->added) continue;
    auto added = core::parse_utc_stamp(*it->added);
    if (!added || !(*added > sources.now - FAILED_WINDOW)) continue;
    ++failed;
    facts.push_back(fmt::format("Failed: \"{}\": {}.", one_line_clip(it->text, CLIP), it->reason.value_or("no reason on the row")));
  }
  // The drain log is quoted just when an ordinary row is waiting; dismissed and routine rows don't
  // count.
  bool open_row = false;
  for (const auto& row : parsed)
    if (row.status == "queued" && !row.dismissed && !row.routine) open_row = true;
  if (open_row) {
    std::vector<std::string> lines;
    for (const auto& raw : lists::raw_lines(core::read_file_or_empty(core::below(hq) / "Log/DRAIN.md").value_or("")))
      if (const auto line = lists::line_text(raw); !core::trim_text(line).empty()) lines.emplace_back(line);
    // The size is tested before subtracting because it is unsigned: 2 minus 3 would wrap to a huge
    // index. Ten lines start at 7 and give the last three; two lines start at 0.
    for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
      facts.push_back("Log/DRAIN.md: " + one_line_clip(lines[i], LOG_CLIP));
  }

  if (!facts.empty()) {
    ctx.queue_line +=
        "\nThe queue's runs (when he asks why something has not started, what failed, what a run is doing or whether it "
        "is stuck, answer from these: they were read from each run's own record just now, so you need no other "
        "inspection; a run these call quiet or stopped is not working, whatever its clock says):";
    // Two more spaces go before each fact, so progress lines that already have two stand deeper
    // than the run they belong to.
    for (const auto& f : facts) ctx.queue_line += "\n  " + f;
  }
  return ctx;
}

}  // namespace tamlix::context
