/*
 * Carries a turn through its brain runs and then closes it. run_turn_brains writes a run record,
 * starts the brain and follows it, and may replace that run with a fresh retry or with a run on
 * another brain; close_turn then carries out the reply's actions, adds notes and closes the last
 * record. The record is the shared state: one_run and the replacement steps overwrite it in place,
 * so later code acts on the latest run. A replaced run is closed before its successor's record is
 * created, and the last one is left for close_turn.
 */
#include "turn/brain_run.hpp"

#include "browser/browser_state.hpp"
#include "browser/page_reading.hpp"
#include "keeper/sign_in_turn.hpp"

#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app_runtime/local_app_list.hpp"
#include "brains/engines.hpp"
#include "context/context_lines.hpp"
#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/permission_gate.hpp"
#include "guards/policy.hpp"
#include "hq/leave_hq.hpp"
#include "lists/ask_brief.hpp"
#include "lists/transcript.hpp"
#include "brain_setup/auth_state.hpp"
#include "turn/brain_check.hpp"
#include "turn/cancel.hpp"
#include "turn/delegation_queue.hpp"
#include "turn/reply_actions.hpp"
#include "turn/dovrin_bridge.hpp"
#include "turn/reply_checks.hpp"
#include "turn/run_prepare.hpp"
#include "turn/viviro_model.hpp"
#include "turn/stream_read.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"
#include "upkeep/uploads.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// 48 * 1024 bytes, the most of a report that is asked for when quoting it in the message.
constexpr std::size_t kQuotedReportLimit = 49152;

// A copy of a closed run's record for the run that replaces it: a new id,
// running from now, with none of the old run's results.
core::RunMeta next_record(const core::RunMeta& record, std::string run_id) {
  // Starts from a full copy, so whatever isn't reset below carries over: the turn id, the prompt
  // and the ledger, for example, but also retried_fresh. A new per-run result field in the record
  // needs its own reset here.
  core::RunMeta next = record;
  next.run_id = std::move(run_id);
  next.started_at = core::unix_now_secs();
  next.status = "running";
  next.pid = 0;
  next.pid_started_at.reset();
  next.session_id.reset();
  next.resumed_from.reset();
  next.cancelled_by.reset();
  next.outcome.reset();
  next.text.reset();
  next.finished_at.reset();
  next.cost_usd.reset();
  next.num_turns.reset();
  next.detail.reset();
  return next;
}

void close_replaced(const fs::path& data_folder, core::RunMeta& record, const RunOutcome& outcome) {
  close_run_record(data_folder, record, outcome.outcome, outcome.text, outcome.cost_usd, outcome.num_turns,
                   outcome.session_id, outcome.detail);
}

// Runs one brain run: starts it and follows it to its end.
RunOutcome one_run(TurnGuard& guard, const TurnRunsInput& in, core::RunMeta& record, core::Brain brain,
                   const fs::path& program, const std::vector<fs::path>& outside) {
  RunStartRequest request;
  request.turn_id = guard.turn_id();
  std::error_code ec;
  // On Linux this link names the running program's own file. If it can't be read,
  // request.executable keeps its default and the start goes on.
  if (fs::path self = fs::read_symlink("/proc/self/exe", ec); !ec) request.executable = self;
  request.program = program;
  request.system_prompt_file = in.context.instructions_file;
  request.hq = in.turn.hq_root;
  request.data = in.turn.data_folder;
  request.home = in.turn.home;
  request.meta = record;
  request.model = her_viviro_model(in.settings, std::nullopt);
  request.outside_folders = outside;
  request.browser_wanted = !in.turn.report.has_value();
  request.brain = brain;
  request.policy = guards::read_company_policy();
  request.tool_server = &browser_tools::tool_server_state();
  request.stopped_turn = &stopped_turn_id();
  // The last stop may belong to another turn, so its note is passed on only when the turn ids
  // match.
  request.stop_note = [](std::uint64_t turn) -> std::optional<std::string> {
    LastStop stop = last_stop();
    return stop.turn_id == turn ? stop.note : std::nullopt;
  };
  // A start that fails becomes an ordinary outcome with just its kind and detail filled in. The
  // caller's record is left as it was, so it can still be closed or replaced like that of a run
  // that started.
  auto started = start_brain_run(std::move(request));
  if (!started) {
    RunOutcome failed;
    failed.outcome = started.error().outcome;
    failed.detail = started.error().detail;
    return failed;
  }
  // From here the caller's record is the one the start handed back, and the follow below works on
  // that same object.
  record = started->meta;
  FollowHooks hooks;
  // The hook holds guard and in by reference, which works because it is used within this call.
  // Missing links become an empty list and a missing pid becomes 0.
  hooks.queue_from_turn = [&guard, &in](core::RunMeta& meta, DelegationState state, std::optional<std::uint32_t> pid,
                                        const std::optional<std::string>& task) {
    std::vector<core::TurnLink> links = meta.links.value_or(std::vector<core::TurnLink>{});
    queue_from_turn(guard, in.turn.hq_root, in.turn.data_folder, meta, links, state, pid.value_or(0), task);
  };
  // The run's credentials die with it, when `started` goes after the follow.
  RunOutcome outcome = follow_brain_run(guard, in.turn.hq_root, in.turn.data_folder, record, started->pid, false, hooks);
  // A warm prompt cache that read too little is not taken for warm next time.
  if (started->cache) check_cache_reads(started->run_folder, started->cache->key, started->cache->warm);
  return outcome;
}

}  // namespace

