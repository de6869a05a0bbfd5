/*
 * Carries one message from the owner through a turn. turn_thread records his line, announces the
 * start, has converse produce the result, records the reply and ends the turn through finish_turn.
 * Both lines go through record_line, which appends to transcript.jsonl and announces only a line
 * it appended itself. after_turn comes last because the drain it may start gives up while the busy
 * flag is held.
 */
#include "turn/dovrin_bridge.hpp"

#include <exception>

#include <fmt/format.h>

#include "context/ledger_ingest.hpp"
#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "popup_voice/pops.hpp"
#include "turn/live_holds.hpp"
#include "turn/converse.hpp"
#include "turn/drain.hpp"
#include "turn/resume.hpp"
#include "turn/turn_state.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

std::string reply_or_nothing(std::string_view text) {
  if (core::trim_text(text).empty()) return "nothing came back.";
  return std::string(text);
}

std::string nothing_back_text(Outcome outcome, core::Brain brain, std::string_view text,
                              const std::optional<std::string>& detail, bool work_queued) {
  if (outcome == Outcome::ok)
    return core::trim_text(text).empty() ? "HQ came back with nothing. ask again." : std::string(text);
  if (outcome == Outcome::cancelled) return context::stopped_words(work_queued);
  // A sign-in failure passes the brain's name where the other failures pass the run's detail, so
  // the words can say which brain it was and the detail is dropped.
  if (outcome == Outcome::not_authenticated)
    return context::brain_failure_words(outcome, std::string(core::brain_name(brain)));
  return context::brain_failure_words(outcome, detail);
}

void record_line(const fs::path& data_folder, std::uint64_t turn_id, const std::string& role, const std::string& text,
                 const std::optional<ActionItemsReport>& action_items, const std::optional<std::string>& ask_id,
                 bool answered, std::vector<core::LedgerRef> ledger) {
  // The line carries an ask link only when the turn has an ask id. The owner's line passes
  // answered as false, and the reply's line passes what the result reported.
  std::optional<lists::AskLink> ask;
  if (ask_id) ask = lists::AskLink{*ask_id, answered};
  std::vector<std::string> added, done;
  if (action_items) {
    added = action_items->added;
    done = action_items->completed;
  }
  auto written = append_transcript_line(data_folder / "transcript.jsonl", turn_id, role, text, std::move(ask),
                                        std::move(added), std::move(done), std::move(ledger), core::unix_now_secs());
  // A failed write ends here with a debug line and nothing is announced, so listeners never hear
  // of a line that is not in the transcript. The turn itself goes on.
  if (!written) {
    core::debug_line(fmt::format("could not record turn {}'s {} line: {}", turn_id, role, written.error()));
    return;
  }
  if (!written->appended) return;  // a window wrote this line first
  // join_run_facts works on a list of turns, so the single new turn is wrapped in one and filled
  // in before it is announced.
  std::vector<core::Turn> one{std::move(written->turn)};
  join_run_facts(one, data_folder);
  emit_transcript_appended(one.front());
}

void record_owner_line(const TurnLineContext& c, const std::string& text) {
  record_line(c.data_folder, c.turn_id, "owner", text, std::nullopt, c.ask_id, false, {});
}

void record_reply_line(const TurnLineContext& c, const std::string& text, const ActionItemsReport& action_items,
                       bool answered, std::vector<core::LedgerRef> ledger) {
  record_line(c.data_folder, c.turn_id, "dovrin", text, action_items, c.ask_id, answered, std::move(ledger));
  // Runs whatever became of the line above: a reply that a window had already written, or that
  // could not be written, still starts the ingest.
  context::kick_ledger_ingest(c.hq_root, c.data_folder);
}

void finish_turn(TurnGuard guard, const TurnResult& result) { emit_turn_ended(guard, result, popup_voice::pop_for_reply); }

void turn_thread(TurnGuard guard, TurnThreadInput in) {
  // Taken before the owner's line is written, so the start time handed to converse covers that
  // work too.
  const Clock::time_point started = Clock::now();
  const TurnLineContext context{in.data_folder, in.hq_root, in.ask_id, guard.turn_id()};
  // The owner's line goes in before the turn is announced and before converse runs, so it stands
  // ahead of the reply in the transcript.
  record_owner_line(context, in.prompt);
  guard.arm();
  emit_turn_started({.turn_id = guard.turn_id(), .text = in.prompt, .brain = in.brain, .at = core::unix_now_secs(),
                     .hold_id = in.hold_id, .ask_id = in.ask_id, .report_path = std::nullopt});
  TurnResult result;
  try {
    result = converse(guard, ConverseInput{.prompt = in.prompt, .ask_id = in.ask_id, .report = std::nullopt,
                                           .hq_root = in.hq_root, .data_folder = in.data_folder, .home = in.home,
                                           .brain = in.brain, .started = started});
  } catch (const std::exception& e) {
    // Nothing may escape the thread's body, because an exception leaving a thread ends the
    // program. The guard is told to abandon the turn, and neither a reply line nor after_turn
    // follows.
    core::debug_line(fmt::format("turn {}: the body failed: {}", guard.turn_id(), e.what()));
    guard.abandon("the turn's worker thread panicked");
    return;
  } catch (...) {
    guard.abandon("the turn's worker thread panicked");
    return;
  }
  // A run left running ends the turn without a reply line and without after_turn, so this path
  // neither resumes runs nor drains a hold.
  if (result.left_running) {
    finish_turn(std::move(guard), result);
    return;
  }
  const std::string reply = reply_or_nothing(result.text);
  const bool answered = result.ask && result.ask->answered;
  record_reply_line(context, reply, result.action_items, answered, result.ledger);
  finish_turn(std::move(guard), result);
  after_turn();
}

void after_turn() {
  // A run that is ending starts no new turn: held messages wait for the next launch.
  if (core::quitting()) return;
  // Left-over runs are picked up first (that drains the holds itself when
  // none is left); otherwise the next held message goes.
  if (resume_pending().exchange(false)) {
    // exchange has already cleared the flag, so of two turns ending together only one gets here
    // and the other goes on to the drain.
    if (auto resumed = resume_runs(); !resumed) core::debug_line(fmt::format("resume: {}", resumed.error()));
    return;
  }
  drain_holds(live_drain_deps(), 0);
}

}  // namespace tamlix::turn
