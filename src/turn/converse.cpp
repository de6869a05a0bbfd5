/*
 * Carries one turn from the message to a TurnResult, taking the cheapest way out first. A reflex
 * may answer with no model; otherwise the brain check, the lookups and the how-to notes shape a
 * prediction, and the HQ folder and context are made ready for run_turn_brains. Each early exit
 * builds its result with app_turn_result, which copies speed and brain from the guard, so those
 * fields must be set before it is called. A finished run goes to close_turn. Report turns and
 * replies in a Decision's thread skip the reflexes, how-to notes and shared agents.
 */
#include "cards/chat_cards.hpp"
#include "cards/loaded_howto.hpp"
#include "turn/converse.hpp"

#include "brain_setup/auth_state.hpp"

#include <system_error>

#include <fmt/format.h>

#include "brains/engines.hpp"
#include "context/context_lines.hpp"
#include "context/ledger.hpp"
#include "context/personality.hpp"
#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "hq/seed.hpp"
#include "reflexes/page_answer.hpp"
#include "reflexes/ping_reflex.hpp"
#include "runs/run_meta.hpp"
#include "store/shop.hpp"
#include "turn/act_reflex.hpp"
#include "turn/brain_run.hpp"
#include "turn/dovrin_bridge.hpp"
#include "turn/howto_block.hpp"
#include "turn/quick_lane.hpp"
#include "turn/reflex_chain.hpp"
#include "turn/reply_checks.hpp"
#include "turn/shared_agents_turn.hpp"
#include "turn/speed.hpp"
#include "turn/turn_context_pieces.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

// Speed and brain are read from the guard at the moment of the call, so a later change to the
// guard doesn't reach a result already built. The caller may still overwrite fields, as the reflex
// path does with source and confirmed.
TurnResult app_turn_result(const TurnGuard& guard, const ConverseInput& in, Outcome outcome, std::string text,
                           std::optional<std::string> detail, std::optional<std::string> ledger_state) {
  TurnResult r;
  r.text = std::move(text);
  r.detail = std::move(detail);
  r.started = in.started;
  r.source = "app";
  r.ledger_state = std::move(ledger_state);
  r.speed = guard.speed;
  r.brain = guard.brain;
  r.outcome = outcome;
  return r;
}

namespace {

// Two folders /a and /b give ["/a", "/b"], and an empty list gives []. The text is for the turn's
// detail; quotes inside a path are not escaped.
std::string folders_text(const std::vector<fs::path>& folders) {
  std::string out = "[";
  for (std::size_t i = 0; i < folders.size(); ++i) out += (i ? ", \"" : "\"") + folders[i].string() + "\"";
  return out + "]";
}

// A turn that could not start its run: her words say why, and so does the log.
TurnResult not_started(const TurnGuard& guard, const ConverseInput& in, std::string why,
                       std::optional<std::string> ledger_state) {
  core::debug_linef("turn {}: no run started: {}", guard.turn_id(), why);
  // The words are made in a statement of their own because the next line moves why away.
  std::string words = context::brain_failure_words(Outcome::died, why);
  return app_turn_result(guard, in, Outcome::died, std::move(words), std::move(why), std::move(ledger_state));
}

}  // namespace

