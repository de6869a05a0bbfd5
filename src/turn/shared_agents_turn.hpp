#pragma once
// A message that clearly belongs to an installed shared team agent is put to
// that agent first; her context then carries its answer as quoted data, or
// the list of installed agents when none was asked.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/records_agents.hpp"

namespace tamlix::turn {

struct SharedAgentsOutcome {
  std::string section;  // for her context; empty when no agent is installed
  std::optional<core::SharedAgentAnswered> answered;
};

// `activity` gets each "shared-agent" note's detail as it happens.
SharedAgentsOutcome shared_agents_for_turn(const std::filesystem::path& viviro, std::string_view message,
                                           const std::filesystem::path& home, const std::filesystem::path& data,
                                           const std::function<void(const std::string&)>& activity);

}  // namespace tamlix::turn
