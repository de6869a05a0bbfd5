/*
 * Settles runs whose records still say running: a record is checked against its process and stream
 * file, then either closed or followed to its end on a detached thread. The BUSY flag joins the
 * two halves. resume_runs_in claims it before judging a record, clears it by hand after a quiet
 * close, and otherwise gives it to a TurnGuard that travels with the record into the thread. There
 * reattach_and_follow replays the stream, files what the answer asks for, writes the outcome to
 * the record and finishes the turn, in that order.
 */
#include "turn/resume.hpp"

#include <memory>
#include <optional>
#include <variant>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <fmt/format.h>

#include "context/turn_outcome.hpp"
#include "core/spawn.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/settings.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "brain_setup/auth_state.hpp"
#include "turn/action_filing.hpp"
#include "turn/live_holds.hpp"
#include "turn/composer.hpp"
#include "turn/delegation_queue.hpp"
#include "turn/dovrin_bridge.hpp"
#include "turn/drain.hpp"
#include "turn/run_follow.hpp"
#include "turn/stream_read.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

Speed speed_index(std::string_view word) {
  if (word == "reflex") return Speed::reflex;
  if (word == "delegation") return Speed::delegation;
  return Speed::conversation;
}

// None when the run id gives no folder. quiet_since then falls back to the start time, and
// worth_replaying finds no answer.
std::optional<fs::path> stream_path(const fs::path& data_folder, const core::RunMeta& record) {
  auto dir = core::run_folder(data_folder, record.run_id);
  if (!dir) return std::nullopt;
  return *dir / "stream.jsonl";
}

// One result that is no error and has text beyond white space is enough; an error result later in
// the stream does not take it back.
bool stream_holds_answer(const std::string& text) {
  bool answered = false;
  for_each_stream_event(text, [&](const StreamEvent& event) {
    const auto* result = std::get_if<StreamResult>(&event);
    if (result && !result->is_error && !core::trim_text(result->result).empty()) answered = true;
  });
  return answered;
}

// Owned copies for the detached thread, since the loop in resume_runs_in may have moved on before
// they are used. live is what the process check said at launch and only picks the wording; the
// follow asks about the process again itself.
struct Reattach {
  core::RunMeta record;
  fs::path hq_root;
  fs::path data_folder;
  bool live = false;
};