TurnResult converse(TurnGuard& guard, const ConverseInput& in) {
  current_turn_id().store(guard.turn_id());
  const bool report_turn = in.report.has_value();
  const std::int64_t now = core::unix_now_secs();

  // Instant answers: none for a report turn or a reply in a Decision's thread.
  const std::string reflex_text = reflexes::filler_reply(in.prompt);
  // Why a reflex stood back, if one did; the turn then goes on to a brain and the reason is added
  // to the prediction's basis.
  std::optional<std::string> declined;
  if (!report_turn && !in.ask_id) {
    ReflexOutcome reflex = try_reflexes({in.data_folder, in.hq_root, in.home}, reflex_text, now, false);
    declined = std::move(reflex.declined);
    if (reflex.answer) {
      const std::string text = context::styled(context::current_tone(), reflex.answer->text);
      // Set before app_turn_result copies it. The page is then told the prediction, its
      // confirmation and the text, in that order, as on a turn where a brain speaks first comes
      // the prediction.
      guard.speed = Speed::reflex;
      emit_turn_predicted(kTurnPredicted, guard.turn_id(), Speed::reflex, "answered off HQ's own files with no model");
      emit_turn_predicted(kTurnConfirmed, guard.turn_id(), Speed::reflex,
                          "reflex matched and every fact in it was read this call");
      emit_turn_delta(guard, text);
      TurnResult r = app_turn_result(guard, in, Outcome::ok, text, std::nullopt, std::nullopt);
      r.source = "reflex";
      r.confirmed = true;
      r.action_items.added = std::move(reflex.answer->action_item_ids);
      return r;
    }
  }

  // The brain check.
  const BrainCheck check = brain_status(in.data_folder, in.home, in.brain, report_turn);
  // The check may settle on another brain than in.brain, and results from here on must name the
  // one it chose. The wish and the choice are compared again further down for the fallback note.
  guard.brain = check.brain;

  ContextInput cin{.data_folder = in.data_folder, .hq_root = in.hq_root, .message = in.prompt,
                   .turn_id = guard.turn_id(), .report_turn = report_turn, .usable_brain = check.usable,
                   .fallback_note = "", .now = now};
  Lookups lookups;
  if (check.usable) {
    lookups = context_lookups(cin);
  } else {
    // The lookups are skipped when no brain can use them. The state still travels in the results
    // below, and the note joins the prediction's basis.
    lookups.ledger_state = "skipped";
    lookups.ledger_note = "ledger skipped: the brain cannot take this turn";
  }

  // The prediction.
  SpeedGuess guess = predict_speed(in.prompt);
  // A picture question replaces the whole guess, speed and basis both, so this must come before
  // anything is appended to the basis.
  if (!report_turn && !in.ask_id) {
    if (auto label = picture_question_kind(in.prompt)) guess = {Speed::conversation, *label + "; done in this turn"};
  }
  // The basis grows piece by piece, joined with semicolons. A guess "a", a declined reflex "b" and
  // a ledger note "c" give "a; reflex declined b; c", and the note on the loaded how-tos follows
  // later.
  if (declined) guess.basis = fmt::format("{}; reflex declined {}", guess.basis, *declined);
  guess.basis = fmt::format("{}; {}", guess.basis, lookups.ledger_note);
  // The how-to notes loaded for this message: an installed card his message is for.
  cards::LoadedHowto loaded;
  // The notes gather in one string, in the order shop, card, page, and howto_block wraps them at
  // the end. The loaded record is filled alongside, so a new kind of note needs both.
  if (check.usable && !report_turn && !in.ask_id) {
    std::string notes;
    // A shopping question, or a short follow-up to one, gets the shop's how-to.
    loaded.product_card_note = is_shopping_question(in.prompt);
    // A message of up to ten words counts as a possible follow-up; at eleven the previous message
    // is no longer looked at. "And in blue?" after a shopping question therefore still gets the
    // shop's how-to, if the lookups found that earlier message.
    if (!loaded.product_card_note && context::message_words(in.prompt).size() < 11 && lookups.back.previous_message &&
        !core::trim_text(*lookups.back.previous_message).empty())
      loaded.product_card_note = is_shopping_question(*lookups.back.previous_message);
    if (loaded.product_card_note) notes += store::shop_prompt_section();
    if (auto card = cards::matched_card_type(in.data_folder, in.prompt)) {
      loaded.card_type_notes.push_back(card->type.type);
      notes += cards::app_card_prompt(in.data_folder, in.prompt);
    }
    // Beside a shopping question only a page he asked for is a page answer.
    if (const auto page = reflexes::page_answer(in.prompt);
        page.page && (!loaded.product_card_note || page.why == reflexes::kAskedForPage)) {
      loaded.page_answer_note = true;
      loaded.page_by_sonnet = check.brain == core::Brain::viviro;
      notes += page_answer_note(loaded.page_by_sonnet);
    }
    lookups.card_note = howto_block(notes);
  }
  const std::string loaded_note = cards::loaded_howto_note(loaded);
  core::debug_line(fmt::format("intent: {}", loaded_note));
  guess.basis = fmt::format("{}; {}", guess.basis, loaded_note);
  // Set before the brain gate, so a turn that ends there still carries its predicted speed.
  guard.speed = guess.speed;
  emit_turn_predicted(kTurnPredicted, guard.turn_id(), guess.speed, guess.basis);

  // Last gate before anything is started: the brain must be usable and its program found. Past
  // this block check.program can be dereferenced without another test.
  if (!check.usable || !check.program) {
    const std::string brain = std::string(core::brain_name(check.brain));
    const std::string searched = fmt::format("searched PATH and {}", folders_text(check.searched));
    // The sentence starts with a space because it is appended straight to her words; it is empty
    // when no other brain is ready.
    std::string ready = check.ready_instead
                            ? fmt::format(" {} is ready — put it first in Settings if you want me on it.",
                                          core::brain_name(*check.ready_instead))
                            : std::string();
    // A usable brain with no program path gets here too. Its why field doesn't explain that case,
    // so it is treated as not installed.
    switch (check.usable ? BrainCheck::Why::not_installed : check.why) {
      case BrainCheck::Why::signed_out:
        // A provider's key from a variable is no sign-in: she says which variable.
        if (const auto verdict = brain_setup::verdict_of(check.brain); verdict.key_variable)
          return app_turn_result(guard, in, Outcome::not_authenticated,
                                 fmt::format("{} takes its key from {}, which isn't set where Tamlix runs, so nothing "
                                             "ran — the banner over this box says where to set it.",
                                             brain, *verdict.key_variable) + ready,
                                 fmt::format("{} has no key: {} is not set; nothing was spawned", brain,
                                             *verdict.key_variable),
                                 lookups.ledger_state);
        return app_turn_result(guard, in, Outcome::not_authenticated,
                            context::brain_failure_words(Outcome::not_authenticated, brain) + ready,
                            fmt::format("{} is known to be signed out; nothing was spawned", brain), lookups.ledger_state);
      case BrainCheck::Why::too_old:
        return app_turn_result(guard, in, Outcome::no_binary, check.older.value_or("") + ready,
                               fmt::format("the installed {} is older than this build supports; nothing was spawned",
                                           brain),
                               lookups.ledger_state);
      case BrainCheck::Why::not_wired:
        return app_turn_result(guard, in, Outcome::not_wired,
                            fmt::format("the {} brain has no model picked yet, so nothing ran. choose one in Settings → "
                                        "Dovrin.",
                                        brain) + ready,
                            "settings.brain_endpoint is missing or has no address/model", lookups.ledger_state);
      case BrainCheck::Why::not_installed:
        // An engine may bring its own sentence as a format string with a place for the brain's
        // name. It is known only at run time, hence fmt::runtime; an empty one falls through to
        // the general words.
        if (const std::string_view words = brains::brain_engine(check.brain).not_installed_words; !words.empty())
          return app_turn_result(guard, in, Outcome::no_binary, fmt::format(fmt::runtime(words), brain) + ready,
                                 searched, lookups.ledger_state);
        return app_turn_result(guard, in, Outcome::no_binary,
                            context::brain_failure_words(Outcome::no_binary, brain) + (check.usable ? "" : ready),
                            searched, lookups.ledger_state);
      case BrainCheck::Why::other:
      case BrainCheck::Why::none: break;
    }
    return app_turn_result(guard, in, Outcome::not_wired, "", "", lookups.ledger_state);
  }

  // A shared team agent first (owner turns, on a brain that brings them).
  std::optional<core::SharedAgentAnswered> agent_answer;
  std::string agent_section;
  // The two results part ways: the section is text for this turn's context, while the answer is
  // kept aside for close_turn.
  if (!report_turn && !in.ask_id && brains::brain_engine(check.brain).shared_agents) {
    auto agents = shared_agents_for_turn(*check.program, in.prompt, in.home, in.data_folder, [&](const std::string& d) {
      emit_turn_activity(guard, "note", "shared-agent", d);
    });
    agent_section = std::move(agents.section);
    agent_answer = std::move(agents.answered);
  }

  // The fallback-brain note is asked every turn, so a pair told once is not told again.
  cin.fallback_note =
      context::fallback_brain_note(in.data_folder, core::brain_name(in.brain), core::brain_name(check.brain), "");

  // An error ends the turn before any run. On success the value tells whether the folder was
  // created just now, which is only worth a log line.
  if (auto made = hq::create_hq_folder(in.hq_root.string()); !made) {
    return not_started(guard, in, fmt::format("the HQ folder isn't ready to run in: {}", made.error()),
                       lookups.ledger_state);
  } else if (*made) {
    core::debug_line(fmt::format("hq_seed: created a minimal HQ at {}", in.hq_root.string()));
  }

  // Must come before assemble_turn_context, which reads the lookups.
  if (!agent_section.empty()) lookups.ledger_section += "\n" + agent_section;
  auto pieces = assemble_turn_context(cin, lookups);
  if (!pieces)
    return app_turn_result(guard, in, Outcome::no_voice, context::brain_failure_words(Outcome::no_voice), pieces.error(),
                        lookups.ledger_state);

  std::error_code ec;
  // The error code overload doesn't throw, and ec is not looked at, so a missing file or a failed
  // removal doesn't stop the turn.
  fs::remove(in.data_folder / "hq-session.json", ec);
  const core::Settings settings = core::load_settings(in.data_folder, in.home);
  // The lookups and the context take time, and a stop may have come meanwhile. Comparing ids means
  // a stop meant for another turn doesn't end this one.
  if (stopped_turn_id().load() == guard.turn_id())
    return app_turn_result(guard, in, Outcome::cancelled, context::brain_failure_words(Outcome::cancelled),
                        "stopped before her run started", lookups.ledger_state);

  TurnRuns runs = run_turn_brains(
      guard, TurnRunsInput{.turn = in, .check = check, .context = *pieces, .predicted = guess, .settings = settings});
  // Checked before the run's outcome is used: without a record the turn is reported as never
  // started, with the write error as its reason.
  if (!runs.record_written)
    return not_started(guard, in, fmt::format("could not write the run record: {}", runs.record_error),
                       lookups.ledger_state);

  // A run that is still going returns here with left_running set and doesn't pass through
  // close_turn, which is for runs that are over.
  if (runs.outcome.left_running) {
    TurnResult left = app_turn_result(guard, in, runs.outcome.outcome, context::brain_failure_words(runs.outcome.outcome),
                                      runs.outcome.detail, lookups.ledger_state);
    left.left_running = true;
    return left;
  }
  return close_turn(guard, in, std::move(runs), pieces->ledger, lookups.ledger_state, agent_answer);
}

}  // namespace tamlix::turn
