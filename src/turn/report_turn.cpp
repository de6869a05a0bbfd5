/*
 * Starts or queues the turns in which a landed report is read, and leaves the owner a line or a
 * question in cases where no turn dealt with it. start_chain_decision acts on a decision already
 * made: it starts a thread through start_report_turn, adds the report to an in-memory queue, or
 * skips it. report_turns_at_boundary later tries the queue through the same start function. BUSY
 * admits one turn at a time, one mutex guards the queue and another the names that already had a
 * turn; where both are held, the queue's is taken first.
 */
#include "turn/report_turn.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "context/personality.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "hq/kit.hpp"
#include "lists/asks.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/transcript.hpp"
#include "reports/pause.hpp"
#include "turn/composer.hpp"
#include "turn/converse.hpp"
#include "turn/drain.hpp"
#include "turn/dovrin_bridge.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// The last depth that still gets a turn: 5 runs, 6 is declined. It must stay one below
// MAX_CHAIN_DEPTH, which is compared with >=. If that limit alone were raised, depth 6 would be
// decided as a start and then declined here, and no question would be filed for the owner.
constexpr std::uint32_t kDeepestChain = 5;

std::mutex& queue_mutex() {
  static std::mutex m;
  return m;
}
// Lives only in this process, so waiting reports are lost when it exits. Hold queue_mutex while
// touching it.
std::deque<WaitingReportTurn>& queue() {
  static std::deque<WaitingReportTurn> q;
  return q;
}

// "/hq/Log/Reports/r.md" gives "r.md"; a path ending in a slash has no file name and comes back
// whole.
std::string file_name_of(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return name.empty() ? path : name;
}

// Appends unless the same report already waits.
void enqueue(WaitingReportTurn entry) {
  // The caller must hold queue_mutex, which is not taken here. Reports are matched by file name
  // alone, and the entry already waiting is kept.
  auto& q = queue();
  if (std::none_of(q.begin(), q.end(), [&](const WaitingReportTurn& w) { return w.name == entry.name; }))
    q.push_back(std::move(entry));
}

// Files the question that asks the owner whether a too-deep chain may go on. It runs a script, so
// start_chain_decision gives it a thread of its own, and the arguments are copies because that
// thread is detached.
void chain_decision(std::string hq_root, std::string report_path, std::string team, std::uint32_t depth) {
  const fs::path hq(hq_root), report(report_path);
  // The comparison is on the text of the paths only. With root /a/hq, /a/hq/Log/r.md gives
  // Log/r.md, while /a/x/r.md gives ../x/r.md and is refused; the result is empty when no relative
  // path exists.
  const fs::path rel = report.lexically_relative(hq);
  if (rel.empty() || rel.begin()->string() == "..") {
    core::debug_line(fmt::format("chain decision NOT filed for {} depth={}: {} is not under the HQ root {}",
                                 report_path, depth, report_path, hq_root));
    return;
  }
  const std::string name = rel.filename().string();
  if (lists::find_chain_decision(hq, name)) {
    core::debug_line(fmt::format("chain decision already filed for {}", report_path));
    return;
  }
  const std::string script = hq::restore_standard_script(hq, "note.sh");
  auto filed = lists::run_hq_script_checked(script, "note.sh", {"ask", chain_decision_text(team, name, depth), "Dovrin", "hq"});
  if (!filed) {
    core::debug_line(fmt::format("chain decision NOT filed for {} depth={}: {}", report_path, depth, filed.error()));
    return;
  }
  // The script's success does not give the new question's id, so the question is looked up again
  // by report name. The id is needed for the broadcast, and without one nothing is announced.
  auto id = lists::find_chain_decision(hq, name);
  if (id && !id->empty()) {
    core::debug_line(fmt::format("chain decision filed: {} for {} depth={}", *id, report_path, depth));
    if (auto sent = core::broadcast_asks_changed("chain", {*id}); !sent)
      core::debug_line(fmt::format("could not emit {}: {}", "dovrin://asks-changed", sent.error()));
  } else {
    core::debug_line(fmt::format("chain decision already filed for {}", report_path));
  }
}

