#pragma once
// Where past Viviro Code and Codex sessions ran, read from the agents' own
// session stores: the first lines of a few files, never a conversation, and
// never past the caller's deadline.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::demo {

using Deadline = std::chrono::steady_clock::time_point;

// One finding: a working folder and how many sessions stand behind it.
struct SessionRecord {
  std::optional<std::uint64_t> modified;
  std::string cwd;
  std::string tool;  // "viviro" or "codex"
  std::uint32_t sessions = 0;
};

// At most one record per Viviro project folder, newest folders first.
std::vector<SessionRecord> read_viviro_history(const std::filesystem::path& projects,
                                               const std::filesystem::path& home, Deadline deadline,
                                               bool& truncated);

// One record per Codex rollout file that names a folder, newest days first.
std::vector<SessionRecord> read_codex_history(const std::filesystem::path& sessions, Deadline deadline,
                                              bool& truncated);

// The first working folder a JSON-lines text names: a top-level "cwd", or a
// "payload" object's "cwd" when the line has no top-level one.
std::optional<std::string> first_cwd(std::string_view text);

// Every byte that is not an ASCII letter or digit becomes "-" (a character
// outside ASCII one "-" in all).
std::string viviro_folder_name(std::string_view path);

// The real folder below `folder` whose encoded path is `rest`, preferring the
// longest matching name at each level.
std::optional<std::filesystem::path> decode_viviro_folder(const std::filesystem::path& folder, std::string_view rest,
                                                          int depth);

// Modification time in whole seconds (links followed); none when unreadable
// or before 1970.
std::optional<std::uint64_t> modified_secs(const std::filesystem::path& path);

}  // namespace tamlix::demo
