#pragma once
// The file operations the operating system refused to a Codex turn's tool
// calls, as Codex's own session log records them. Read after Codex exits,
// so refusals the live stream did not show still reach the result line.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamlix::brains {

// (path, command) pairs, in the order found, no path twice.
using RefusedOperations = std::vector<std::pair<std::string, std::string>>;

// Whether a thread id may name a session log: 8 or more hex digits and dashes.
bool is_codex_session_id(std::string_view id);

// The session's log below `codex_home_dir`/sessions/YYYY/MM/DD, searched in
// the three newest day folders only; empty when there is none.
std::filesystem::path codex_session_log_in(const std::filesystem::path& codex_home_dir, std::string_view session_id);

// The refusals a session log's text records for the turn's working folder.
RefusedOperations codex_log_refusals(std::string_view log_text, std::string_view cwd);

// The refusals of the session, read from Codex's home (CODEX_HOME, else
// ~/.codex); an empty list when anything is missing or unreadable.
RefusedOperations codex_session_log_denials(std::string_view session_id, std::string_view cwd);

// A command the pre-tool hook refused: Codex runs nothing for it and says
// nothing of it in its stream; only its session log keeps the call and the
// hook's answer.
struct HookRefusal {
  std::string call_id;
  std::string command;
  std::string reason;
};
std::vector<HookRefusal> codex_log_hook_refusals(std::string_view log_text);
// The same, read from the session's log; empty when it cannot be read.
std::vector<HookRefusal> codex_session_hook_refusals(std::string_view session_id);

}  // namespace tamlix::brains