// The body of a report turn, on its own thread. It owns the guard and must end it on each path, by
// finish_turn or abandon, and clear the running report turn that it set at the start.
void report_turn_thread(TurnGuard guard, fs::path data_folder, std::string name, fs::path hq_root, fs::path home,
                        std::uint32_t depth, core::Brain brain, reports::LandedReport landed) {
  const Clock::time_point started = Clock::now();
  const std::int64_t at = core::unix_now_secs();
  const std::uint64_t turn_id = guard.turn_id();
  const std::string prompt = report_turn_text(name);
  set_running_report_turn(name, turn_id, at);
  guard.arm();
  emit_turn_started({.turn_id = turn_id, .text = prompt, .brain = brain, .at = at, .hold_id = std::nullopt,
                     .ask_id = std::nullopt, .report_path = name});
  TurnResult result;
  try {
    result = converse(guard, ConverseInput{.prompt = prompt, .ask_id = std::nullopt,
                                           .report = ReportRef{name, depth}, .hq_root = hq_root,
                                           .data_folder = data_folder, .home = home, .brain = brain,
                                           .started = started});
  } catch (...) {
    clear_running_report_turn(turn_id);
    guard.abandon("the turn's worker thread panicked");
    return;
  }
  // A result left running has no final reply yet, so no reply line is recorded, no fallback is
  // written and after_turn is not called.
  if (result.left_running) {
    finish_turn(std::move(guard), result);
    clear_running_report_turn(turn_id);
    return;
  }
  const TurnLineContext context{data_folder, hq_root, std::nullopt, turn_id};
  // The reply is recorded before the turn is finished, so its line has been attempted by the time
  // the turn is over.
  record_reply_line(context, reply_or_nothing(result.text), result.action_items, false, result.ledger);
  finish_turn(std::move(guard), result);
  clear_running_report_turn(turn_id);
  // record_reply_line's success isn't taken on trust: the transcript is searched for a line of
  // this turn, and the owner gets the fallback line if there is none.
  if (!lists::find_stored_line_in(data_folder / "transcript.jsonl", lists::LineOrigin::turn(turn_id), "dovrin"))
    report_fallback_line(landed, "her turn on it wrote no reply");
  after_turn();
}

}  // namespace

namespace {
std::mutex& had_mutex() {
  static std::mutex m;
  return m;
}
// Names stay here until the process exits. Since the key is the bare file name, two reports with
// the same name in different folders count as one.
std::set<std::string>& had_turns() {
  static std::set<std::string> had;
  return had;
}
}  // namespace

// True only for the first caller with a given name. Test and insert happen under one lock, so two
// threads can't both win the same report.
bool claim_report_turn(const std::string& name) {
  std::lock_guard lock(had_mutex());
  return had_turns().insert(name).second;
}

// The first lock is released before the second is taken. start_chain_decision holds queue_mutex
// while claim_report_turn takes had_mutex, so nesting them the other way round here could
// deadlock.
bool report_turn_known(const std::string& name) {
  {
    std::lock_guard lock(had_mutex());
    if (had_turns().contains(name)) return true;
  }
  std::lock_guard lock(queue_mutex());
  const auto& q = queue();
  return std::any_of(q.begin(), q.end(), [&](const WaitingReportTurn& w) { return w.name == name; });
}

// The result is both the prompt and the text of the turn-started event. The wording is a format
// string whose single {} takes the report's name, so a literal brace added to it must be doubled.
std::string report_turn_text(const std::string& name) {
  return fmt::format(
      "a report landed: {}. read it. do any `NEEDS HQ:` work it names that HQ machinery can do — remove a build "
      "worktree, run `.viviro/tests/smoke.sh` — then tell the owner in your voice: the conclusion, what you did. what "
      "needs him is your first sentence: his step, plainly, him doing it, unless his own words in the conversation "
      "since have said no to it or that it is done: his word wins over the report's; when nothing is his, say nothing "
      "about it and lead with the news, no stock opener (never \"nothing needs you\"); a `NEEDS OWNER:` line that is a "
      "command or work you can do yourself (an upload, a retry) is yours: do it, never hand it to him. a report from "
      "your own follow-up is his order all the same: if it leaves work his request still needs, dispatch it now, as "
      "any turn would; dispatch nothing the report does not call for. a `NEEDS OWNER:` line that only asks him to "
      "confirm or approve what he already asked for is not his: leave it out. never end on an offer (\"say the "
      "word\", \"want me to\") or a plan to approve; stop only before an irreversible step, and name it. a report "
      "filed under HQ (the queue drainer, your own follow-up) is your own work: say it in first person (\"i'm back. "
      "here's what i did.\"), never \"hq\" or \"dovrin\" as if someone else did it. when you point him at a page or "
      "file he can open, or tell him to open, try or test an app, site or project, give its page's full path in "
      "backticks (or its address), from the report or the conversation, never its name alone: the path is his open "
      "button.",
      name);
}

