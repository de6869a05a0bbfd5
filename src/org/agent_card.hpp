#pragma once
// The card a shared agent's repository carries in its root (card.json): who
// the agent is, who publishes and owns it, what it knows, who may ask it,
// and where its instructions and knowledge lie.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_agents.hpp"
#include "core/result.hpp"

namespace tamlix::org {

// The card's record and its store section are the core's shared records.
using AgentCard = core::Card;
using StoreInfo = core::StoreInfo;

// The one card format this program reads.
inline constexpr std::uint32_t kCardVersion = 1;
// card.json may hold at most this many bytes.
inline constexpr std::size_t kCardMaxBytes = 65536;

// Parses card text and checks it.
Result<AgentCard> validate_agent_card(std::string_view text);

// card.json of a repository folder, checked, with its instructions file present.
Result<AgentCard> read_agent_card(const std::filesystem::path& repo);

// No control character (C0, DEL or C1) anywhere.
bool is_one_line(std::string_view text);

// A relative path that stays inside a repository: no leading "/", no "\",
// and no empty or dot-led piece.
bool is_plain_repo_path(std::string_view text);


// A name shown in double quotes with quotes, backslashes and control
// characters escaped, as the owner's error sentences quote it.
std::string quoted_name(std::string_view name);

// Whether `rel` (a plain repository path) names a regular file below `repo`
// reached without following any symbolic link.
bool regular_file_beneath(const std::filesystem::path& repo, std::string_view rel);

// The text of such a file, at most `limit` bytes; an error when it is not one.
Result<std::string> read_file_beneath(const std::filesystem::path& repo, std::string_view rel, std::size_t limit);

}  // namespace tamlix::org
