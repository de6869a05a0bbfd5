#pragma once
// Other teams' agents installed as git clones in the data folder's
// "shared-agents" folder: added from a source address, listed, removed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context/knowledge_text.hpp"
#include "core/records_agents.hpp"
#include "core/result.hpp"
#include "org/agent_card.hpp"

namespace tamlix::org {

// One installed agent as listed; usable exactly when `error` is none.
using SharedAgent = core::SharedAgentRow;

// <data>/shared-agents.
std::filesystem::path shared_agents_dir(const std::filesystem::path& data);

// Clones the source, checks its card and installs it under the card's name,
// with text copies of its documents made by `reader`.
Result<SharedAgent> clone_shared_agent(const std::filesystem::path& data, const std::filesystem::path& home,
                                       std::string_view source, const context::TextReader& reader);

// Every installed agent, by name; an unreadable one carries its error.
std::vector<SharedAgent> list_shared_agents(const std::filesystem::path& data);

// Deletes this computer's copy of the agent; its repository is untouched.
Result<void> remove_shared_agent(const std::filesystem::path& data, std::string_view name);

// Git settings every shared-agent clone carries: links in the repository are
// checked out as plain files holding the link text, so nothing in a clone
// leads out of it.
inline constexpr const char* kNoLinksSetting = "core.symlinks";

}  // namespace tamlix::org
