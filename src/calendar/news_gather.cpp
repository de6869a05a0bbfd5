/*
 * Builds a NewsEdition from up to nine web answers. gather_news fetches them side by side, each
 * into its own slot of one vector, and then reads the slots in a fixed order. The readers turn a
 * malformed answer into an empty list instead of an error, and an empty section is what puts a
 * source's name in `missing`. Pictures are looked up last, once the lists have their final
 * stories.
 */
#include "calendar/news_gather.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "calendar/current_events.hpp"
#include "calendar/feed_reader.hpp"
#include "calendar/html_reader.hpp"
#include "calendar/service_base.hpp"
#include "calendar/story_pictures.hpp"
#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"

namespace tamlix::calendar {
namespace {

using core::json::Json;

// A missing key, a value of another type and a parent that isn't an object all give "", so callers
// test for emptiness alone.
std::string json_text(const Json& v, const char* key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The order here is the order of the wire on the page and of the answer slots in gather_news,
// which sizes its vector from this list. The page's heading and footer spell the five names out
// separately.
const std::vector<NewsFeed> NEWS_FEEDS = {
    {"Al Jazeera", "https://www.aljazeera.com", "/xml/rss/all.xml"},
    {"BBC World", "https://feeds.bbci.co.uk", "/news/world/rss.xml"},
    {"DW", "https://rss.dw.com", "/rdf/rss-en-world"},
    {"France 24", "https://www.france24.com", "/en/rss"},
    {"Guardian", "https://www.theguardian.com", "/world/rss"},
};

std::string feed_url(const NewsFeed& feed) { return service_base("TAMLIX_NEWS_FEEDS_URL", feed.host) + std::string(feed.path); }

// The month goes in as a word and the day without a leading zero. formatversion=2 makes the API
// return parse.text as a plain string, the shape read_current_events insists on.
std::string wiki_current_events_url(std::int64_t utc_day) {
  const core::CivilDate d = core::civil_from_days(utc_day);
  const std::string page = fmt::format("Portal:Current_events/{}_{}_{}", d.year, month_name(d.month), d.day);
  return fmt::format("{}/w/api.php?action=parse&page={}&format=json&prop=text&formatversion=2", wikipedia_base(),
                     core::percent_encode(page));
}

// Asks for 50 records although read_pulse keeps 18, which leaves room for blank and repeated
// titles.
std::string gdelt_url() {
  return fmt::format("{}/api/v2/doc/doc?query={}&mode=ArtList&format=json&timespan=1d&maxrecords=50&sort=hybridrel",
                     gdelt_base(), core::percent_encode(PULSE_THEMES));
}

// The quotation marks make a town of several words one phrase; they are percent-encoded together
// with it.
std::string local_news_url(std::string_view place) {
  return fmt::format("{}/rss/search?q={}&hl=en-US&gl=US&ceid=US:en", google_news_base(),
                     core::percent_encode(fmt::format("\"{}\"", place)));
}

std::vector<Story> read_current_events(std::string_view answer) {
  // The final false turns exceptions off: broken JSON comes back as a discarded value, tested on
  // the next line.
  const Json root = Json::parse(answer, nullptr, false);
  if (root.is_discarded()) return {};
  const Json::json_pointer at("/parse/text");
  if (!root.contains(at) || !root[at].is_string()) return {};
  const HtmlElement tree = parse_markup(root[at].get<std::string>(), false);
  // Without an element of the content class, the walk starts at the root and covers the whole
  // answer.
  const HtmlElement* start = &tree;
  for (const HtmlElement* e : descendants(tree))
    if (has_class(e->attrs, "current-events-content")) {
      start = e;
      break;
    }
  // The walk begins with an empty topic path and the desk "World".
  TopicPath path;
  std::string desk = "World";
  std::vector<Story> stories;
  walk_current_events(*start, path, desk, stories);
  return stories;
}

std::vector<Story> read_pulse(std::string_view answer) {
  std::vector<Story> out;
  const Json root = Json::parse(answer, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("articles") || !root["articles"].is_array()) return out;
  std::set<std::string> seen;
  for (const Json& a : root["articles"]) {
    const std::string title(core::trim_text(json_text(a, "title")));
    // Repeats are judged on the full trimmed title, before clip_words shortens it, so two long
    // titles with the same beginning both stay.
    if (title.empty() || !seen.insert(title).second) continue;
    // The initialiser is positional and depends on the order in which Story declares its fields.
    Story s{"Pulse", json_text(a, "sourcecountry"), clip_words(title, 200), json_text(a, "domain"), json_text(a, "url"),
            "", {}, std::nullopt, std::nullopt};
    if (const std::string image = json_text(a, "socialimage"); image.size() >= 8 && image.starts_with("https://"))
      s.image_url = image;
    out.push_back(std::move(s));
    if (out.size() >= 18) break;
  }
  return out;
}

NewsEdition gather_news(const std::filesystem::path& data_dir, std::int64_t now, std::int64_t utc_offset) {
  const EditionDates dates = edition_dates(now, utc_offset);
  NewsEdition edition;
  edition.date = dates.date;
  edition.date_words = dates.date_words;
  edition.time = dates.time;
  edition.number = dates.number;
  edition.weather = read_weather_cache(data_dir);
  // A blank place counts as none: edition.place then stays unset, and the local search is skipped.
  if (edition.weather && edition.weather->place && !core::trim_text(*edition.weather->place).empty())
    edition.place = edition.weather->place;

  // world today, world the day before, the five feeds, the pulse, the local search
  std::vector<std::optional<std::string>> answers(NEWS_FEEDS.size() + 4);
  // Leaving out the last slot drops the local job: with five feeds there are 9 slots, and 8 jobs
  // when no place is known. Each job writes just the slot of its own index, so no lock is needed.
  const std::size_t jobs = answers.size() - (edition.place ? 0 : 1);
  core::run_spread("news-fetch", jobs, jobs, [&](std::size_t i) {
    if (i < 2) {
      answers[i] = fetch_text(wiki_current_events_url(dates.utc_day - static_cast<std::int64_t>(i)), 20, NEWS_USER_AGENT);
    } else if (i < 2 + NEWS_FEEDS.size()) {
      answers[i] = fetch_text(feed_url(NEWS_FEEDS[i - 2]), 20, BROWSER_USER_AGENT);
    } else if (i == 2 + NEWS_FEEDS.size()) {
      // An answer that starts with "{" is taken for JSON. The second try is kept whatever it
      // holds; read_pulse makes an empty list of a notice.
      auto pulse = fetch_text(gdelt_url(), 45, BROWSER_USER_AGENT);
      // The index answers a plain notice when asked too often; one more try.
      if (!pulse || !core::trim_text(*pulse).starts_with('{')) {
        std::this_thread::sleep_for(std::chrono::seconds(6));
        pulse = fetch_text(gdelt_url(), 45, BROWSER_USER_AGENT);
      }
      answers[i] = std::move(pulse);
    } else {
      answers[i] = fetch_text(local_news_url(*edition.place), 20, BROWSER_USER_AGENT);
    }
  });

  // Today's slot is read before yesterday's, so of two stories with the same title today's is
  // kept. Reading the slots here relies on run_spread having finished its jobs.
  for (std::size_t day = 0; day < 2; ++day)
    if (answers[day])
      for (Story& s : read_current_events(*answers[day]))
        if (std::none_of(edition.world.begin(), edition.world.end(), [&](const Story& o) { return o.title == s.title; }))
          edition.world.push_back(std::move(s));
  if (edition.world.empty()) edition.missing.emplace_back("Wikipedia");
  if (edition.world.size() > 40) edition.world.resize(40);

  // A feed without stories still gets its entry in the wire, besides its name in `missing`.
  for (std::size_t f = 0; f < NEWS_FEEDS.size(); ++f) {
    WireFeed feed{std::string(NEWS_FEEDS[f].name), {}};
    if (const auto& text = answers[2 + f]) feed.stories = read_feed(*text, feed.name, 6);
    if (feed.stories.empty()) edition.missing.push_back(feed.name);
    edition.wire.push_back(std::move(feed));
  }

  if (const auto& text = answers[2 + NEWS_FEEDS.size()]) edition.pulse = read_pulse(*text);
  if (edition.pulse.empty()) edition.missing.emplace_back("GDELT");

  if (edition.place) {
    if (const auto& text = answers[3 + NEWS_FEEDS.size()]) edition.local = read_feed(*text, *edition.place, 10);
    for (Story& s : edition.local) {
      // The last " - " is taken as the start of the publisher: "Bridge opens - at last - Daily
      // Post" gives the source "Daily Post" and the title "Bridge opens - at last". The source
      // must be cut out first, because the next line overwrites the title.
      if (const std::size_t cut = s.title.rfind(" - "); cut != std::string::npos) {
        s.source = std::string(core::trim_text(std::string_view(s.title).substr(cut + 3)));
        s.title = std::string(core::trim_text(std::string_view(s.title).substr(0, cut)));
      }
      s.summary.clear();
    }
    if (edition.local.empty()) edition.missing.push_back(fmt::format("{} (Google News)", *edition.place));
  }

  find_story_pictures(edition, data_dir);
  return edition;
}

}  // namespace tamlix::calendar
