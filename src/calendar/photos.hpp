#pragma once
// The photos of one local day from the owner's pictures folder: which photos
// and videos were taken that day, where he stopped (groups of nearby photos
// in time order), and one photo as a small JPEG. Facts come from each file's
// EXIF (libexif, loaded on first use), else its name and modification time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::calendar {

struct PhotoFact {
  std::string id;  // the file's path inside the pictures folder
  std::int64_t taken = 0;
  std::string kind = "photo";  // "photo", "screenshot" or "video"
  std::optional<double> lat = {};
  std::optional<double> lon = {};
  bool favorite = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> seconds = {};
};

struct PhotoStop {
  double lat = 0;
  double lon = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::uint64_t photos = 0;
};

struct DayPhotos {
  std::string date;
  std::vector<PhotoFact> photos;
  std::vector<PhotoStop> places;
  bool more = false;
};

struct PhotosAccess {
  std::string state;  // "allowed", "denied" or "unavailable"
  std::string note;
};

inline constexpr std::size_t kMaxDayPhotos = 600;

bool is_iso_day(std::string_view text);
// The day's local midnight and the next one.
std::optional<std::pair<std::int64_t, std::int64_t>> day_range(std::string_view day);

// Whether the pictures folder of this home can be read.
PhotosAccess photos_access_state(const std::filesystem::path& home);

// The great-circle distance in metres.
double haversine_metres(double lat1, double lon1, double lat2, double lon2);
// Halves away from zero, to `places` decimals.
double round_places(double value, int places);

// The day's photos from facts read in any order: places cleaned, the day's
// span kept, time order, the first 600 (`more` beyond), and the stops.
DayPhotos arrange_day_photos(std::string date, std::vector<PhotoFact> facts, std::int64_t start, std::int64_t end);
std::vector<PhotoStop> group_stops(const std::vector<PhotoFact>& photos);

// One file's facts; `id` is its path inside the pictures folder.
PhotoFact photo_facts(const std::filesystem::path& file, const std::string& id);

Result<DayPhotos> photos_of_day(const std::filesystem::path& home, std::string_view day);
// The JPEG of one photo at most `side` pixels (64 to 1024) on its longer side.
Result<std::string> photo_image(const std::filesystem::path& home, std::string_view id, std::uint32_t side);
Result<std::string> photo_data_url(const std::filesystem::path& home, std::string_view id, std::uint32_t side);

// The answer apps receive: date, photos, places, more.
core::json::Json day_photos_json(const DayPhotos& day);

}  // namespace tamlix::calendar
