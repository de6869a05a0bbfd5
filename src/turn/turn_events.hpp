#pragma once
// The events through which the windows follow a turn. Payload keys are in a
// fixed order; an optional key is left out when it has no value. A failed
// send is logged and never fails the turn.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records_replies.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

inline constexpr std::string_view kTurnPredicted = "dovrin://turn-predicted";
inline constexpr std::string_view kTurnConfirmed = "dovrin://turn-confirmed";

struct TurnStarted {
  std::uint64_t turn_id = 0;
  std::string text;
  core::Brain brain = core::Brain::viviro;
  std::int64_t at = 0;
  std::optional<std::string> hold_id;
  std::optional<std::string> ask_id;
  std::optional<std::string> report_path;
};
void emit_turn_started(const TurnStarted& started);

// turn-predicted or turn-confirmed (the name says which).
void emit_turn_predicted(std::string_view event_name, std::uint64_t turn_id, Speed speed, std::string_view basis);

// The next piece of her reply, numbered from the guard's sequence.
void emit_turn_delta(TurnGuard& guard, std::string_view text);

// A step of the turn: kind "tool" for the brain's tool calls, "note" for
// the engine's own notes; the payload carries the plain words and icon the
// windows show for it.
void emit_turn_activity(TurnGuard& guard, std::string_view kind, std::string_view name, std::string_view detail);

// Brings the popup up for her reply; empty where the run has no popup to bring up.
using ReplyPop = std::function<void()>;
// The step of every run of this program: none of them brings a popup up for a reply yet.
inline const ReplyPop kNoReplyPopup{};

nlohmann::ordered_json turn_ended_payload(std::uint64_t turn_id, const TurnResult& result);
// Sends turn-ended, then brings the popup up for the reply through `pop_up`
// when the guard asks for it and the turn was not cancelled.
void emit_turn_ended(TurnGuard& guard, const TurnResult& result, const ReplyPop& pop_up);

// Sends a transcript line as it stands.
void emit_transcript_appended(const core::Turn& line);

}  // namespace tamlix::turn
