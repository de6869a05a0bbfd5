/*
 * Keeps one process-wide copy of the running turn for the phone. The listener from
 * register_turn_relays passes the four turn events to relay_turn_event, which changes the copy
 * under a mutex; phone_turn_json works on a snapshot from live_turn, so the lock is free while it
 * builds JSON. A start replaces whatever is mirrored, and the other events count only when their
 * turn id matches, so late events of an earlier turn are dropped.
 */
#include "phone/relays.hpp"

#include <mutex>

#include "core/events.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "runs/plain_step.hpp"

namespace tamlix::phone {
namespace {

struct Mirror {
  std::mutex lock;
  std::optional<LiveTurn> turn;
};

Mirror& mirror() {
  static Mirror m;
  return m;
}

std::string string_or(const Json& payload, const char* key, std::string fallback) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

void relay_turn_event(std::string_view event, std::string_view payload_text) {
  // With exceptions turned off, broken JSON comes back as a discarded value instead of throwing
  // into the event's sender.
  const Json payload = Json::parse(payload_text, nullptr, false);
  if (payload.is_discarded()) return;
  // Stays 0 when turn_id is missing or is not an unsigned number.
  std::uint64_t id = 0;
  if (payload.is_object())
    if (auto it = payload.find("turn_id"); it != payload.end() && it->is_number_unsigned()) id = it->get<std::uint64_t>();
  const Json object = payload.is_object() ? payload : Json::object();
  Mirror& m = mirror();
  std::lock_guard lock(m.lock);
  if (event == "dovrin://turn-started") {
    LiveTurn turn;
    turn.turn_id = id;
    const auto report = object.find("report_path");
    turn.report = report != object.end() && !report->is_null();
    // A turn started by a report leaves said unset, which the phone reads as null.
    if (!turn.report) turn.said = string_or(object, "text", "");
    if (auto at = object.find("at"); at != object.end() && at->is_number_integer()) {
      // An unsigned number past the signed range counts as none.
      if (at->is_number_unsigned() && at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        turn.at = 0;
      else
        turn.at = at->get<std::int64_t>();
    }
    m.turn = std::move(turn);
    return;
  }
  if (!m.turn || m.turn->turn_id != id) return;
  if (event == "dovrin://turn-delta") {
    const std::string piece = string_or(object, "text", "");
    m.turn->text += piece;
    // Visible text ends the run of steps shown so far; a piece of blanks alone leaves them
    // standing.
    if (!core::trim_text(piece).empty()) m.turn->steps.clear();
  } else if (event == "dovrin://turn-activity") {
    const runs::PlainStep step =
        runs::plain_step(string_or(object, "kind", "tool"), string_or(object, "name", ""), string_or(object, "detail", ""));
    m.turn->doing = step.words;
    auto& steps = m.turn->steps;
    // A repeat of the newest step is not added again; a fifth different one pushes out the oldest.
    if (steps.empty() || steps.back().words != step.words || steps.back().icon != step.icon)
      steps.push_back({step.words, std::string(step.icon)});
    if (steps.size() > 4) steps.erase(steps.begin());
  } else if (event == "dovrin://turn-ended") {
    m.turn.reset();
  }
}

std::optional<LiveTurn> live_turn() {
  Mirror& m = mirror();
  std::lock_guard lock(m.lock);
  return m.turn;
}

void forget_live_turn() {
  Mirror& m = mirror();
  std::lock_guard lock(m.lock);
  m.turn.reset();
}

Json phone_turn_json() {
  const auto turn = live_turn();
  if (!turn) return nullptr;
  Json steps = Json::array();
  for (const auto& s : turn->steps) steps.push_back(Json{{"icon", s.icon}, {"words", s.words}});
  Json out = Json::object();
  out["turn_id"] = turn->turn_id;
  out["said"] = turn->said ? Json(*turn->said) : Json(nullptr);
  out["text"] = turn->text;
  out["doing"] = turn->doing ? Json(*turn->doing) : Json(nullptr);
  out["steps"] = std::move(steps);
  out["at"] = turn->at;
  out["report"] = turn->report;
  return out;
}

void register_turn_relays() {
  // Register once: a second listener would append each delta's text twice.
  core::add_event_listener([](const std::string& name, const std::string& payload) {
    for (std::string_view event : kTurnEvents)
      if (name == event) return relay_turn_event(name, payload);
  });
}

}  // namespace tamlix::phone
