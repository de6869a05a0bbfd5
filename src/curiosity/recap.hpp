#pragma once
// RECAP.md in HQ, the catch-up the tool kit writes three times a day: its
// header lines (written, period, title, by, slot, next) and its prose.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::curiosity {

struct Recap {
  std::optional<std::int64_t> written;
  std::optional<std::int64_t> period_start;
  std::optional<std::int64_t> period_end;
  std::optional<std::int64_t> next;
  std::string body;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> by;
  std::optional<std::string> slot;
};

// None for a missing file or an empty body; an error for any other read failure.
Result<std::optional<Recap>> parse_recap(const std::filesystem::path& hq);
// The same from the file's text.
std::optional<Recap> parse_recap_text(std::string_view text, std::string path);

}  // namespace tamlix::curiosity
