#pragma once
// The morning review's data: what the digest gathers for the owner's
// morning, put into a reply as the item of a "morning" card block, and the
// same review in words.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "calendar/weather.hpp"
#include "core/result.hpp"

namespace tamlix::curiosity {

struct DigestCard {
  std::string date;
  std::int64_t late_secs = 0;
  std::optional<calendar::WeatherReading> weather;
  std::optional<std::string> recap_title;
  std::optional<std::string> recap_lead;
  bool recap_fresh = false;
  std::vector<std::string> working;
  std::uint64_t queue_open = 0;
  std::vector<std::string> decisions;
  std::vector<std::string> action_items;
  std::optional<std::uint64_t> decisions_count;
  std::optional<std::uint64_t> action_items_count;
};

// Every key may be missing; unknown keys are skipped; a value of the wrong
// type (or a weather that is not a whole reading) fails.
Result<DigestCard> read_digest_card(const nlohmann::ordered_json& value);
// The same from JSON text, where a key given twice fails too.
Result<DigestCard> parse_digest_card(std::string_view text);
// Its JSON form: the twelve keys in order, weather and the counts left out
// when absent, the recap texts null when absent.
Result<nlohmann::ordered_json> digest_card_value(const DigestCard& card);

// The digest's input is the card record itself in this program.
inline const DigestCard& digest_input_of(const DigestCard& card) { return card; }

// The digest in words: "morning. here's the overview." then recap, work,
// queue, decisions and action items.
std::string digest_text(const DigestCard& card, std::int64_t late_secs);

// White space made single spaces, then cut back to a word at `n` characters
// with "…"; the text's end trimmed of ",", ";", ":", "." and spaces.
std::string digest_lead_clip(std::string_view text, std::size_t n);
std::string shorten_text(std::string_view text, std::size_t n);

}  // namespace tamlix::curiosity