// Team " web " at depth 6 reads "the report from web at r.md came out of 6 follow-ups in a row",
// past the limit of 5. An empty team or "me" drops the "from" part.
std::string chain_decision_text(const std::string& team, const std::string& name, std::uint32_t depth) {
  const std::string_view trimmed = core::trim_text(team);
  const std::string from = (trimmed.empty() || trimmed == "me") ? "" : fmt::format(" from {}", trimmed);
  return fmt::format(
      "A {} reached depth {}: the report{} at {} came out of {} follow-ups in a row that my own report turns "
      "dispatched, past the limit of {}, so I stopped before acting on it. Answer yes and I read that report and "
      "carry on with what it leaves, with a fresh budget of {} more; answer no or dismiss it and the chain stops here.",
      "follow-up chain", depth, from, name, depth, kDeepestChain, kDeepestChain);
}

// Puts a line in the transcript for a report that got no usable turn. It writes nothing unless
// report_notice_quiet answers true for the path, and `reason` goes to the log only, not to the
// owner.
void report_fallback_line(const reports::LandedReport& landed, const std::string& reason) {
  auto data = core::app_config_dir();
  if (!data) return;
  if (!lists::report_notice_quiet(*data, landed.path)) return;
  const std::string name = file_name_of(landed.path);
  // The display name when the watcher gave one ("me" for HQ's own), else the team key.
  const std::string& who = landed.display.empty() ? landed.team : landed.display;
  std::string text = who == "me"
                         ? fmt::format("my report landed (`{}`), but i couldn't get through it just now. it's in Log/Reports.", name)
                         : fmt::format("{}'s report landed (`{}`), but i couldn't get through it just now. it's in Log/Reports.",
                                       who, name);
  text = context::styled(context::current_tone(), text);
  // The backticks are still there while the tone is applied and are stripped afterwards, so the
  // stored line shows the bare name, as in (r.md).
  std::erase(text, '`');
  auto written = turn::append_turn_now(*data, "dovrin", text);
  if (!written) {
    core::debug_line(fmt::format("report fallback line NOT written for {}: {}", landed.path, written.error()));
    return;
  }
  core::debug_line(fmt::format("report fallback line for {} ({})", landed.path, reason));
  emit_transcript_appended(written->turn);
}

// Takes BUSY, checks again whatever may have changed while the report waited, then hands the turn
// to a thread. It can run with queue_mutex held, so it must not call anything that locks it, such
// as report_turn_known or waiting_report_turns.
ReportTurnStart start_report_turn(const reports::ReportTurnRequest& request, const reports::LandedReport& landed) {
  // The exchange tests and sets in one step, so of two starts at once only one goes on. The busy
  // answer carries the request and report back so the caller can queue them.
  if (BUSY().exchange(true)) return ReportTurnBusy{request, landed};
  // Each refusal made after BUSY was taken has to give it back, or later starts would find it
  // busy. `fallback` says whether the owner is told in the transcript.
  auto decline = [&](std::string reason, bool fallback) -> ReportTurnStart {
    BUSY().store(false);
    if (fallback) report_fallback_line(landed, reason);
    return ReportTurnDeclined{std::move(reason)};
  };
  const std::string name = file_name_of(request.report_path);
  if (request.chain_depth > kDeepestChain)
    return decline(fmt::format("it is {} deep in a chain of report turns", request.chain_depth), true);
  auto data = core::app_config_dir();
  // No fallback line here: report_fallback_line needs the same folder and would return without
  // writing.
  if (!data) return decline(data.error(), false);
  fs::path home = core::home_dir();
  if (home.empty()) home = "/";
  const core::Settings settings = core::load_settings(*data, home);
  // Both sides are normalized first, so /a/./hq and /a/hq count as the same root.
  if (fs::path(request.hq_root).lexically_normal() != fs::path(settings.hq_root).lexically_normal())
    return decline(fmt::format("the HQ root changed since it landed (now {})", settings.hq_root), true);
  if (reports::report_turns_off(*data)) return decline("report-turns.off is present", true);
  if (reports::pause_status(settings.hq_root).paused) return decline("HQ is paused", true);
  const core::Brain brain = core::brain_or_viviro(settings.brain);
  const std::uint64_t turn_id = take_turn_id(*data);
  // Claimed after the other checks, so a report declined by one of them is not marked as having
  // had its turn. A name already claimed needs no fallback line.
  if (!claim_report_turn(name)) return decline("it already had its turn", false);
  TurnGuard guard(BUSY(), turn_id, false, brain, Speed::conversation);
  guard.set_guard_prompt(*data, false);
  struct Closure {
    TurnGuard guard;
    fs::path data;
    std::string name;
    fs::path hq;
    fs::path home;
    std::uint32_t depth;
    core::Brain brain;
    reports::LandedReport landed;
  };
  // Kept behind a shared_ptr so the lambda can be copied and can still move the guard out, which a
  // const call operator could not do with a guard captured by value.
  auto closure = std::make_shared<Closure>(Closure{std::move(guard), *data, name, settings.hq_root, home,
                                                   request.chain_depth, brain, landed});
  auto started = core::start_detached(fmt::format("dovrin-report-turn-{}", turn_id), [closure] {
    report_turn_thread(std::move(closure->guard), closure->data, closure->name, closure->hq, closure->home,
                       closure->depth, closure->brain, closure->landed);
  });
  if (!started) {
    // BUSY was taken at the top and no thread will finish this turn, so it is released here.
    BUSY().store(false);
    return ReportTurnDeclined{fmt::format("no thread for it ({})", started.error())};
  }
  return ReportTurnStarted{turn_id};
}

