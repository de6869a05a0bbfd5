#pragma once
// The file and program lookups the focus guard is given. A table of
// functions, so that its decisions can be exercised with lookups that answer
// from a table instead of the live system.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamlix::guards {

inline constexpr std::size_t small_file_limit = 1024 * 1024;
inline constexpr std::size_t file_bytes_limit = 24 * 1024 * 1024;

struct GuardHost {
  // A regular file of at most 1 MiB as text (invalid UTF-8 replaced).
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_text;
  // The first 24 MiB of a regular file.
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_bytes;
  // Whether an application of that name is installed for the owner.
  std::function<bool(const std::string&)> app_installed;
  // This program's executable path, or "tamlix".
  std::function<std::string()> own_executable;
  // Whether a program word names this program's own executable file.
  std::function<bool(const std::string& word, const std::string& cwd)> is_own_binary;
};

// The live lookups, bound to the owner's home folder.
GuardHost live_guard_host(const std::filesystem::path& home);

}  // namespace tamlix::guards
