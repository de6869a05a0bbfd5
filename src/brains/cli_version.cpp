/*
 * Reads a version number out of a program's output and compares it with the oldest supported one.
 * Both go through the same reader, so they are compared as numbers: 0.72.0 is older than 0.154.0,
 * though as text it would sort after it.
 */
#include "brains/cli_version.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::brains {

namespace {

std::string shown(const core::VersionTriple& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

}  // namespace

std::optional<core::VersionTriple> cli_version_in(std::string_view out) {
  // The first word that begins with a digit ("codex-cli 0.177.4", "0.72.0").
  std::string_view word;
  for (std::string_view w : core::ascii_words(out))
    if (core::is_ascii_digit(w.front())) {
      word = w;
      break;
    }
  if (word.empty()) return std::nullopt;
  std::array<std::uint64_t, 3> parts{};
  std::size_t read = 0;
  while (read < parts.size()) {
    // Stops at the first character that isn't a digit, so "4-preview.1" gives 4 and then ends the
    // loop for want of a dot.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), parts[read]);
    if (ec != std::errc()) break;
    ++read;
    word.remove_prefix(static_cast<std::size_t>(end - word.data()));
    if (!word.starts_with('.')) break;
    word.remove_prefix(1);
  }
  // "7" and "7." give none, while "0.72" gives 0.72.0 because the parts start at zero.
  if (read < 2) return std::nullopt;  // a major and a minor at least
  return core::VersionTriple{parts[0], parts[1], parts[2]};
}

std::optional<std::string> older_cli_sentence(const SupportedVersion& supported, std::string_view version_output) {
  const auto found = cli_version_in(version_output);
  const auto oldest = cli_version_in(supported.oldest);
  if (!found || !oldest || *found >= *oldest) return std::nullopt;
  return fmt::format("{} {} is older than {}, the oldest Tamlix supports, so {}: update it with {} and press Check "
                     "again.",
                     supported.program, shown(*found), shown(*oldest), supported.otherwise, supported.update);
}

}  // namespace tamlix::brains