// Builds the part of the prompt that follows the context block. A turn without a report gets the
// follow-up brief of its ask; a report turn gets its own prompt, with the report quoted where
// possible.
std::string brain_message(const TurnRunsInput& in) {
  if (!in.turn.report) return lists::ask_followup_brief(in.turn.hq_root, in.turn.ask_id, in.turn.prompt, lists::default_asks_sources());
  std::string prompt = in.turn.prompt;
  const fs::path report = in.turn.hq_root / "Log" / "Reports" / in.turn.report->name;
  // Copied before the wording is changed below: if the report can't be quoted, the message still
  // tells her to read it and makes no mention of markers.
  std::string message = prompt;
  // The report quoted is read from HQ with no link on the way: a link in its
  // place would hand her the file it leads to.
  const auto bytes = core::read_regular(core::below(in.turn.hq_root) / "Log" / "Reports" / in.turn.report->name,
                                        {.max_bytes = kQuotedReportLimit, .cut = false});
  if (bytes && *bytes && !(*bytes)->empty() && core::is_valid_utf8(**bytes)) {
    prompt = core::replace_all(prompt, ". read it. ",
                               ". its full text, as it stands on disk now, is below between the landed-report markers: "
                               "don't Read the file again. ");
    // A closing marker inside the report would end the quoted block early, so it is altered and
    // the block ends at the marker added below. The heading on the next line is changed likewise,
    // so that quoted text doesn't pass for Tamlix's own section.
    std::string quoted = core::replace_all(**bytes, "</landed-report>", "</landed-report (quoted)>");
    quoted = core::replace_all(quoted, "# For this message: Tamlix's own how-to", "# (quoted) For this message");
    message = fmt::format("{}\n\n{}\n{}\n{}\n", prompt, "<landed-report>", quoted, "</landed-report>");
  }
  // The notice may be marked quiet under the path relative to HQ or under the full path. A match
  // on either leaves the sentence out, since it claims he has already read the summary.
  if (!lists::report_notice_quiet(in.turn.data_folder, (fs::path("Log/Reports") / in.turn.report->name).string()) &&
      !lists::report_notice_quiet(in.turn.data_folder, report.string()))
    message += "\n\nhe already read this report's summary in its notice a moment ago: do not announce it again or "
               "restate what it says. your reply is only what you did about it and anything still his, in a sentence "
               "or two.";
  return message;
}

