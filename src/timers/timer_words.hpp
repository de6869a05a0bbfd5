#pragma once
// A timer or reminder request read out of the owner's plain English, and the
// words in which lengths, moments and timers are said back. Pure functions of
// the words, the current time and the local UTC offset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "timers/timer_store.hpp"
#include "timers/timer_word_helpers.hpp"

namespace tamlix::timers {

// What the message asks of the timers, or none when it is not about them.
std::optional<TimerRequest> timer_request(std::string_view text, std::int64_t now, std::int64_t offset);

// The time of a set request: a length or a clock time, maybe on a weekday,
// with its label and kind.
std::optional<SetSpec> parse_when(const Words& words, std::int64_t now, std::int64_t offset);

bool is_timer_word(std::string_view word);
std::string clean_label(const Words& words);
// A number at the position: its value and how many words it took.
std::optional<std::pair<double, std::size_t>> number_at(const Words& words, std::size_t at);
// "1h30m", "90s", "1.5h": the seconds, or none.
std::optional<std::int64_t> compact_duration(std::string_view word);

// "1 hour 30 minutes"; the singular form stands before a noun: "1 hour 30 minute".
std::string timer_unit_words(std::int64_t secs);
std::string timer_unit_words_singular(std::int64_t secs);
std::string count_unit(std::int64_t count, std::string_view unit);

// "3:05 pm", "tomorrow 9:00 am", "fri 3:00 pm".
std::string day_words(std::int64_t moment, std::int64_t now, std::int64_t offset);

// "the pasta timer", "your 10 minute timer", "the reminder \"call mom\"".
std::string timer_name(const Timer& timer);

}  // namespace tamlix::timers
