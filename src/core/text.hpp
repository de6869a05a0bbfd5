#pragma once
// The clock, UTC stamps, tokens and the small text helpers that nearly every
// feature shares. Nothing here keeps state.
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tamlix::core {

// ---- Clock ----

// Current Unix seconds from the wall clock; 0 when the clock stands before 1970.
std::int64_t unix_now_secs();

// Current Unix milliseconds; 0 when the clock stands before 1970.
std::uint64_t now_unix_ms();

// Time since 1970 of a time value (a file's modification time, say); nothing
// when the value is missing or lies before 1970.
std::optional<std::chrono::nanoseconds> secs_since_epoch(std::optional<std::chrono::system_clock::time_point> t);
std::optional<std::chrono::nanoseconds> secs_since_epoch(std::optional<std::filesystem::file_time_type> t);

// ---- Civil dates and UTC stamps ----

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(std::int64_t days);

// Day count since 1970-01-01 of a date; a day past the month's end runs on
// into the next month.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_stamp(std::int64_t unix_secs);

// Seconds east of UTC that local time stands at `at` (Unix seconds). Worked
// out for each moment, never kept, so stamps either side of a daylight-saving
// change each get their own offset; 0 when the moment cannot be converted.
std::int64_t local_utc_offset(std::int64_t at);

// The Unix time of a local wall-clock time written as seconds on the civil
// scale (days_from_civil × 86400 + time of day), taken with the offset that
// holds on that date rather than the one that holds now.
std::int64_t local_wall_to_unix(std::int64_t wall);

// Strict: exactly the form utc_stamp writes (hours, minutes and seconds are
// added as they stand).
std::optional<std::int64_t> parse_utc_stamp(std::string_view text);

// Lenient: a strict stamp, or "YYYY-MM-DD HH:MM..." read to the minute as UTC.
std::optional<std::int64_t> parse_loose_stamp(std::string_view text);

// An RFC 3339 date-time ("2026-01-31T09:00:00.25+01:00"; a lower-case "t"
// or a space may stand between date and time) as milliseconds since 1970,
// converted to UTC; digits past the milliseconds are dropped.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// ---- Tokens ----

// Lower-case hex of `bytes` bytes (at most 256) of the system's entropy source.
Result<std::string> random_hex(std::size_t bytes);
// 64 lower-case hex characters from 32 bytes of the system's entropy source.
Result<std::string> random_hex_token();
// Whether `word` is in `list`, any range of texts.
template <class List>
constexpr bool among(const List& list, std::string_view word) {
  for (const auto& w : list)
    if (std::string_view(w) == word) return true;
  return false;
}

// Whether `word` is one of `words`.
constexpr bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (w == word) return true;
  return false;
}

// ASCII letters and digits, whatever the locale.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }

// A hexadecimal digit of either case.
constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// HMAC-SHA-256 of `data` under `key` (both raw bytes).
std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data);


// Byte equality whose time depends only on the lengths.
bool same_token(std::string_view a, std::string_view b);

// 1 to 80 characters, each an ASCII letter or digit, '-', '_', '.' or ':'.
bool is_plain_id(std::string_view text);

// ---- Base64 ----

// Standard alphabet with '=' padding.
std::string base64_encode(std::string_view bytes);
// Strict: padding where RFC 4648 puts it, no whitespace, no stray bits.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet without padding.
std::string base64url_encode(std::string_view bytes);
// Strict: URL-safe alphabet, no '=', no stray bits.
std::optional<std::string> base64url_decode(std::string_view text);

// ---- Semantic versions ----

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // after '-', empty when none
  std::string build;  // after '+', empty when none
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]" by the semantic-versioning grammar.
std::optional<SemVer> parse_semver(std::string_view text);

// ---- Text ----

// A number with a comma between each group of three digits: 1,048,576.
std::string grouped_number(std::uint64_t n);


// The length of the valid UTF-8 character that starts `s` (not empty), or 0
// with `bad` set to the length of its longest invalid start, which a reader
// that keeps going replaces by one U+FFFD. The one decoder every reader uses.
std::size_t utf8_char_length(std::string_view s, std::size_t& bad);

// The character that starts at s[i], moving i past it; an invalid byte (and
// a NUL) gives U+FFFD and moves one byte on.
char32_t next_utf8_char(std::string_view s, std::size_t& i);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The lines of a text, split at "\n", each without a final "\r"; nothing
// after a last line feed, and none in an empty text.
std::vector<std::string_view> split_lines(std::string_view text);

// How many characters `text` holds, an invalid byte counting as one.
std::size_t char_count(std::string_view text);

// The first `n` characters of `text`, as a copy or as a view into it.
std::string first_chars(std::string_view text, std::size_t n);
std::string_view first_chars_view(std::string_view text, std::size_t n);

// The text without a leading UTF-8 byte-order mark, which some editors write.
std::string_view without_bom(std::string_view text);

// A-Z to a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Unicode lower-casing (full case mapping).
std::string lower_text(std::string_view text);

// Unicode upper-casing (full case mapping).
std::string upper_text(std::string_view text);

// The first character upper-cased (full Unicode), the rest unchanged.
std::string capitalize_first(std::string_view text);

// Whether a character has the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Whether a character is Unicode alphabetic or numeric.
bool is_unicode_alnum(char32_t c);

// The text without leading and trailing Unicode white space.
std::string_view trim_text(std::string_view text);
// The text without trailing Unicode white space (leading white space stays).
std::string_view trim_text_end(std::string_view text);

// The pieces of the text between runs of ASCII white space (space, tab, line
// feed, carriage return, form feed, vertical tab).
std::vector<std::string_view> ascii_words(std::string_view text);

// Every occurrence of `from` (not empty) replaced by `to`, left to right;
// replaced text is not searched again.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// "-" for an empty title; white space, '"', '\'', '<' and '>' become '_'.
std::string title_slug(std::string_view title);

// Lower-case ASCII letters and digits joined by single '-', at most 40 long.
std::string lower_alnum_slug(std::string_view text);

// The words, lower-cased, apostrophes dropped, joined by single spaces.
std::string words_of(std::string_view text);

// The non-empty runs of the text between characters for which `separates`
// holds, in order (an invalid byte counts as U+FFFD).
std::vector<std::string_view> split_runs(std::string_view text, const std::function<bool(char32_t)>& separates);

// The words (split at any Unicode space) joined by single spaces.
std::string split_words(std::string_view text);

// The text without the leading, or trailing, characters that are in `chars`.
std::string_view drop_leading(std::string_view s, std::string_view chars);
std::string_view drop_trailing(std::string_view s, std::string_view chars);

// The same, added to the end of `out` (no string of its own: for long pages).
void append_escaped_html(std::string& out, std::string_view text);
std::string escape_html_text(std::string_view text);
// The character references pages and feeds use: &amp; &lt; &gt; &quot; &#39;
// &apos; &mdash; &middot;; anything else stays as written.
std::string unescape_html(std::string_view text);

// Texts of an array's string items in order (other items skipped); a missing
// value or one that is no array gives an empty list.
std::vector<std::string> json_string_list(const nlohmann::ordered_json* array);

// The tag put just inside <head>, else <html>, else after a doctype, else first.
std::string inject_script_tag(std::string_view page, std::string_view tag);

}  // namespace tamlix::core
