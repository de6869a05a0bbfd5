#pragma once
// The gathering of the daily news edition: the world stories of the
// encyclopedia's current-events portal, the wire of five world feeds, the
// pulse of the GDELT index, the local page of a news search for the owner's
// town, fetched at once; then the pictures. A source that gives nothing
// leaves its section empty and its name in `missing`.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/news_records.hpp"

namespace tamlix::calendar {

struct NewsFeed {
  std::string_view name;
  std::string_view host;  // the publisher's scheme and host
  std::string_view path;
};
extern const std::vector<NewsFeed> NEWS_FEEDS;
inline constexpr std::string_view PULSE_THEMES =
    "(theme:ARMEDCONFLICT OR theme:CRISISLEX_CRISISLEXREC OR theme:WB_2670_JOBS) -sourcecountry:US";

// A feed's address; TAMLIX_NEWS_FEEDS_URL stands in for every publisher's host.
std::string feed_url(const NewsFeed& feed);
std::string wiki_current_events_url(std::int64_t utc_day);
std::string gdelt_url();
std::string local_news_url(std::string_view place);

// The world stories of one portal answer (the parse API's JSON).
std::vector<Story> read_current_events(std::string_view answer);
// The pulse stories of one GDELT answer.
std::vector<Story> read_pulse(std::string_view answer);

NewsEdition gather_news(const std::filesystem::path& data_dir, std::int64_t now, std::int64_t utc_offset);

}  // namespace tamlix::calendar
