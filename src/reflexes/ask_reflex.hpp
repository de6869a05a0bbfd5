#pragma once
// The ask reflex: a short question about his calendar or the weather, or an
// Action Item to add, answered at once from fixed word tables and the files
// at hand (the calendar store, the weather cache, TODO.md), with no brain
// run. Anything it can't answer from what is there goes on to the next
// reflex.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "calendar/weather.hpp"
#include "reflexes/reflex.hpp"

namespace tamlix::reflexes {

struct AskKind {
  struct Calendar {
    unsigned day = 0;   // days from today
    unsigned days = 1;  // 1, 2 or 7
    std::string label;  // "today", "this week", "Friday" ...
  };
  struct Weather {
    bool rain = false;
  };
  struct ActionItem {
    std::string text;  // as he typed it
  };
  std::variant<Calendar, Weather, ActionItem> kind;
};

// What the message asks for; `weekday` is today's, Sunday 0. Reads no file.
std::optional<AskKind> ask_kind_of(std::string_view message, int weekday);
// "Calendar { day: 1, days: 1, label: "tomorrow" }", as the debug line shows it.
std::string ask_kind_text(const AskKind& ask);

// The cached reading when it was fetched at most two hours ago (and not
// more than five minutes ahead of now).
std::optional<calendar::WeatherReading> fresh_weather_reading(const std::filesystem::path& data_dir, std::int64_t now);

// The words joined, when 1 to 14 of them may make an Action Item: no
// question word first and no time word anywhere.
std::optional<std::string> action_item_words(const std::vector<std::string>& words);
// The "to" or "on" from `first` on that introduces a to-do list phrase
// ending the message ("add talk to bob to my todo": the second "to").
std::optional<std::size_t> todo_target_at(const std::vector<std::string>& words, std::size_t first);
// The item as he typed it, its capital first and trailing punctuation gone.
std::string action_item_text(std::string_view message, const std::vector<std::string>& item_words);

// The answer, or none for the next reflex. `message` is already cleaned.
std::optional<ReflexAnswer> ask_reflex(const std::filesystem::path& data_dir, const std::filesystem::path& hq,
                                       std::string_view message);
// Whether ask_reflex would answer now; reads no events and changes nothing.
bool ask_reflex_ready(const std::filesystem::path& data_dir, const std::filesystem::path& hq, std::string_view message);

}  // namespace tamlix::reflexes
