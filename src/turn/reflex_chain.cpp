/*
 * Tries the reflexes one after another on a message and keeps the first answer, and separately
 * tells whether a message would be taken by one at all. The yes-or-no test uses its own checks
 * instead of running the chain, so the two can disagree if state changes in between;
 * quick_turn_body covers that case. A reflex added to the chain needs a matching check in the
 * test, or it won't be offered beside a busy turn.
 */
#include "turn/reflex_chain.hpp"

#include <variant>

#include "mail/mail_reflexes.hpp"
#include "reflexes/ask_reflex.hpp"
#include "reflexes/build_reflex.hpp"
#include "reflexes/decision_reflex.hpp"
#include "reflexes/ping_reflex.hpp"
#include "turn/act_reflex.hpp"
#include "turn/decision_reflex.hpp"
#include "turn/timer_replies.hpp"
#include "timers/timer_ops.hpp"
#include "timers/timer_words.hpp"
#include "core/text.hpp"

namespace tamlix::turn {

namespace {

// Lets reflexes that return plain text join the chain; no text stays no answer.
std::optional<reflexes::ReflexAnswer> as_answer(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return reflexes::ReflexAnswer{std::move(*text), {}};
}

}  // namespace

ReflexOutcome try_reflexes(const ReflexPlaces& at, std::string_view text, std::int64_t now, bool beside_turn) {
  ReflexOutcome out;
  // A ringing timer is stopped before anything else is considered.
  out.answer = as_answer(timer_stop_reflex(at.data_folder, text));
  if (!out.answer) out.answer = as_answer(act_reflex_reply(at.data_folder, at.hq_root, text, now, at.home));
  if (!out.answer) out.answer = reflexes::ask_reflex(at.data_folder, at.hq_root, text);
  if (!out.answer) out.answer = as_answer(file_decision_reflex(at.data_folder, at.hq_root, text));
  if (!out.answer) out.answer = as_answer(mail::mail_schedule_reflex(at.data_folder, text));
  if (!out.answer && !beside_turn) out.answer = reflexes::ping_reply(text, false);
  if (!out.answer) out.answer = reflexes::build_reflex(at.hq_root, text);
  if (!out.answer) {
    // A decline is only noted, not treated as an answer. Beside a turn the ping still follows, so
    // declined and answer can both be set.
    const auto status = reflexes::status_reflex(at.hq_root, text);
    if (const auto* found = std::get_if<reflexes::LookupAnswer>(&status))
      out.answer = reflexes::ReflexAnswer{found->text, {}};
    else if (const auto* declined = std::get_if<reflexes::LookupDecline>(&status))
      out.declined = declined->reason;
  }
  if (!out.answer && beside_turn) out.answer = reflexes::ping_reply(text, true);
  return out;
}

bool reflex_takes_at_once(const ReflexPlaces& at, std::string_view text) {
  const std::int64_t now = core::unix_now_secs();
  if (timers::timer_request(text, now, core::local_utc_offset(now))) return true;
  // Stop words count only while a timer is ringing; otherwise the remaining checks decide.
  if (timers::is_stop_words(text) && !timers::ringing_timers(at.data_folder, now).empty()) return true;
  if (mail::mail_reflex(text)) return true;
  return find_act(at.data_folder, at.hq_root, text, at.home).has_value() ||
         reflexes::ask_reflex_ready(at.data_folder, at.hq_root, text) ||
         reflexes::decision_reflex_applies(at.data_folder, text) || reflexes::build_question(text) ||
         std::holds_alternative<reflexes::LookupAnswer>(reflexes::status_reflex(at.hq_root, text)) ||
         reflexes::ping_kind(text) != reflexes::PingKind::NotPing;
}

}  // namespace tamlix::turn
