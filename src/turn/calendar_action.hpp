#pragma once
// Her reply's calendar action: an event added, moved or deleted on his
// calendar, each only after his Allow on the turn's card.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "guards/permission_gate.hpp"

namespace tamlix::turn {

using GateAsker = std::function<guards::GateOutcome(guards::GateQuestion question, std::chrono::seconds wait)>;

// The sentence that goes under her reply, in brackets.
std::string calendar_action(const std::filesystem::path& data_dir, const core::json::Json& member, std::uint64_t turn_id,
                            const GateAsker& ask, std::int64_t now);

}  // namespace tamlix::turn
