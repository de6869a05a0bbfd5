#pragma once
// The small readers of the owner's timer words: splitting, the leading
// filler, stop phrases, label matches, numbers and units, and the next
// weekday at a clock time. Pure; no state, no files.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::timers {

using Words = std::vector<std::string>;

// Whether the word is one of the table's, compared whole.
template <std::size_t N>
bool among(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Lower case, apostrophes dropped, split at everything but letters, digits,
// "." and ":" (those trimmed from each word's ends); "p.m" and "a.m" read as
// "pm" and "am".
Words split_timer_words(std::string_view text);

// The words from the first that is not a leading filler ("hey", "please", "can you" ...).
Words skip_filler_words(const Words& words);

// Whether the message asks to stop the ringing ("stop", "silence the alarm", "shut it off").
bool is_stop_words(std::string_view message);

// Whether every word from `from` on is a stop trailer (yes when there is none).
bool rest_is_stop_trailer(const Words& words, std::size_t from);

// Whether the words he used name the timer with this label.
bool label_matches(std::string_view label, std::string_view wanted);

struct UnitSeconds {
  bool is_unit = false;
  std::int64_t secs = 3600;
};
UnitSeconds unit_seconds(std::string_view word);

// The next word after leaving out `skip`, past timer nouns and label fillers.
std::optional<std::string> next_label_word(const Words& words, std::size_t& at, std::size_t skip = 0);
// The next word that is not a set word ("set", "me", "up" ...).
std::optional<std::string> next_when_word(const Words& words, std::size_t& at);

// Unix seconds of the next `weekday` (0 Monday ... 6 Sunday) at hour:minute
// local time; an open hour of 1 to 6 means the afternoon.
std::int64_t next_weekday_at(int weekday, bool next, int hour, int minute, bool fixed, std::int64_t now,
                             std::int64_t offset);

// Whole days since 1970-01-01 of a local moment, also before 1970.
std::int64_t local_day(std::int64_t local);

}  // namespace tamlix::timers
