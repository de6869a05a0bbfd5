#pragma once
// Local time for the turn context: the machine's offset from UTC at a given
// moment and the local "YYYY-MM-DD HH:MM" stamp, plus the one-line clip the
// queue lines share.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace tamlix::context {

// Seconds east of UTC at a moment (the core's, shared with the report readers).

// "YYYY-MM-DD HH:MM" in local time.
std::string local_minute_stamp(std::int64_t unix_secs);

// The text's words joined by single spaces; longer than `n` characters, its
// first n - 3 characters and "...".
std::string one_line_clip(std::string_view text, std::size_t n);

// Line breaks made spaces; longer than 140 characters, its first 140 and "…".
std::string clip_one_line(std::string_view text);

// The words joined by single spaces; longer than `n` characters, its first n
// characters and "…".
std::string collapse_clip(std::string_view text, std::size_t n);

// Runs of Unicode white space made single spaces, both ends trimmed.
std::string collapse_space(std::string_view text);

}  // namespace tamlix::context
