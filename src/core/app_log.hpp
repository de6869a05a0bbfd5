#pragma once
// The debug log: one "TAMLIX_DEBUG " line per diagnostic on standard error,
// which the window run sends to logs/tamlix.log in the data folder. Keys,
// tokens and the paths of outside addresses are cut from every line.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace tamlix::core {

// The start of the account server's session tokens; the log hides any word
// that begins with it, and the account feature accepts only such tokens.
inline constexpr std::string_view kAccountTokenPrefix = "tmx_";

// Writes "TAMLIX_DEBUG " + text + "\n" to standard error in one write, with
// secrets cut (redact_log_line on each line of the text). Never fails.
void debug_line(std::string_view text);

// debug_line of a formatted text.
template <typename... Args>
void debug_linef(fmt::format_string<Args...> format, Args&&... args) {
  debug_line(fmt::format(format, std::forward<Args>(args)...));
}

// logs/tamlix.log and logs/tamlix.1.log in the data folder.
std::filesystem::path log_file_path(const std::filesystem::path& data_dir);
std::filesystem::path old_log_file_path(const std::filesystem::path& data_dir);

// Sends standard error to logs/tamlix.log, unless standard error is a terminal
// or TAMLIX_LOG_STDERR is set. Cleans older builds' lines first, rotates a log
// over 2 MiB, writes the start banner. Any failure leaves standard error as it was.
void redirect_stderr_to_log(const std::filesystem::path& data_dir);

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// The first three dot-separated pieces as unsigned numbers ("+" allowed in
// front); later pieces are ignored.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

// This build's version.
VersionTriple current_version_triple();

// "==== Tamlix <version> (<commit>) started <UTC stamp> on linux <arch> ====".
std::string start_banner_line(std::int64_t unix_secs);

struct ScrubState {
  VersionTriple current;   // this build's version
  bool redacting = true;   // lines before any banner are cleaned
  std::size_t changed = 0;
};

// One line of a scrub: a banner switches redaction on for older (or
// unreadable) versions and off otherwise; other lines are redacted while on.
std::string scrub_log_line(std::string_view line, ScrubState& state);

// Cleans one log file of the secrets older builds wrote into it. Gives
// "<count> in <file name>" when lines were cut and the file was rewritten.
std::optional<std::string> scrub_log_file(const std::filesystem::path& path, VersionTriple current);

// The line with authorization headers, keys, tokens and the paths of outside
// addresses replaced by "<secret>" or "/…".
std::string redact_log_line(std::string_view line);

}  // namespace tamlix::core
