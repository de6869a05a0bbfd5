#pragma once
// The records every step of the daily news edition shares: a story of any
// section, a named feed of the wire, the gathered edition; the two user
// agents, the text fetch, the word-boundary clip and the edition's dates.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/weather.hpp"

namespace tamlix::calendar {

struct Story {
  std::string desk;
  std::string kicker;
  std::string title;
  std::string source;
  std::string url;
  std::string summary;
  std::vector<std::string> names;
  std::optional<std::string> image_url;
  std::optional<std::string> picture;
};

struct WireFeed {
  std::string name;
  std::vector<Story> stories;
};

struct NewsEdition {
  std::optional<WeatherReading> weather;
  std::string date;
  std::string date_words;
  std::string time;
  std::vector<Story> world;
  std::vector<WireFeed> wire;
  std::vector<Story> pulse;
  std::vector<Story> local;
  std::vector<std::string> missing;
  std::optional<std::string> place;
  std::int64_t number = 0;
};

inline constexpr std::string_view NEWS_USER_AGENT = "Tamlix-news/1.0 (a personal desktop app; once a day)";
inline constexpr std::string_view BROWSER_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

// The services' bases; each has an environment variable that stands in for
// it (TAMLIX_WIKIPEDIA_URL, TAMLIX_WIKIMEDIA_URL, TAMLIX_GDELT_URL,
// TAMLIX_GOOGLE_NEWS_URL, TAMLIX_NEWS_FEEDS_URL for all five feeds).
std::string wikipedia_base();
std::string gdelt_base();
std::string google_news_base();
// The host of Wikipedia's media files, whose requests carry NEWS_USER_AGENT.
std::string wikimedia_host();

// At most n characters, cut at a word and ended with "…" when it was longer.
std::string clip_words(std::string_view text, std::size_t n);
// The body as text (invalid UTF-8 replaced), or nothing.
std::optional<std::string> fetch_text(std::string_view address, std::uint64_t time_limit_secs, std::string_view user_agent);

struct EditionDates {
  std::string date;        // "2026-01-31"
  std::string date_words;  // "Saturday 31 January 2026"
  std::string time;        // "09:05"
  std::int64_t number = 0;
  std::int64_t utc_day = 0;
};
EditionDates edition_dates(std::int64_t now, std::int64_t utc_offset);
// "January" … "December" for 1 … 12.
std::string_view month_name(unsigned month);

}  // namespace tamlix::calendar
