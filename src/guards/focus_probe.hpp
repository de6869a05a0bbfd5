#pragma once
// The focus guard's only window on the live system. A table of functions, so
// that its decisions can be exercised with a probe that answers from a table.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamlix::guards {

inline constexpr std::size_t small_file_limit = 1024 * 1024;
inline constexpr std::size_t file_bytes_limit = 24 * 1024 * 1024;

struct FocusProbe {
  // A regular file of at most 1 MiB as text (invalid UTF-8 replaced).
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_small_file;
  // The first 24 MiB of a regular file.
  std::function<std::optional<std::string>(const std::filesystem::path&)> read_file_bytes;
  // Whether an application of that name is installed for the owner.
  std::function<bool(const std::string&)> app_installed;
  // This program's executable path, or "tamlix".
  std::function<std::string()> own_executable;
  // Whether a program word names this program's own executable file.
  std::function<bool(const std::string& word, const std::string& cwd)> is_own_binary;
};

// The live probe, bound to the owner's home folder.
FocusProbe live_focus_probe(const std::filesystem::path& home);

// A regular file of at most `small_file_limit` bytes as text, invalid UTF-8
// replaced; none for anything else (missing, not a regular file, larger).
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// The first `limit` bytes of a regular file, opened once; none when it cannot
// be opened, is not a regular file, or reading fails.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t limit = file_bytes_limit);

// Whether a desktop application of that name is installed: a desktop entry
// "<name>.desktop", or an entry whose program is named so, in the owner's
// applications folder or the system's (XDG_DATA_HOME, XDG_DATA_DIRS).
bool app_installed_in(const std::filesystem::path& home, const std::string& name);

// This program's executable path as text (invalid UTF-8 replaced), or "tamlix".
std::string own_executable_path();

}  // namespace tamlix::guards