// Makes at most three runs: the first, one fresh retry after a silent timeout, and one on another
// brain when usage runs out. in.check.program must hold a value, as it is used unchecked. If the
// first record can't be written, record_error is set, record_written isn't, and no brain is
// started.
TurnRuns run_turn_brains(TurnGuard& guard, const TurnRunsInput& in) {
  TurnRuns out;
  out.brain = in.check.brain;
  const std::int64_t now = core::unix_now_secs();
  core::RunMeta& record = out.record;
  // Later runs extend this id. Turn 12 started at 1700000000 gives 1700000000-12, its retry
  // 1700000000-12-again, and a crossing after that adds a dash and the new brain's name.
  record.run_id = fmt::format("{}-{}", now, guard.turn_id());
  record.turn_id = guard.turn_id();
  record.prompt = in.turn.prompt;
  record.brain = std::string(core::brain_name(in.check.brain));
  record.predicted_speed = std::string(speed_word(in.predicted.speed));
  record.predicted_basis = in.predicted.basis;
  record.started_at = now;
  record.status = "running";
  record.ask_id = in.turn.ask_id;
  if (in.turn.report) {
    record.report = in.turn.report->name;
    // A report at depth 2 gives this turn depth 3. The largest value stays as it is, because
    // adding one would wrap to 0 and make a long chain look new.
    record.chain_depth = in.turn.report->chain_depth == std::numeric_limits<std::uint32_t>::max()
                             ? in.turn.report->chain_depth
                             : in.turn.report->chain_depth + 1;
  }
  record.ledger = in.context.ledger;
  // passed_reason is a verb phrase, so the stored sentence reads like "<first brain> is signed
  // out; this turn is on <other brain>".
  if (in.check.passed_over)
    record.crossed = core::Crossing{std::string(core::brain_name(*in.check.passed_over)),
                                    fmt::format("{} {}; this turn is on {}", core::brain_name(*in.check.passed_over),
                                                in.check.passed_reason, core::brain_name(in.check.brain))};
  // A sign-in turn's brain gets the keeper's server and a section on using it.
  if (brains::brain_engine(in.check.brain).sign_in_turns) {
    // Only the tabs on screen count: a sign-in page left in a closed drawer asks for nothing.
    std::vector<keeper::TabSeen> tabs;
    for (auto& [url, title] : browser::drawer_context_text()) tabs.push_back(keeper::TabSeen{std::move(url), std::move(title)});
    record.signin = keeper::sign_in_turn(in.turn.home, in.turn.prompt, "", tabs);
  }
  // Built once and used again: the retry gets the same text, and a crossing gets it after the
  // handoff note. The sign-in section depends on record.signin, so that must be settled before
  // this line.
  const std::string prompt_text =
      in.context.block + (record.signin ? "\n" + keeper::sign_in_section() + "\n" : std::string()) + brain_message(in);
  if (auto written = runs::create_run_record(in.turn.data_folder, record, prompt_text); !written) {
    out.record_error = written.error();
    return out;
  }
  out.record_written = true;

  // His short yes to a pending leave-HQ request allows it for this run.
  if (!in.turn.report && guards::read_company_policy().leave_hq) {
    // This has to come before take_once_grants below, so that a folder he has just allowed can be
    // among those given to this run.
    if (auto allowed = hq::allow_once_from_words(in.turn.prompt, in.turn.hq_root, in.turn.home)) {
      core::debug_line(fmt::format("leave_hq: his words allowed a folder once (request {})", allowed->id));
      if (auto sent = core::emit_leave_hq_settled(allowed->id); !sent)
        core::debug_line(fmt::format("could not emit {}: {}", "dovrin://leave-hq-settled", sent.error()));
    }
  }
  // The finished list serves each run of the turn, and also the look at refusals after the last
  // run.
  std::vector<fs::path> outside = hq::outside_folders_allowed(in.turn.data_folder, in.turn.hq_root, in.turn.home);
  for (fs::path& once : hq::take_once_grants()) outside.push_back(std::move(once));
  // The uploads folder is added only if no listed folder already contains it. For /d/uploads/7,
  // the entry /d/uploads gives "7" and covers it, while /d/other gives "../uploads/7" and doesn't.
  // The comparison is on path text alone, so links are not resolved.
  if (const auto uploads = upkeep::uploads_dir_named_in(in.turn.data_folder, in.turn.prompt)) {
    bool covered = false;
    for (const fs::path& f : outside) {
      auto rel = uploads->lexically_relative(f);
      covered = covered || (!rel.empty() && rel.begin()->string() != "..");
    }
    if (!covered) outside.push_back(*uploads);
  }

  out.outcome = one_run(guard, in, record, in.check.brain, *in.check.program, outside);

  // One fresh run after a first run that timed out before doing anything.
  const fs::path run_folder = in.turn.data_folder / "runs" / record.run_id;
  // A turn he stopped himself is not started again, even if its outcome reads as a timeout.
  if (out.outcome.outcome == Outcome::timed_out && stopped_turn_id().load() != guard.turn_id()) {
    const std::string stream = core::read_text_or_error(run_folder / "stream.jsonl").value_or("");
    // Repeating the prompt is acceptable only while no tool was used; otherwise the second run
    // could do the same work twice.
    if (context::stream_has_no_tool_use(stream)) {
      core::debug_line(fmt::format("turn {}: silent before doing anything ({}); once more, fresh", guard.turn_id(),
                                   out.outcome.detail.value_or("")));
      close_replaced(in.turn.data_folder, record, out.outcome);
      core::RunMeta again = next_record(record, record.run_id + "-again");
      again.retried_fresh = true;
      // If the new record can't be written, the first run's record and its timeout outcome stand,
      // and the turn goes on from there.
      if (runs::create_run_record(in.turn.data_folder, again, prompt_text)) {
        record = std::move(again);
        out.retried_fresh = true;
        out.outcome = one_run(guard, in, record, in.check.brain, *in.check.program, outside);
      }
    }
  }

  // Out of usage: the next ready brain picks the turn up once, told what was done so far.
  if (out.outcome.outcome == Outcome::credits_exhausted && stopped_turn_id().load() != guard.turn_id()) {
    // The path is built anew from record.run_id, because after a retry run_folder still points at
    // the first run.
    const std::string stream =
        core::read_text_or_error(in.turn.data_folder / "runs" / record.run_id / "stream.jsonl").value_or("");
    // One call both marks this brain as out of usage, until the reset found in its stream, and
    // picks the successor. With no brain ready, the credits_exhausted outcome stands.
    if (auto next = remember_signed_out(in.turn.data_folder, in.turn.home, out.brain, rate_limit_reset(stream))) {
      const core::Brain from = out.brain;
      const std::string note = usage_crossed_note(from, next->brain);
      core::debug_line(fmt::format("turn {}: {} ran out of usage; {} picks it up", guard.turn_id(),
                                   core::brain_name(from), core::brain_name(next->brain)));
      close_replaced(in.turn.data_folder, record, out.outcome);
      emit_turn_activity(guard, "note", "crossed",
                         fmt::format("{} ran out of usage; this turn is on {}", core::brain_name(from),
                                     core::brain_name(next->brain)));
      // Sent before the new run starts, so the note stands between the old brain's words and the
      // new one's in the live reply.
      emit_turn_delta(guard, fmt::format("\n\n{}\n\n", note));
      (void)context::fallback_brain_note(in.turn.data_folder, core::brain_name(in.turn.brain),
                                         core::brain_name(next->brain), "ran out of usage");
      core::RunMeta crossing = next_record(record, fmt::format("{}-{}", record.run_id, core::brain_name(next->brain)));
      crossing.brain = std::string(core::brain_name(next->brain));
      const brains::BrainEngine& taking = brains::brain_engine(next->brain);
      // A crossing can drop these abilities but never add them: each stays on only if the old run
      // had it and the new brain's engine supports it.
      crossing.signin = crossing.signin && taking.sign_in_turns;
      crossing.page_maker = crossing.page_maker && taking.page_maker;
      // The handoff note goes first, so the new brain learns what the old one did before it reads
      // the request itself.
      if (runs::create_run_record(in.turn.data_folder, crossing, handoff_note(from, stream) + prompt_text)) {
        // The record, out.brain and guard.brain all change before the run begins, so that what
        // follows names the brain now at work.
        record = std::move(crossing);
        out.brain = next->brain;
        guard.brain = next->brain;
        out.outcome = one_run(guard, in, record, next->brain, next->program, outside);
        // The second brain ran out too. That is remembered for later turns, but no third brain is
        // tried in this one.
        if (out.outcome.outcome == Outcome::credits_exhausted) {
          const std::string again =
              core::read_text_or_error(in.turn.data_folder / "runs" / record.run_id / "stream.jsonl").value_or("");
          brain_setup::remember_out_of_usage(core::brain_name(next->brain), rate_limit_reset(again),
                                             core::unix_now_secs());
        }
      }
    }
  }

  // Placed after the last possible run, since a retry or a crossing keeps the same turn id and
  // could still be waiting on a card.
  if (const std::size_t withdrawn = guards::withdraw_turn_gates(guard.turn_id()); withdrawn > 0)
    core::debug_line(fmt::format("permission gate: {} card(s) of turn {} withdrawn, the turn ended", withdrawn,
                                 guard.turn_id()));
  // A turn whose way out of HQ was already put to him at the gate is settled:
  // its refusals are not asked about a second time.
  if (!guards::turn_asked_at_gate(guard.turn_id()))
    hq::leave_hq_request_from_denials(guard.turn_id(), in.turn.data_folder / "runs" / record.run_id / "stream.jsonl",
                                      in.turn.hq_root, in.turn.home, in.turn.data_folder, outside);
  out.speed = out.outcome.confirmed ? Speed::delegation : in.predicted.speed;
  // Credits the result to the brain that ran last; after a crossing that is the new one, with the
  // new run's outcome.
  brain_setup::note_turn_outcome(core::brain_name(out.brain), out.outcome.outcome == Outcome::ok,
                            out.outcome.outcome == Outcome::not_authenticated, core::unix_now_secs());
  // The final flag tells nothing_back_text whether work was queued or confirmed, alongside the
  // run's outcome, text and detail.
  out.reply = nothing_back_text(out.outcome.outcome, out.brain, out.outcome.text, out.outcome.detail,
                                record.queued || out.outcome.confirmed);
  return out;
}

