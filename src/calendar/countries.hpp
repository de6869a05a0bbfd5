#pragma once
// Where the day's stories are: a built-in table of countries with their
// regions, centres and the other names they go by; the rule that finds them
// in a story; the counts behind the news edition's charts; its dotted map.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calendar/news_records.hpp"

namespace tamlix::calendar {

struct Country {
  std::string_view name;
  std::string_view region;
  float lat;
  float lon;
  std::vector<std::string_view> aliases;
};

const std::vector<Country>& countries();
// The land of the map: 70 rows of 45 hexadecimal digits, 2-degree cells.
extern const std::string_view LAND_ROWS;

const Country* find_country(std::string_view name);
std::optional<std::size_t> find_word(std::string_view text, std::string_view word);
std::vector<std::string> story_countries(const Story& story);

using Tally = std::vector<std::pair<std::string, std::size_t>>;
Tally country_tally(const std::vector<const Story*>& stories);
Tally region_tally(const std::vector<const Story*>& stories);
unsigned us_share_percent(const std::vector<const Story*>& stories);
std::string situation_map_svg(const Tally& country_counts);

}  // namespace tamlix::calendar
