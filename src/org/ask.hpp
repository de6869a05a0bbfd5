#pragma once
// Asking an installed shared agent inside the owner's turn: its clone is
// brought up to date, the owner must be on its card, and `viviro` runs once
// in the clone with only the read-only file tools, the team's instructions
// and the list of its documents' text copies. Its answer comes back with the
// files it came from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "org/agent_card.hpp"

namespace tamlix::org {

// An installed agent that can be asked.
struct UsableSharedAgent {
  AgentCard card;
  std::string dir;
  std::string source;
  std::string commit;
  std::optional<std::string> app_version;
};


// The owner is not among the card's askers.
struct SharedAgentNotAsked {
  std::string label;
  std::string team;
  std::string owner;
};

struct SharedAgentFailed {
  std::string label;
  std::string team;
  std::string message;
};

using SharedAgentAnswer = std::variant<core::SharedAgentAnswered, SharedAgentNotAsked, SharedAgentFailed>;

// Held shared by every ask, exclusively by whatever replaces an agent's folder.
std::shared_mutex& shared_agents_lock();

// What an ask needs beyond the turn's own values: the data folder (for the
// guards' configuration) and the program that answers the secret hook and
// reads documents.
struct AskSetup {
  std::filesystem::path viviro;
  std::filesystem::path home;
  std::filesystem::path data;
  std::filesystem::path guard_program;
  std::uint64_t limit_secs = 120;
};

// The setup of an ask from this data folder, with this program as the hook.
AskSetup ask_setup_for(const std::filesystem::path& viviro, const std::filesystem::path& home,
                       const std::filesystem::path& data);

// The entry the turn engine calls: the data folder and this program are found here.
SharedAgentAnswer ask_shared_agent(const std::filesystem::path& viviro, const UsableSharedAgent& agent,
                                   std::string_view message, const std::filesystem::path& home);
SharedAgentAnswer ask_shared_agent_with(const AskSetup& setup, const UsableSharedAgent& agent,
                                        std::string_view message);

// A plain repository path naming a regular file below the folder, reached
// without any symbolic link.
bool is_repo_file(const std::filesystem::path& repo, std::string_view text);

// "<" and ">" as "‹" and "›", so that outside text cannot close our tags.
std::string quote_safe(std::string_view text);

// Whether the owner's address is allowed by the card's askers.
bool asker_may_ask(const std::vector<std::string>& askers, const std::optional<std::string>& email);

// The agent's system prompt; `copies` are the documents that have text copies.
std::string shared_agent_system_prompt(const std::string& label, const std::string& team, const std::string& owner,
                                       std::string_view knowledge, const std::string& instructions,
                                       const std::vector<std::string>& copies);

// The paths a "Sources:" line names, as plain repository paths.
std::vector<std::string> cited_sources(std::string_view line);

// What the run's stream gave: the last answer and the files it read.
struct AgentStream {
  std::optional<std::string> answer;
  std::vector<std::string> files_read;
};
AgentStream read_agent_stream(std::string_view output);

// The answer without its Sources line, and the sources it came from (cited
// files, else the files read), at most 8.
struct AnswerParts {
  std::string body;
  std::vector<std::string> sources;
};
AnswerParts answer_parts(const std::filesystem::path& repo, std::string_view answer,
                         const std::vector<std::string>& files_read);

// The deny rules of the program's protected files and folders in Viviro's
// rule syntax, and the run settings that carry them with the secret hook.
std::vector<std::string> shared_agent_deny_rules(const std::filesystem::path& data, const std::filesystem::path& home);
std::string shared_agent_run_settings(const std::filesystem::path& data, const std::filesystem::path& home,
                                      const std::filesystem::path& guard_program);

}  // namespace tamlix::org