// Owns the guard and hands it to finish_turn on both ways out. record refers into r, so what the
// follow changes in it, such as links or the session id, is part of what is written at the end.
void reattach_and_follow(TurnGuard guard, Reattach r) {
  const Clock::time_point started = Clock::now();
  core::RunMeta& record = r.record;
  const std::uint64_t turn_id = guard.turn_id();
  const bool report_turn = record.report.has_value();
  if (report_turn) set_running_report_turn(*record.report, turn_id, record.started_at);
  guard.arm();
  emit_turn_started({.turn_id = turn_id, .text = record.prompt, .brain = guard.brain, .at = record.started_at,
                     .hold_id = std::nullopt, .ask_id = record.ask_id, .report_path = record.report});
  emit_turn_predicted(kTurnPredicted, turn_id, guard.speed, record.predicted_basis);
  emit_turn_activity(guard, "note", "reattached",
                     r.live ? "picked this run back up — it kept going while the app was closed"
                            : "this run finished while the app was closed");
  if (record.crossed)
    if (auto note = core::turn_brain_note(record.crossed->from, record.crossed->detail, record.brain)) emit_turn_activity(guard, "note", "crossed", *note);

  FollowHooks hooks;
  // The captured references hold because follow_brain_run returns before the guard is moved. A
  // record without links passes an empty list, and a missing pid goes on as 0.
  hooks.queue_from_turn = [&guard, &r](core::RunMeta& meta, DelegationState state, std::optional<std::uint32_t> pid,
                                       const std::optional<std::string>& task) {
    std::vector<core::TurnLink> links = meta.links.value_or(std::vector<core::TurnLink>{});
    queue_from_turn(guard, r.hq_root, r.data_folder, meta, links, state, pid.value_or(0), task);
  };
  const bool resumed = record.resumed_from && !record.resumed_from->empty();
  // No child is passed: an earlier launch started the process, so it cannot be waited for here and
  // is looked up by the pid in the record.
  RunOutcome outcome = follow_brain_run(guard, r.hq_root, r.data_folder, record, std::nullopt, resumed, hooks);
  if (outcome.left_running) {
    // The program is ending: the run and its record stay as they are for the next launch.
    TurnResult left;
    left.outcome = outcome.outcome;
    left.text = context::brain_failure_words(outcome.outcome);
    left.detail = outcome.detail;
    left.started = started;
    left.left_running = true;
    finish_turn(std::move(guard), left);
    if (report_turn) clear_running_report_turn(turn_id);
    return;
  }

  brain_setup::note_turn_outcome(core::brain_name(guard.brain), outcome.outcome == Outcome::ok,
                            outcome.outcome == Outcome::not_authenticated, core::unix_now_secs());
  std::string words =
      nothing_back_text(outcome.outcome, guard.brain, outcome.text, outcome.detail, record.queued || outcome.confirmed);
  // Filing can change the text, so it comes before the record, the reply line and the result are
  // filled from words.
  FiledActions filed = apply_dovrin_actions(r.hq_root, outcome.outcome, words, record.ask_id);
  words = filed.text;
  // Added after the filing, so the prefix is not part of the text given to it. Only the failure of
  // a run found dead gets it; a run that was still alive fails with its plain words.
  if (!r.live && outcome.outcome != Outcome::ok) words = about_your_message(record, words, core::unix_now_secs());

  RunOutcome closing = outcome;
  closing.text = words;
  if (auto closed = write_run_outcome(r.data_folder, record, closing); !closed)
    core::debug_line(fmt::format("could not close the reattached run record: {}", closed.error()));

  const bool ok = outcome.outcome == Outcome::ok;
  const bool answered = filed.ask && filed.ask->answered;
  std::vector<core::LedgerRef> ledger = ok ? record.ledger : std::vector<core::LedgerRef>{};
  const TurnLineContext context{r.data_folder, r.hq_root, record.ask_id, turn_id};
  record_reply_line(context, reply_or_nothing(words), filed.action_items, answered, ledger);

  TurnResult result;
  result.cost_usd = outcome.cost_usd;
  result.num_turns = outcome.num_turns;
  result.text = words;
  result.session_id = outcome.session_id;
  result.detail = outcome.detail;
  result.action_items = filed.action_items;
  result.ask = filed.ask;
  result.ledger = std::move(ledger);
  result.started = started;
  result.source = "viviro";
  result.confirmed = outcome.confirmed;
  result.retried_fresh = record.retried_fresh;
  // A delegation confirmed during the follow outweighs the predicted speed.
  result.speed = outcome.confirmed ? Speed::delegation : guard.speed;
  result.brain = guard.brain;
  result.outcome = outcome.outcome;
  finish_turn(std::move(guard), result);
  if (report_turn) clear_running_report_turn(turn_id);
  after_turn();
}

// Closes a run that died long ago with nothing to show; false when the
// record could not be written.
bool close_quietly(const fs::path& data_folder, core::RunMeta record, std::int64_t now, std::int64_t still_for) {
  // record is a copy: when the write fails, the caller's still says running and can go on to be
  // followed.
  record.status = "finished";
  record.outcome = std::string(context::outcome_word(Outcome::died));
  record.text = context::brain_failure_words(Outcome::died, std::string("closed at launch, long after it stopped"));
  record.finished_at = now;
  if (auto written = runs::write_run_meta(data_folder, record); !written) {
    core::debug_line(fmt::format("resume: could not close stale turn {} ({})", record.turn_id, written.error()));
    return false;
  }
  core::debug_line(fmt::format("resume: turn {} (started {}) died with no answer and its file was still for {} s; "
                               "closed quietly",
                               record.turn_id, record.started_at, still_for));
  return true;
}

std::int64_t quiet_since(const fs::path& data_folder, const core::RunMeta& record) {
  if (auto path = stream_path(data_folder, record))
    if (auto st = core::sys::stat(*path, true)) return static_cast<std::int64_t>(st->st_mtime);
  return record.started_at;
}

}  // namespace

// The file is read only when the cheaper tests fail. A stream still for 599 s is replayed unread;
// at 600 s it needs an answer in it, and a file that cannot be read counts as having none. A
// queued run is replayed at any age.
bool worth_replaying(const fs::path& data_folder, const core::RunMeta& record, std::int64_t now) {
  if (record.queued) return true;
  if (now - quiet_since(data_folder, record) < kStaleStreamSecs) return true;
  auto path = stream_path(data_folder, record);
  if (!path) return false;
  auto text = core::read_text_or_error(*path);
  return text && stream_holds_answer(*text);
}

