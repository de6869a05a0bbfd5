/*
 * Checks a finished reply for promises or queue claims that nothing backs up, and closes the run's
 * record. reply_check_note runs at most two checks and returns the first note it gets. Both are
 * handed a callback to queue_or_run_alive, so QUEUE.md and the run list are read only if a check
 * calls it.
 */
#include "turn/reply_checks.hpp"

#include <fmt/format.h>

#include "context/kept_word.hpp"
#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/queue.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

// A row that is running or dispatched counts whatever its age, while a queued row needs a readable
// added stamp no earlier than `since`: with since 1000, a stamp of 1000 counts and 999 does not.
// If QUEUE.md can't be read, the runs alone decide.
bool queue_or_run_alive(const fs::path& hq, const fs::path& data_folder, std::int64_t since,
                        const std::string& own_run) {
  if (auto text = core::read_text_or_error(core::below(hq) / "QUEUE.md")) {
    for (const auto& row : lists::parse_queue_text(*text)) {
      if (row.status == "running" || row.status == "dispatched") return true;
      if (row.status != "queued" || !row.added) continue;
      if (auto added = core::parse_utc_stamp(*row.added); added && *added >= since) return true;
    }
  }
  for (const core::RunMeta& m : core::list_runs(data_folder)) {
    // The turn's own run would otherwise count as the started work.
    if (m.run_id == own_run) continue;
    if (m.status == "running" || m.started_at >= since) return true;
  }
  return false;
}

std::optional<std::string> reply_check_note(const ReplyCheckInput& in) {
  if (in.outcome != Outcome::ok) return std::nullopt;
  const context::QueueOrRunAlive alive = [&] {
    return queue_or_run_alive(in.hq, in.data_folder, in.started_at, in.run_id);
  };
  if (!in.confirmed && !in.block_has_queue && !in.block_makes_or_submits_app) {
    if (auto note = context::promise_note(in.reply, alive)) {
      core::debug_line("kept_word: her reply ended on a promise and nothing was started or is running");
      return note;
    }
  }
  // A report turn may not queue, so its queue block is checked even when `confirmed` is set;
  // another turn's queue block skips this check.
  const bool report_case = in.report_turn && in.block_has_queue;
  if (report_case || (!in.block_has_queue && !in.confirmed)) {
    if (auto note = context::queue_claim_words(in.reply, report_case, alive)) {
      core::debug_line(fmt::format(
          "kept_word: her reply said work was queued or under way and none is (report turn's queue line: {})",
          report_case ? "true" : "false"));
      return note;
    }
  }
  return std::nullopt;
}

// The status is "finished" even for a failed outcome; `outcome` tells them apart. Empty optionals
// overwrite older values.
void close_run_record(const fs::path& data_folder, core::RunMeta record, Outcome outcome, const std::string& reply,
                      const std::optional<double>& cost_usd, const std::optional<std::uint64_t>& num_turns,
                      const std::optional<std::string>& session_id, const std::optional<std::string>& detail) {
  record.status = "finished";
  record.outcome = std::string(context::outcome_word(outcome));
  record.text = reply;
  record.finished_at = core::unix_now_secs();
  record.cost_usd = cost_usd;
  record.num_turns = num_turns;
  record.session_id = session_id;
  record.detail = detail;
  if (auto written = runs::write_run_meta(data_folder, record); !written)
    core::debug_line(fmt::format("could not close the run record: {}", written.error()));
}

}  // namespace tamlix::turn