// The order matters: actions are carried out first because the reply check uses their results,
// then the note and footer are added, and the record is closed once the text is final. Each
// addition is also sent as a delta, so the live reply and the stored one gain the same words.
TurnResult close_turn(TurnGuard& guard, const ConverseInput& in, TurnRuns runs, std::vector<core::LedgerRef> ledger,
                      std::string ledger_state, const std::optional<core::SharedAgentAnswered>& agent) {
  const bool report_turn = in.report.has_value();
  ReplyActionsTurn turn{.hq_root = in.hq_root, .outcome = runs.outcome.outcome, .report_turn = report_turn,
                        .ask_id = in.ask_id, .home = in.home, .report_file = std::nullopt, .run_folder = std::nullopt,
                        .ask_send = {}, .said = in.prompt, .ask_ticket = {}, .ask_calendar = {}};
  // A report turn passes on its report's file, other turns their run folder. With no report and no
  // run id, both stay empty.
  if (in.report) turn.report_file = in.hq_root / "Log" / "Reports" / in.report->name;
  else if (!runs.record.run_id.empty()) turn.run_folder = in.data_folder / "runs" / runs.record.run_id;
  CarriedOut done = carry_out_reply_actions(guard, turn, runs.reply, runs.record, &open_page_in_drawer);
  // The text is moved out of done.filed, so use reply from here on; the action items and the ask
  // are still taken from done.filed further down.
  std::string reply = std::move(done.filed.text);
  if (runs.outcome.outcome == Outcome::ok) app_runtime::take_in_hq_apps_later(in.data_folder, in.home, in.hq_root);

  ReplyCheckInput check;
  check.reply = reply;
  check.outcome = runs.outcome.outcome;
  check.confirmed = runs.outcome.confirmed;
  check.report_turn = report_turn;
  check.block_has_queue = done.block_has_queue;
  check.block_makes_or_submits_app = done.block_makes_or_submits_app;
  check.hq = in.hq_root;
  check.data_folder = in.data_folder;
  check.started_at = runs.record.started_at;
  check.run_id = runs.record.run_id;
  if (auto note = reply_check_note(check)) {
    reply += "\n\n" + *note;
    emit_turn_delta(guard, "\n\n" + *note);
  }
  // The footer is chosen after the check note was added, so source_footer sees that note too. Runs
  // that didn't end ok get no footer.
  if (runs.outcome.outcome == Outcome::ok) {
    if (auto footer = context::source_footer(agent ? &*agent : nullptr, reply)) {
      reply += *footer;
      emit_turn_delta(guard, *footer);
    }
  }
  close_run_record(in.data_folder, runs.record, runs.outcome.outcome, reply, runs.outcome.cost_usd,
                   runs.outcome.num_turns, runs.outcome.session_id, runs.outcome.detail);
  TurnResult r;
  r.cost_usd = runs.outcome.cost_usd;
  r.num_turns = runs.outcome.num_turns;
  r.text = reply;
  r.action_items = done.filed.action_items;
  // A turn that didn't end ok leaves the result's ledger at its default, while ledger_state is
  // handed back either way.
  if (runs.outcome.outcome == Outcome::ok) r.ledger = std::move(ledger);
  r.session_id = runs.outcome.session_id;
  r.detail = runs.outcome.detail;
  r.ask = done.filed.ask;
  r.started = in.started;
  // The same word whichever brain ran; r.brain names the one that did.
  r.source = "viviro";
  r.ledger_state = std::move(ledger_state);
  r.confirmed = runs.outcome.confirmed;
  r.retried_fresh = runs.retried_fresh;
  r.speed = runs.speed;
  r.brain = runs.brain;
  r.outcome = runs.outcome.outcome;
  return r;
}

}  // namespace tamlix::turn