// Goes by local calendar days, not spans of 24 hours: a message of 11:50 PM looked at ten minutes
// after midnight reads "at 11:50 PM yesterday". If a time conversion fails, when stays empty.
std::string about_your_message(const core::RunMeta& record, const std::string& words, std::int64_t now) {
  std::string when;
  const time_t then_t = static_cast<time_t>(record.started_at), now_t = static_cast<time_t>(now);
  struct tm then {}, today {};
  char time_text[32] = "", date_text[32] = "";
  if (localtime_r(&then_t, &then) && localtime_r(&now_t, &today) &&
      strftime(time_text, sizeof time_text, "%-I:%M %p", &then) > 0 &&
      strftime(date_text, sizeof date_text, "%-d %b", &then) > 0) {
    struct tm yesterday = today;
    // On the first of a month this gives day 0, which mktime turns into the last day of the month
    // before. On 1 January the year changes too, hence the year test beside tm_yday.
    yesterday.tm_mday -= 1;
    yesterday.tm_isdst = -1;
    const time_t y = mktime(&yesterday);
    struct tm y_local {};
    const bool has_yesterday = y != static_cast<time_t>(-1) && localtime_r(&y, &y_local);
    if (then.tm_year == today.tm_year && then.tm_yday == today.tm_yday)
      when = fmt::format("at {}", time_text);
    else if (has_yesterday && then.tm_year == y_local.tm_year && then.tm_yday == y_local.tm_yday)
      when = fmt::format("at {} yesterday", time_text);
    else
      when = fmt::format("at {} on {}", time_text, date_text);
  }
  const std::string clipped = context::line_break_clip(core::trim_text(record.prompt), 80);
  // Without a time the sentence reads on without the empty slot.
  if (when.empty()) return fmt::format("about your message \"{}\": {}", clipped, words);
  return fmt::format("about your message {}, \"{}\": {}", when, clipped, words);
}

std::vector<std::uint64_t> resume_runs_in(const fs::path& data_folder) {
  seed_turn_counter_once(data_folder);
  fs::path home = core::home_dir();
  if (home.empty()) home = "/";
  const fs::path hq_root = core::load_settings(data_folder, home).hq_root;
  std::vector<std::uint64_t> reattached;
  for (core::RunMeta& record : runs::running_runs(data_folder)) {
    const bool reloaded = page_reloaded().load();
    // exchange tests and claims the turn in one step. If it was taken, by another turn or by a run
    // reattached earlier in this loop, resume_pending notes that records are left and the loop
    // stops.
    if (BUSY().exchange(true)) {
      resume_pending().store(true);
      if (reloaded && page_reloaded().exchange(false))
        emit_turn_started({.turn_id = record.turn_id,
                           .text = record.prompt,
                           .brain = core::brain_or_viviro(record.brain),
                           .at = record.started_at,
                           .hold_id = std::nullopt,
                           .ask_id = record.ask_id,
                           .report_path = record.report});
      break;
    }
    const bool live = core::process_exists(record.pid);
    if (!live) {
      const std::int64_t now = core::unix_now_secs();
      // A dead run not worth replaying is closed. If that cannot be written, it falls through and
      // is followed like the others, with BUSY still held.
      if (!worth_replaying(data_folder, record, now) &&
          close_quietly(data_folder, record, now, now - quiet_since(data_folder, record))) {
        // No guard exists yet on this path, so the flag is cleared by hand before the next record.
        BUSY().store(false);
        continue;
      }
    }
    const std::uint64_t turn_id = record.turn_id;
    TurnGuard guard(BUSY(), turn_id, true, core::brain_or_viviro(record.brain), speed_index(record.predicted_speed));
    guard.set_guard_prompt(data_folder, true);
    // The pair sits behind a shared_ptr so that the closure can be copied while the guard itself
    // is only moved.
    auto body = std::make_shared<std::pair<TurnGuard, Reattach>>(
        std::move(guard), Reattach{std::move(record), hq_root, data_folder, live});
    auto started = core::start_detached(fmt::format("dovrin-reattach-{}", turn_id), [body] {
      reattach_and_follow(std::move(body->first), std::move(body->second));
    });
    if (!started) {
      core::debug_line(fmt::format("could not start the reattach thread: {}", started.error()));
      continue;  // the guard went with the closure and gave BUSY back
    }
    reattached.push_back(turn_id);
  }
  if (reattached.empty()) drain_holds(live_drain_deps(), 0);
  return reattached;
}

Result<std::vector<std::uint64_t>> resume_runs() {
  const fs::path data_folder = TAMLIX_TRY(core::app_config_dir());
  return resume_runs_in(data_folder);
}

}  // namespace tamlix::turn
