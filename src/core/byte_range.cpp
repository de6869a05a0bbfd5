/*
 * Turns one Range header into first and last byte positions that lie inside the file. clip_range
 * checks the syntax step by step and falls back to the whole file on what it can't read. A range
 * that reads but covers no byte of the file gives OutsideClip. range_number parses each position.
 */
#include "core/byte_range.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace tamlix::core {
namespace {

// Decimal digits with one optional leading "+"; none for anything else or past 64 bits.
std::optional<std::uint64_t> range_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value can't wrap: at 1844674407370955161 a next digit 5
    // still fits, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

ClipRange clip_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return WholeClip{};
  const std::string_view value = trim_text(*header);
  if (!value.starts_with("bytes=")) return WholeClip{};
  const std::string_view set = value.substr(6);
  if (set.find(',') != std::string_view::npos || size == 0) return WholeClip{};
  const std::size_t dash = set.find('-');
  if (dash == std::string_view::npos) return WholeClip{};
  const std::string_view start_text = trim_text(set.substr(0, dash));
  const std::string_view end_text = trim_text(set.substr(dash + 1));
  if (start_text.empty() && end_text.empty()) return WholeClip{};
  std::optional<std::uint64_t> end;
  if (!end_text.empty()) {
    end = range_number(end_text);
    if (!end) return WholeClip{};
  }
  std::uint64_t first = 0;
  // An empty file has returned above, so this can't wrap below zero.
  std::uint64_t last = size - 1;
  if (start_text.empty()) {
    // The last n bytes.
    if (*end == 0) return OutsideClip{};
    // For 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" starts at 0.
    first = *end <= size ? size - *end : 0;
  } else {
    const auto start = range_number(start_text);
    if (!start) return WholeClip{};
    first = *start;
    if (end) last = std::min(*end, size - 1);
  }
  if (first < size && last >= first) return ClipPart{first, last};
  return OutsideClip{};
}

}  // namespace tamlix::core
