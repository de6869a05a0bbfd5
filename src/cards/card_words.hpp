#pragma once
// What a card shows that is read from plain English words: the tone of a
// status chip, the day tile of an event, a person's initials, and whether a
// checklist line is really a note.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card_record.hpp"

namespace tamlix::cards {

// "bad", "warn", "good" or "info".
std::string status_tone(std::string_view text);
// "YYYY-MM-DD" as "Friday, March 15" (a day past the month's end counts on).
std::optional<std::string> iso_date_words(std::string_view text);
// The runs of letters and digits, lower-cased, at most the first four.
std::vector<std::string> date_words(std::string_view text);
// "[weekday] month day" in words as a day tile.
std::optional<CardDate> card_weekday_date(std::string_view text);
// An ISO date first (a time may follow it), else words.
std::optional<CardDate> card_date_tile(std::string_view text);
// One initial, or the first and the last word's, upper-cased.
std::optional<std::string> initials_of(std::string_view name);
// "note:", "tip:", "nb:" ... at the start, ASCII case ignored.
bool card_note_prefix(std::string_view text);

}  // namespace tamlix::cards
