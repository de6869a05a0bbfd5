/*
 * Runs the checks that end in one QUEUE.md row, or none, for a request a turn has delegated.
 * queue_from_turn() lets decide() pick the outcome, reports it as an activity line and then links
 * the queue to the turn. decide() goes from cheapest to most lasting: reasons to skip, a row
 * already there, a recent row to reword, and last a new row. `meta.queued` is the shared memory
 * between calls: once it is set, a later call for the same run adds nothing.
 */
#include "turn/delegation_queue.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/hq_root.hpp"
#include "lists/queue_rows.hpp"
#include "lists/run_rows.hpp"
#include "turn/intake.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;

void record(const fs::path& data_folder, const core::RunMeta& meta, std::string_view what) {
  // A failed write is only logged: `meta.queued` stays set in memory, so the turn goes on with the
  // right answer.
  if (auto wrote = runs::write_run_meta(data_folder, meta); !wrote) core::debug_linef("could not record the {}: {}", what, wrote.error());
}

// What the activity line tells of a reworded row: its words before the change and its status.
struct Refined {
  std::string previous_words;
  std::string status;
};

// His recent row that this request continues, reworded to carry it; none
// when no row qualifies. A failure falls back to a new row.
Result<std::optional<Refined>> refine_row(const fs::path& hq, const std::string& request, DelegationState state,
                                          std::uint32_t pid) {
  fs::path queue = hq / "QUEUE.md";
  std::string drain = lists::read_hq_list_or_empty(hq, "Log/DRAIN.md");
  // Time, stamp and drain log are taken once, so the first look and every rewrite attempt judge
  // the rows by the same moment.
  std::int64_t now = core::unix_now_secs();
  std::string stamp = core::utc_stamp(now);
  std::string text = TAMLIX_TRY(core::read_file_or_empty(queue));
  // A trial on a plain read, its result thrown away: the run is tied to the row below only if some
  // row qualifies.
  if (!lists::refine_recent_row(text, request, now, stamp, drain, false)) return std::optional<Refined>();
  bool held = false;
  if (state == DelegationState::dispatched) held = TAMLIX_TRY(lists::tie_row_to_run(hq, pid, request));
  std::optional<Refined> refined;
  bool wrote = TAMLIX_TRY(lists::rewrite_queue_text(
      queue,
      [&](const std::string& current) -> Result<std::optional<std::string>> {
        // Matched again on the text being replaced, since QUEUE.md may have changed after the
        // trial; `refined` keeps what the latest attempt found.
        auto row = lists::refine_recent_row(current, request, now, stamp, drain, held);
        if (!row) return std::optional<std::string>();
        refined = Refined{row->previous_words, row->status};
        return std::optional<std::string>(std::move(row->text));
      },
      "QUEUE.md kept changing ({} attempts); the row was not refined"));
  if (!wrote) return std::optional<Refined>();
  // Only after the reworded row is in the file, and only for a run that was tied to it.
  if (held) lists::row_held_thread(hq, pid, request);
  return refined;
}

QueueFromTurn decide(const fs::path& hq, const fs::path& data_folder, core::RunMeta& meta, DelegationState state,
                     std::uint32_t pid, const std::optional<std::string>& task) {
  if (meta.report) return {"queue-skipped", "a report turn is not a request he made; QUEUE.md is left alone"};
  if (meta.queued) return {"queue-already", "this run's QUEUE.md row already exists; not adding a second"};
  if (auto label = classify_intake(meta.prompt))
    return {"queue-skipped", fmt::format("his message is {}, not a request; QUEUE.md is left alone", *label)};
  const std::string& request = meta.prompt;
  if (auto row = lists::row_held_open(hq, request)) {
    meta.queued = true;
    record(data_folder, meta, "queue check");
    return {"queue-already", fmt::format("QUEUE.md already has this request as a row; not adding a second: {}", *row)};
  }
  std::error_code ec;
  // With the error code, a missing or unreadable file counts as no file instead of throwing, and a
  // new row is tried.
  if (fs::is_regular_file(hq / "QUEUE.md", ec)) {
    auto refined = refine_row(hq, request, state, pid);
    if (!refined) {
      // Not fatal: the request still needs a row, so control falls through to adding one.
      core::debug_linef("could not refine a queue row ({}); writing a new one", refined.error());
    } else if (*refined) {
      meta.queued = true;
      record(data_folder, meta, "queue write");
      return {"queued", fmt::format("refined his {} QUEUE.md row instead of adding a second: {}", (*refined)->status,
                                    (*refined)->previous_words)};
    }
  }
  Result<std::string> added = fail("");
  if (state == DelegationState::dispatched) {
    // Three results: true means the row is held by the run; false means the run has no request
    // record; an error ends as "queue-failed". For example, run 4242 without a record turns
    // `state` into queued, and the switch below then adds a status:queued row.
    auto held = lists::set_dispatched_row(hq, pid, request, task);
    if (held && *held) {
      added = fmt::format("added to QUEUE.md as status:dispatched, held by run {}", pid);
    } else if (held) {
      core::debug_linef("run {} has no request record; his row goes in queued", pid);
      state = DelegationState::queued;
    } else {
      added = fail(held.error());
    }
  }
  // Gives the row writers, which return no text, the same result type as `added`: their error, or
  // the words for the activity line.
  auto said = [](Result<void> done, std::string words) -> Result<std::string> {
    if (!done) return fail(done.error());
    return words;
  };
  switch (state) {
    case DelegationState::dispatched:
      // `added` was already settled above, with the held row or its error.
      break;
    case DelegationState::queued:
      added = said(lists::queue_request_row(hq, request, task), "added to QUEUE.md as status:queued");
      break;
    case DelegationState::needs_owner:
      added = said(lists::queue_needs_owner(hq, request),
                   "added to QUEUE.md as status:needs-owner: her turn did the work, try it");
      break;
    case DelegationState::unrecorded:
      added = said(lists::note_dispatched_row(hq, request, pid, task),
                   fmt::format("added to QUEUE.md as status:dispatched; run {} has no record, so it moves to "
                               "needs-owner when the run ends",
                               pid));
      break;
  }
  if (!added) {
    core::debug_linef("could not append to QUEUE.md: {}", added.error());
    // `meta.queued` stays false here, so a later call for this run tries again.
    return {"queue-failed", fmt::format("QUEUE.md was not updated: {}", added.error())};
  }
  meta.queued = true;
  record(data_folder, meta, "queue write");
  return {"queued", std::move(*added)};
}

}  // namespace

QueueFromTurn queue_from_turn(TurnGuard& guard, const fs::path& hq_root, const fs::path& data_folder, core::RunMeta& meta,
                              std::vector<core::TurnLink>& links, DelegationState state, std::uint32_t pid,
                              const std::optional<std::string>& task) {
  QueueFromTurn out = decide(hq_root, data_folder, meta, state, pid, task);
  emit_turn_activity(guard, "note", out.outcome, out.message);
  // Also true when the row was there before, so a "queue-already" outcome gets its link too.
  // decide() has written the record by now; links gained here stay in memory until the record is
  // written again.
  if (meta.queued) {
    core::TurnLink link = core::link_record("queue", meta.prompt, "");
    link.tool_id = "app-queue";
    if (core::add_turn_link(links, std::move(link))) meta.links = links;
  }
  return out;
}

}  // namespace tamlix::turn
