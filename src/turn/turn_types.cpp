/*
 * Carries a turn to exactly one recorded end, whichever way its worker leaves. A TurnGuard borrows
 * a busy flag; once armed, it must be marked finished, or its destructor runs abandon(), which
 * sends an app-error turn-ended and marks the run record. The flag is released after that, so the
 * next turn cannot take it while this one is still reporting.
 */
#include "turn/turn_types.hpp"

#include <exception>
#include <limits>

#include "core/app_log.hpp"
#include "core/busy.hpp"
#include "core/text.hpp"
#include "popup_voice/pops.hpp"
#include "runs/run_meta.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

std::string_view speed_word(Speed speed) {
  switch (speed) {
    case Speed::reflex: return "reflex";
    case Speed::conversation: return "conversation";
    case Speed::delegation: return "delegation";
  }
  return "conversation";
}

bool action_items_worth_sending(const ActionItemsReport& r) {
  return !r.completed.empty() || !r.unsure.empty() || !r.added.empty() || !r.ignored.empty() || r.error.has_value();
}

std::uint64_t duration_ms_since(Clock::time_point started, Clock::time_point now) {
  if (now < started) return 0;
  // Drops the part below a millisecond: 2.3459 seconds gives 2345.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  return static_cast<std::uint64_t>(ms);
}

TurnGuard::TurnGuard(std::atomic<bool>& busy, std::uint64_t turn_id, bool pop_for_reply, core::Brain brain_kind,
                     Speed speed_index)
    : speed(speed_index),
      brain(brain_kind),
      turn_id_(turn_id),
      seq_(std::make_unique<std::atomic<std::uint64_t>>(0)),
      pop_for_reply_(pop_for_reply),
      started_(Clock::now()),
      busy_(&busy),
      uncaught_at_start_(std::uncaught_exceptions()) {}

TurnGuard::TurnGuard(TurnGuard&& o) noexcept
    : speed(o.speed),
      brain(o.brain),
      turn_id_(o.turn_id_),
      seq_(std::move(o.seq_)),
      pop_for_reply_(o.pop_for_reply_),
      data_folder_(std::move(o.data_folder_)),
      reattach_(o.reattach_),
      started_(o.started_),
      busy_(o.busy_),
      armed_(o.armed_),
      finished_(o.finished_),
      uncaught_at_start_(o.uncaught_at_start_) {
  // The emptied guard's destructor returns at once on a null flag; otherwise it would end the turn
  // and release the flag while the new guard still holds both.
  o.busy_ = nullptr;
}

void TurnGuard::set_guard_prompt(std::optional<std::filesystem::path> data_folder, bool reattach) {
  data_folder_ = std::move(data_folder);
  reattach_ = reattach;
}

TurnGuard::~TurnGuard() {
  if (!busy_) return;  // moved from
  try {
    // Compares with the count taken at construction, so a guard made while another exception was
    // already unwinding is not mistaken for a panicked one.
    abandon(std::uncaught_exceptions() > uncaught_at_start_ ? "the turn's worker thread panicked"
                                                             : "the turn's worker left without a terminal state");
  } catch (...) {
    // An exception leaving a destructor ends the program, so it stops here and the flag below is
    // still released.
    core::debug_line(fmt::format("turn {}: ending the abandoned turn failed", turn_id_));
  }
  busy_->store(false);
  if (busy_ == &core::BUSY()) core::TURN_ENDING().store(false);
}

void TurnGuard::mark_finished() {
  finished_ = true;
  // TURN_ENDING belongs to the shared BUSY flag only; a guard on another flag leaves it alone. The
  // destructor lowers it after BUSY.
  if (busy_ == &core::BUSY()) core::TURN_ENDING().store(true);
}

namespace {

void mark_abandoned_run(const std::filesystem::path& data_folder, std::uint64_t turn_id, bool reattach) {
  for (core::RunMeta& meta : runs::running_runs(data_folder)) {
    if (meta.turn_id != turn_id) continue;
    // Stops at the type's maximum, where one more would wrap round to 0.
    if (meta.app_errors < std::numeric_limits<std::uint32_t>::max()) ++meta.app_errors;
    // Only a reattached run is closed here; any other keeps its running status and just gains an
    // error count.
    if (reattach) {
      meta.status = "finished";
      meta.outcome = "app-error";
      meta.text = context::brain_failure_words(Outcome::app_error);
      meta.finished_at = core::unix_now_secs();
      meta.detail = "the app's reattach of this run panicked; not replayed again";
    }
    if (auto written = runs::write_run_meta(data_folder, meta); !written)
      core::debug_line(fmt::format("turn {}: could not mark the run record: {}", turn_id, written.error()));
    return;
  }
}

}  // namespace

void TurnGuard::abandon(const std::string& reason) {
  if (!armed_ || finished_) return;
  // Set before the send, so neither a second call nor the destructor ends the turn again. The send
  // and the record marking below are caught separately, so a failed send does not keep the record
  // from being marked.
  finished_ = true;
  core::debug_line(fmt::format("turn {} abandoned: {}", turn_id_, reason));
  TurnResult result;
  result.outcome = Outcome::app_error;
  result.text = context::brain_failure_words(Outcome::app_error);
  result.source = "app";
  result.detail = reason;
  result.speed = speed;
  result.brain = brain;
  result.started = started_;
  try {
    emit_turn_ended(*this, result, popup_voice::pop_for_reply);
  } catch (...) {
    core::debug_line(fmt::format("turn {}: the app-error turn-ended could not be sent", turn_id_));
  }
  if (data_folder_) {
    try {
      mark_abandoned_run(*data_folder_, turn_id_, reattach_);
    } catch (...) {
      core::debug_line(fmt::format("turn {}: marking the run record panicked", turn_id_));
    }
  }
}

}  // namespace tamlix::turn
