#pragma once
// Her `journal` action: the day story kept in the diary app's storage (as
// the entry, or as a draft beside what the owner wrote) and shown as a
// "journal-day" card.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "day_story/day_story.hpp"

namespace tamlix::day_story {

struct JournalAnswer {
  std::string note;
  std::optional<std::string> card;
};

// The card of a stored day, or none when it has neither entry nor draft.
std::optional<std::string> journal_day_card(std::string_view day, const nlohmann::ordered_json& stored,
                                            std::size_t place_count);

// The action's value: the day as text, or {date, rewrite}.
Result<JournalAnswer> journal_call(const std::filesystem::path& data, const nlohmann::ordered_json& action,
                                   const PhotoSource& source);

}  // namespace tamlix::day_story