// Carries out a decision made earlier, whose facts may be stale by now: a start can still turn out
// busy, and the report is then queued.
void start_chain_decision(const reports::ReportTurnRequest& request, const reports::LandedReport& landed, bool pop,
                          const reports::ReportDecision& decision) {
  (void)pop;  // the popup for a landed report is the popup's own
  const std::string name = file_name_of(request.report_path);
  // A too-deep report is still skipped below; this only adds the question to the owner. The lambda
  // copies its values because the detached thread may outlive the references passed in.
  if (decision.kind == reports::ReportDecision::Kind::skip && decision.reason == reports::SkipReason::too_deep) {
    auto started = core::start_detached("dovrin-chain-ask", [hq = request.hq_root, path = request.report_path,
                                                             team = landed.team, depth = request.chain_depth] {
      chain_decision(hq, path, team, depth);
    });
    if (!started) core::debug_line(fmt::format("chain decision: no thread ({})", started.error()));
  }
  core::ReportTurnOutcome outcome;
  {
    // Held over both the start attempt and the enqueue. Otherwise the running turn could end
    // between the busy answer and the push, and a boundary step could look at the queue before the
    // report was in it.
    std::lock_guard lock(queue_mutex());
    switch (decision.kind) {
      case reports::ReportDecision::Kind::start: {
        auto start = start_report_turn(request, landed);
        if (auto* s = std::get_if<ReportTurnStarted>(&start)) {
          outcome.kind = core::ReportTurnOutcome::Kind::started;
          outcome.turn_id = s->turn_id;
        } else if (auto* d = std::get_if<ReportTurnDeclined>(&start)) {
          outcome.kind = core::ReportTurnOutcome::Kind::declined;
          outcome.text = d->reason;
        } else {
          // Only the busy answer is left here. Queued reports leave `outcome` at its default,
          // which is what the log line below shows.
          enqueue({name, request, landed});
        }
        break;
      }
      case reports::ReportDecision::Kind::after_current:
      case reports::ReportDecision::Kind::after_his_next: enqueue({name, request, landed}); break;
      case reports::ReportDecision::Kind::skip:
        outcome.kind = core::ReportTurnOutcome::Kind::skipped;
        outcome.reason = decision.reason;
        break;
    }
  }
  core::debug_line(fmt::format("report turn for {}: {} -> {}", name, core::state_text(decision), core::state_text(outcome)));
}

// Supplies report_turn_step with the queue, its mutex, the draft check and a start function, and
// translates the start's three results into its answer type.
void report_turns_at_boundary() {
  using Answer = ReportStartAnswer<WaitingReportTurn>;
  report_turn_step<WaitingReportTurn>(
      queue_mutex(), queue(), [] { return draft_waiting(window_presence()); },
      [](WaitingReportTurn entry) -> Answer {
        auto start = start_report_turn(entry.request, entry.landed);
        if (auto* s = std::get_if<ReportTurnStarted>(&start)) return {Answer::Kind::started, s->turn_id, "", std::nullopt};
        if (auto* d = std::get_if<ReportTurnDeclined>(&start)) return {Answer::Kind::declined, 0, d->reason, std::nullopt};
        // start_report_turn only read the entry by const reference, so it is still whole and can
        // be handed back for another try.
        return {Answer::Kind::busy, 0, "", std::move(entry)};
      },
      [](const WaitingReportTurn& entry) { return entry.name; });
}

// A snapshot: the number may be out of date once the lock is released.
std::size_t waiting_report_turns() {
  std::lock_guard lock(queue_mutex());
  return queue().size();
}

}  // namespace tamlix::turn
