#pragma once
// The day story: one local day turned into a private diary entry in the
// owner's voice (or a title and a few questions that help him write it), by
// one tool-less run of the Viviro agent given the day's photos as pictures,
// the places he stopped and his own notes.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/photos.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::day_story {

// What the story needs of one photo of the day.
struct DayAsset {
  std::string id;
  std::int64_t taken = 0;
  std::string kind;  // "photo", "video" or "screenshot"
  bool favourite = false;
  std::optional<double> lat;
  std::optional<double> lon;
};

// A place he stopped, from the photos' own locations.
struct DayStop {
  std::int64_t from = 0;
  std::int64_t to = 0;
  double lat = 0;
  double lon = 0;
  std::uint32_t photos = 0;
};

struct DayPhotos {
  std::vector<DayAsset> assets;  // in time order
  std::vector<DayStop> stops;
  bool more = false;  // the list stopped at its cap
};

// Where the day's photos come from: the day's list and one picture as JPEG
// bytes at most `side` pixels on its longer side.
struct PhotoSource {
  std::function<Result<DayPhotos>(const std::filesystem::path& data, std::string_view day)> photos_of_day;
  std::function<Result<std::string>(std::string_view id, std::uint32_t side)> photo_image;
};

// The day's list as the story reads it, from the pictures folder's reading.
DayPhotos day_assets(const calendar::DayPhotos& day);
// The owner's pictures folder under `home` as the story's source.
PhotoSource pictures_folder_source(const std::filesystem::path& home);

struct DayStory {
  std::string date;
  std::string title;
  std::string text;
  std::vector<std::string> places;
  std::vector<std::string> prompts;
  std::uint64_t photos = 0;
  std::uint64_t seen = 0;
};

struct DayAnswer {
  std::string title;
  std::string text;
  std::vector<std::string> places;
  std::vector<std::string> prompts;
};

inline constexpr std::size_t MAX_PICTURES = 14;
inline constexpr std::uint64_t DAY_STORY_DEADLINE_SECS = 240;

// A day is the pictures folder's: YYYY-MM-DD of a real date, from its local
// midnight to the next.
using calendar::day_range;
using calendar::is_iso_day;

// Trimmed, then at most `n` characters and "…".
std::string cut_text(std::string_view text, std::size_t n);

std::optional<DayAnswer> parse_day_answer(std::string_view answer, bool prompts, std::size_t stops);

// The indices of the assets that go to the brain, at most 14, in time order.
std::vector<std::size_t> choose_pictures(const std::vector<DayAsset>& assets);

// The stop an asset was taken at (1-based), by time and nearness.
std::optional<std::size_t> stop_of(const DayAsset& asset, const std::vector<DayStop>& stops);

std::string day_system_prompt();

// The one entry: checks the day, lets one story run at a time, clamps the
// words to 60..600 and writes the log line.
Result<DayStory> day_story_log(const std::filesystem::path& data, std::string_view day, bool prompts,
                               std::string_view notes, std::uint32_t words, const PhotoSource& source);

// The story as installed apps receive it: date, title, text, places,
// prompts, photos, seen.
core::json::Json day_story_json(const DayStory& story);

// An app's photos write: the day story of the owner's pictures folder.
Result<core::json::Json> write_day_story(const std::filesystem::path& data, std::string_view day, bool prompts,
                                         std::string_view notes, std::uint32_t words);

}  // namespace tamlix::day_story
