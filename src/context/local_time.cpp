/*
 * Turns Unix seconds into local minute stamps and fits text onto one line, measuring length in
 * characters rather than bytes.
 */
#include "context/local_time.hpp"

#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::context {

std::string local_minute_stamp(std::int64_t unix_secs) {
  // The offset is taken at the stamped moment itself, so past and future times follow the clock in
  // force then.
  std::string s = core::utc_stamp(unix_secs + core::local_utc_offset(unix_secs));
  s.resize(16);
  s[10] = ' ';
  return s;
}

std::string collapse_space(std::string_view text) { return core::split_words(text); }

std::string one_line_clip(std::string_view text, std::size_t n) {
  std::string words = collapse_space(text);
  if (core::char_count(words) <= n) return words;
  // n = 10 keeps 7 characters and the dots; the guard stops the unsigned n - 3 from wrapping.
  return core::first_chars(words, n < 3 ? 0 : n - 3) + "...";
}

std::string clip_one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  if (core::char_count(out) <= 140) return out;
  return core::first_chars(out, 140) + "…";
}

std::string collapse_clip(std::string_view text, std::size_t n) {
  std::string words = collapse_space(text);
  if (core::char_count(words) <= n) return words;
  return core::first_chars(words, n) + "…";
}

}  // namespace tamlix::context
