/*
 * Turns each stage of a turn into a JSON payload and sends it to the windows as a named event.
 * Between turn-started and turn-ended, the deltas and activities draw their numbers from one
 * counter in the TurnGuard, so a reader can put the two kinds in order. Ending a turn changes the
 * guard before anything is sent, which keeps a later abandon from sending a second turn-ended.
 * Transcript lines travel apart from this, and hers get their links added on the way.
 */
#include "turn/turn_events.hpp"

#include <cmath>
#include <cstdlib>

#include "cards/text_links.hpp"
#include "context/ledger.hpp"
#include "context/turn_outcome.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "runs/plain_step.hpp"
#include "turn/hq_light.hpp"
#include "turn/transcript_view.hpp"

namespace tamlix::turn {

namespace {

// Some records convert straight to JSON, others to a wrapper that may hold a failure; the requires
// test picks the branch at compile time. A failed conversion becomes JSON null, so the event still
// goes out with that key set to null.
nlohmann::ordered_json as_json(const auto& record) {
  auto value = core::json::to_value(record);
  if constexpr (requires { value.has_value(); }) {
    if (!value) return nullptr;
    return std::move(*value);
  } else {
    return value;
  }
}

void emit_logged(std::string_view name, const nlohmann::ordered_json& payload) {
  core::emit_or_log(std::string(name), payload);
}

}  // namespace

void emit_turn_started(const TurnStarted& s) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["turn_id"] = s.turn_id;
  p["text"] = s.text;
  p["brain"] = core::brain_name(s.brain);
  p["at"] = s.at;
  if (s.hold_id) p["hold_id"] = *s.hold_id;
  if (s.ask_id) p["ask_id"] = *s.ask_id;
  if (s.report_path) p["report_path"] = *s.report_path;
  // The words the team board shows for this turn (its HQ light's task), by
  // which the pages tell her own turn's row there from any other.
  if (!s.report_path) {
    // getenv gives null when HOME is unset, and a std::string must not be built from null, so that
    // case is passed on as nullopt.
    const char* home = std::getenv("HOME");
    p["label"] = light_task_label(s.text, home ? std::optional<std::string>(home) : std::nullopt);
  }
  emit_logged("dovrin://turn-started", p);
}

void emit_turn_predicted(std::string_view event_name, std::uint64_t turn_id, Speed speed, std::string_view basis) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["turn_id"] = turn_id;
  p["speed"] = speed_word(speed);
  p["basis"] = basis;
  emit_logged(event_name, p);
}

void emit_turn_delta(TurnGuard& guard, std::string_view text) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["turn_id"] = guard.turn_id();
  p["seq"] = guard.next_seq();
  p["text"] = text;
  emit_logged("dovrin://turn-delta", p);
}

void emit_turn_activity(TurnGuard& guard, std::string_view kind, std::string_view name, std::string_view detail) {
  const runs::PlainStep step = runs::plain_step(kind, name, detail);
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["turn_id"] = guard.turn_id();
  // Takes the next number of the same sequence the deltas use: a delta, an activity and a delta
  // get 0, 1 and 2.
  p["seq"] = guard.next_seq();
  p["kind"] = kind;
  p["name"] = name;
  p["detail"] = detail;
  p["icon"] = step.icon;
  p["words"] = step.words;
  emit_logged("dovrin://turn-activity", p);
}

nlohmann::ordered_json turn_ended_payload(std::uint64_t turn_id, const TurnResult& r) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["turn_id"] = turn_id;
  p["outcome"] = context::outcome_word(r.outcome);
  std::string text = r.text;
  // A reply of nothing but whitespace, such as " \n", is replaced in the payload only; r.text
  // stays as it was. Any other character lets the text through untouched, outer spaces included.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) text = "nothing came back.";
  p["text"] = text;
  p["source"] = r.source;
  p["brain"] = core::brain_name(r.brain);
  p["speed"] = speed_word(r.speed);
  p["confirmed"] = r.confirmed;
  // session_id, cost_usd, num_turns and detail go out as null when they have no value, while
  // action_items, ask, ledger and ledger_state below are left out.
  p["session_id"] = r.session_id ? nlohmann::ordered_json(*r.session_id) : nlohmann::ordered_json(nullptr);
  p["retried_fresh"] = r.retried_fresh;
  // JSON has no NaN or infinity, so a cost that is not finite is sent as null too.
  p["cost_usd"] = r.cost_usd && std::isfinite(*r.cost_usd) ? nlohmann::ordered_json(*r.cost_usd)
                                                            : nlohmann::ordered_json(nullptr);
  p["num_turns"] = r.num_turns ? nlohmann::ordered_json(*r.num_turns) : nlohmann::ordered_json(nullptr);
  // Measured when the payload is built, so a second call for the same result gives a later figure.
  p["duration_ms"] = duration_ms_since(r.started);
  p["detail"] = r.detail ? nlohmann::ordered_json(*r.detail) : nlohmann::ordered_json(nullptr);
  if (action_items_worth_sending(r.action_items)) p["action_items"] = as_json(r.action_items);
  if (r.ask) p["ask"] = as_json(*r.ask);
  if (auto kept = core::filter_ledger_refs(r.ledger); !kept.empty()) {
    nlohmann::ordered_json refs = nlohmann::ordered_json::array();
    for (const auto& ref : kept) refs.push_back(as_json(ref));
    p["ledger"] = std::move(refs);
  }
  if (r.ledger_state) p["ledger_state"] = *r.ledger_state;
  return p;
}

void emit_turn_ended(TurnGuard& guard, const TurnResult& result, const ReplyPop& pop_up) {
  // Must come before the send: abandon() and the guard's destructor look at this mark and stay
  // silent once it is set.
  guard.mark_finished();
  emit_logged("dovrin://turn-ended", turn_ended_payload(guard.turn_id(), result));
  if (guard.pop_for_reply() && result.outcome != Outcome::cancelled && pop_up) pop_up();
}

void emit_transcript_appended(const core::Turn& line) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  core::Turn shown = line;
  // Her new line carries the links its words name, as the transcript view gives them.
  if (shown.role == "dovrin") {
    if (auto data_folder = core::app_config_dir()) {
      // turn_text_links works on a vector, so the copy is moved into a vector of one and taken
      // back out afterwards; the caller's line is not changed.
      std::vector<core::Turn> one{std::move(shown)};
      cards::turn_text_links(one, mentioned_paths(*data_folder / "transcript.jsonl"),
                             cards::turn_project_links(*data_folder), linkable_apps(*data_folder));
      shown = std::move(one.front());
    }
  }
  p["turn"] = as_json(shown);
  emit_logged("dovrin://transcript-appended", p);
}

}  // namespace tamlix::turn
