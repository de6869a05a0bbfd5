#pragma once
// The cleaner every owner message goes through before the reflexes, and the
// answer to a presence check or a test message.
#include <optional>
#include <string>
#include <string_view>

#include "reflexes/reflex.hpp"

namespace tamlix::reflexes {

// Spoken fillers ("um", "uh" ...) and one trailing thanks or politeness
// phrase taken out; the other words joined by single blanks. A message of
// fillers alone comes back trimmed.
std::string filler_reply(std::string_view message);

// The numbers are the ones the turn engine's callers know: 1 a test message,
// 0 a presence check or a bare greeting, 2 not a ping.
enum class PingKind { Presence = 0, Test = 1, NotPing = 2 };
PingKind ping_kind(std::string_view message);

// "I'm here." or "I'm here, and your message came through.", with a note
// that the running turn goes on when it is answered beside one.
std::optional<ReflexAnswer> ping_reply(std::string_view message, bool beside_turn);

}  // namespace tamlix::reflexes
