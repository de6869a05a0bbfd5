#pragma once
// Which installed shared agent, if any, the owner's message belongs to: the
// agents that can be asked, the score of a message against each, and the one
// the turn asks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "org/ask.hpp"

namespace tamlix::org {

// The version of the installed app of that id when it is an agent app.
using AgentAppVersion = std::function<std::optional<std::string>(const std::string& id)>;

// Installed agents without an error, by name.
std::vector<UsableSharedAgent> usable_shared_agents(const std::filesystem::path& data,
                                                    const AgentAppVersion& app_version = {});

// Lower-cased letter-and-digit words; a trailing "s" goes when three bytes stay.
std::vector<std::string> message_words(std::string_view text);

// Where the run first occurs in the words as consecutive elements.
std::optional<std::size_t> find_words(const std::vector<std::string>& words, const std::vector<std::string>& run);

struct AddresseeMatch {
  std::string reason;
  std::uint32_t score = 0;
  UsableSharedAgent agent;
};

// The match when the message addresses the agent (by @name, "ask <name>",
// "<team> team/agent", or by naming enough of its topics).
std::optional<AddresseeMatch> shared_agent_addressee(std::string_view message, const UsableSharedAgent& agent);

// The one agent to ask: the best score, and only when no other shares it.
std::optional<AddresseeMatch> pick_shared_agent(std::vector<AddresseeMatch> matches);

// The answer to a brain that tries an action of an agent's store section:
// always a sentence, since no action is carried out here.
std::string shared_agent_store_action(std::string_view agent_name, std::string_view action);
std::string shared_agent_store_action_in(const std::filesystem::path& data, std::string_view agent_name,
                                         std::string_view action);

}  // namespace tamlix::org
