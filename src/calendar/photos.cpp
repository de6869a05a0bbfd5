/*
 * Lists the photos and videos of one local day from the pictures folder, and hands out a single
 * picture as a JPEG. A day string becomes a range of seconds, the folder walk collects candidate
 * files, and the facts read from them are filtered, sorted, capped and grouped into stops. A
 * file's id is its path relative to the folder; the same id comes back later to ask for the image
 * and is checked again then. The only state kept between calls is the table of libexif functions,
 * and without that library the listing still works from file times and picture headers.
 */
#include "calendar/photos.hpp"

#include <dlfcn.h>
#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>

#include "calendar/pictures.hpp"
#include "calendar/time_words.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/video_facts.hpp"
#include "core/window_port.hpp"
#include "platform/library_symbol.hpp"

namespace tamlix::calendar {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// A photo farther than this from the running centre of the current stop begins a new stop.
constexpr double kStopMetres = 400;
// A folder of years of photos is walked for one day: enough for any
// library, and a bound on a folder that holds something else entirely.
constexpr std::size_t kMostFiles = 50'000;
// Enough is read to look for a picture's size in its header; the whole file isn't loaded for that.
constexpr std::size_t kHeaderBytes = 512 * 1024;
constexpr std::size_t kLargestPicture = 64 * 1024 * 1024;
constexpr std::string_view kNoSuchPhoto = "no such photo";
constexpr std::string_view kNoPicture = "Photos had no picture for that one";

// libexif's few calls, loaded the first time a photo is read.
struct Exif {
  ExifData* (*from_file)(const char*) = nullptr;
  void (*unref)(ExifData*) = nullptr;
  ExifEntry* (*entry)(ExifContent*, ExifTag) = nullptr;
  ExifByteOrder (*order)(ExifData*) = nullptr;
  ExifRational (*rational)(const unsigned char*, ExifByteOrder) = nullptr;
  ExifShort (*short_at)(const unsigned char*, ExifByteOrder) = nullptr;
  ExifLong (*long_at)(const unsigned char*, ExifByteOrder) = nullptr;
  // One missing function counts as no library at all, so read_exif can call through the pointers
  // without testing them one by one.
  bool loaded() const { return from_file && unref && entry && order && rational && short_at && long_at; }
};

const Exif& exif() {
  static Exif e;
  static std::once_flag once;
  // call_once lets several threads ask for the table at the same time. The library handle is not
  // closed, because the pointers are used for as long as the program runs.
  std::call_once(once, [] {
    void* lib = ::dlopen("libexif.so.12", RTLD_NOW | RTLD_LOCAL);
    e.from_file = platform::library_symbol<decltype(e.from_file)>(lib, "exif_data_new_from_file");
    e.unref = platform::library_symbol<decltype(e.unref)>(lib, "exif_data_unref");
    e.entry = platform::library_symbol<decltype(e.entry)>(lib, "exif_content_get_entry");
    e.order = platform::library_symbol<decltype(e.order)>(lib, "exif_data_get_byte_order");
    e.rational = platform::library_symbol<decltype(e.rational)>(lib, "exif_get_rational");
    e.short_at = platform::library_symbol<decltype(e.short_at)>(lib, "exif_get_short");
    e.long_at = platform::library_symbol<decltype(e.long_at)>(lib, "exif_get_long");
  });
  return e;
}

enum class Media { none, picture, video };

// Goes by the extension alone, in either case, so listing a folder needs no look inside the files.
// photo_image finds out later whether the bytes really are a picture.
Media media_of(const fs::path& file) {
  const std::string ext = core::ascii_lower(file.extension().string());
  for (const char* e : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic", ".heif", ".tif", ".tiff", ".avif"})
    if (ext == e) return Media::picture;
  for (const char* e : {".mp4", ".mov", ".m4v", ".webm", ".mkv", ".avi", ".3gp"})
    if (ext == e) return Media::video;
  return Media::none;
}

// GNOME, KDE and most tools name their screenshots so.
bool screenshot_name(const fs::path& file) {
  const std::string name = core::ascii_lower(file.filename().string());
  return name.starts_with("screenshot") || name.starts_with("screen shot") || name.starts_with("scrot") ||
         name.find("screenshot_") != std::string::npos || name.find("screenshot from") != std::string::npos;
}

// Stops at the largest 32-bit value where a plain cast would wrap: 4294967296 becomes 4294967295,
// not 0.
std::uint32_t saturate(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(v);
}

// What read_exif could learn. It leaves lat and lon both set or both empty, and a width or height
// of 0 means unknown.
struct ExifFacts {
  std::optional<std::int64_t> taken;
  std::optional<double> lat, lon;
  std::uint32_t width = 0, height = 0;
};

// The stored text need not end in a NUL, so it is copied by its size and then cut at the first
// NUL. A missing entry or one of another format gives an empty string, which callers treat as
// absent.
std::string entry_text(const ExifEntry* e) {
  if (!e || !e->data || e->format != EXIF_FORMAT_ASCII) return {};
  std::string text(reinterpret_cast<const char*>(e->data), e->size);
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// All n characters must belong to the number. from_chars stops early at anything else, so "9 "
// read with n = 2 is refused and not taken as 9.
std::optional<std::int64_t> number_at(std::string_view text, std::size_t at, std::size_t n) {
  if (text.size() < at + n) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, v);
  if (ec != std::errc() || end != text.data() + at + n) return std::nullopt;
  return v;
}

// "YYYY:MM:DD HH:MM:SS" on the camera's clock, with its offset ("+02:00")
// when the camera wrote one, else taken as this computer's local time.
std::optional<std::int64_t> exif_time(std::string_view when, std::string_view offset) {
  const auto y = number_at(when, 0, 4), mo = number_at(when, 5, 2), d = number_at(when, 8, 2);
  const auto h = number_at(when, 11, 2), mi = number_at(when, 14, 2), s = number_at(when, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  // The clock reading is first counted as if it were UTC; the zone is taken off afterwards. Second
  // 60, a leap second, is let through and lands on the next minute.
  const std::int64_t wall =
      core::days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 + *h * 3600 + *mi * 60 + *s;
  // "09:05:00" with "+02:00" loses 7200 seconds and is 07:05 UTC; with "-02:00" it gains them. An
  // offset in another shape, or beyond 14 hours, is ignored and the local zone is used.
  if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':') {
    const auto oh = number_at(offset, 1, 2), om = number_at(offset, 4, 2);
    if (oh && om && *oh <= 14 && *om < 60) return wall - (offset[0] == '-' ? -1 : 1) * (*oh * 3600 + *om * 60);
  }
  return core::local_wall_to_unix(wall);
}

// EXIF keeps a coordinate as three fractions, for degrees, minutes and seconds, and its hemisphere
// as a letter in a separate entry. `negative` is the letter that turns the sign, S or W.
std::optional<double> gps_degrees(const Exif& x, ExifData* data, ExifTag value_tag, ExifTag ref_tag, char negative) {
  ExifContent* gps = data->ifd[EXIF_IFD_GPS];
  if (!gps) return std::nullopt;
  const ExifEntry* v = x.entry(gps, value_tag);
  // Each fraction takes 8 bytes, so the loop below reads 24; a shorter entry must be turned away
  // here.
  if (!v || !v->data || v->format != EXIF_FORMAT_RATIONAL || v->components < 3 || v->size < 24) return std::nullopt;
  const ExifByteOrder order = x.order(data);
  double degrees = 0;
  for (int i = 0; i < 3; ++i) {
    const ExifRational r = x.rational(v->data + 8 * i, order);
    if (r.denominator == 0) return std::nullopt;
    // Divides by 1, 60 and 3600 in turn: 52, 30 and 0 give 52.5.
    degrees += static_cast<double>(r.numerator) / r.denominator / std::pow(60.0, i);
  }
  const std::string ref = entry_text(x.entry(gps, ref_tag));
  // The letter counts in either case. Without one the value stays positive.
  return !ref.empty() && (ref[0] == negative || ref[0] == negative + ('a' - 'A')) ? -degrees : degrees;
}

// Cameras may store the size as a 16-bit or a 32-bit number, so the entry's format decides how it
// is read. 0 stands for unknown and sends photo_facts to the picture's header.
std::uint32_t dimension(const Exif& x, ExifData* data, ExifTag tag) {
  ExifContent* ifd = data->ifd[EXIF_IFD_EXIF];
  const ExifEntry* e = ifd ? x.entry(ifd, tag) : nullptr;
  if (!e || !e->data) return 0;
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return x.short_at(e->data, x.order(data));
  if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return x.long_at(e->data, x.order(data));
  return 0;
}

ExifFacts read_exif(const fs::path& file) {
  ExifFacts out;
  const Exif& x = exif();
  if (!x.loaded()) return out;
  // The data is owned here until the unref at the end, and the entries read in between belong to
  // it. A new early return after this point must release it first.
  ExifData* data = x.from_file(file.c_str());
  if (!data) return out;
  if (ExifContent* sub = data->ifd[EXIF_IFD_EXIF]) {
    std::string when = entry_text(x.entry(sub, EXIF_TAG_DATE_TIME_ORIGINAL));
    if (when.empty()) when = entry_text(x.entry(sub, EXIF_TAG_DATE_TIME_DIGITIZED));
    // OffsetTimeOriginal, newer than the library's table of names.
    const std::string offset = entry_text(x.entry(sub, static_cast<ExifTag>(0x9011)));
    out.taken = exif_time(when, offset);
  }
  // The general date entry is the last resort, tried when the two above give no usable time. It
  // gets no offset and so is read as local time.
  if (!out.taken)
    if (ExifContent* top = data->ifd[EXIF_IFD_0]) out.taken = exif_time(entry_text(x.entry(top, EXIF_TAG_DATE_TIME)), "");
  out.lat = gps_degrees(x, data, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE), static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), 'S');
  out.lon = gps_degrees(x, data, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE), static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF), 'W');
  // Half a position is no position: group_stops and the JSON need both numbers.
  if (!out.lat || !out.lon) out.lat = out.lon = std::nullopt;
  out.width = dimension(x, data, EXIF_TAG_PIXEL_X_DIMENSION);
  out.height = dimension(x, data, EXIF_TAG_PIXEL_Y_DIMENSION);
  x.unref(data);
  return out;
}

// Rejects coordinates off the globe, and the exact point 0, 0, which is treated as a position that
// was not filled in.
bool located(const PhotoFact& p) {
  return p.lat && p.lon && std::isfinite(*p.lat) && std::isfinite(*p.lon) && std::fabs(*p.lat) <= 90 &&
         std::fabs(*p.lon) <= 180 && !(*p.lat == 0 && *p.lon == 0);
}

// The photo's file inside the pictures folder, or none: an id is a relative
// path that stays inside the folder, links resolved.
std::optional<fs::path> photo_file(const fs::path& home, std::string_view id) {
  if (id.empty() || id.size() > 1024 || id.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return std::nullopt;
  const fs::path rel(id);
  if (rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::canonical(core::pictures_dir(home), ec);
  if (ec) return std::nullopt;
  // Links are resolved before the comparison below, so a link inside the folder that leads out of
  // it is judged by where it ends.
  const fs::path file = fs::canonical(folder / rel, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // Compares whole path parts, not characters. "/a/Pictures2/x.jpg" starts with the text
  // "/a/Pictures" but differs at the second part, so it is refused.
  const auto [end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (end != folder.end()) return std::nullopt;
  return file;
}

}  // namespace

bool is_iso_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  // A day that is not in the calendar (2026-02-29) would read as the next one.
  const int y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const auto m = static_cast<unsigned>((text[5] - '0') * 10 + (text[6] - '0'));
  const auto d = static_cast<unsigned>((text[8] - '0') * 10 + (text[9] - '0'));
  if (m < 1 || m > 12 || d < 1) return false;
  // Converting to a day count and back exposes impossible dates: 2026-02-29 returns as 2026-03-01
  // and no longer matches.
  const auto back = core::civil_from_days(core::days_from_civil(y, m, d));
  if (back.year != y || back.month != m || back.day != d) return false;
  // day_range dereferences the same parse without a test, so a day passes only if this succeeds.
  return parse_local_time(text).has_value();
}

std::optional<std::pair<std::int64_t, std::int64_t>> day_range(std::string_view day) {
  if (!is_iso_day(day)) return std::nullopt;
  const std::int64_t start = *parse_local_time(day);
  // The end is the next local midnight and is itself outside the range. 36 hours after the start
  // is around midday of the next day, even when a clock change makes this one 23 or 25 hours long;
  // adding 24 hours could miss it.
  return std::pair{start, local_day_start(start + 129600).start};
}

PhotosAccess photos_access_state(const fs::path& home) {
  const fs::path folder = core::pictures_dir(home);
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return {"unavailable", fmt::format("there is no pictures folder on this computer ({})", core::path_text(folder))};
  // Listing a folder needs the read right, and reaching the files in it needs the execute right.
  if (::access(folder.c_str(), R_OK | X_OK) != 0)
    return {"denied", fmt::format("Tamlix can't read your pictures folder ({})", core::path_text(folder))};
  return {"allowed", ""};
}

// Great-circle distance by the haversine formula, degrees in and metres out. A thousandth of a
// degree of latitude comes to about 111 metres, so kStopMetres is roughly 0.0036 degrees.
double haversine_metres(double lat1, double lon1, double lat2, double lon2) {
  constexpr double rad = 0.017453292519943295;
  const double p1 = lat1 * rad, p2 = lat2 * rad, dl = (lon2 - lon1) * rad;
  const double a = std::pow(std::sin((p2 - p1) / 2), 2) + std::cos(p1) * std::cos(p2) * std::pow(std::sin(dl / 2), 2);
  return 12742000 * std::asin(std::sqrt(a));
}

double round_places(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// Expects the photos in order of time and compares each one with the latest stop only, so coming
// back to an earlier place opens a new stop. Photos without a position are passed over and don't
// end a stop.
std::vector<PhotoStop> group_stops(const std::vector<PhotoFact>& photos) {
  std::vector<PhotoStop> stops;
  double sum_lat = 0, sum_lon = 0;
  for (const PhotoFact& p : photos) {
    if (!p.lat || !p.lon) continue;
    if (stops.empty() || haversine_metres(stops.back().lat, stops.back().lon, *p.lat, *p.lon) > kStopMetres) {
      stops.push_back({round_places(*p.lat, 5), round_places(*p.lon, 5), p.taken, p.taken, 1});
      sum_lat = *p.lat;
      sum_lon = *p.lon;
      continue;
    }
    PhotoStop& s = stops.back();
    // The sums hold the unrounded positions of the current stop, so rounding errors don't build up
    // in its centre. The centre moves as photos join: latitudes 50.000 and 50.002 give 50.001, and
    // a third at 50.004 is about 334 metres from that and still joins, though it is 445 metres
    // from the first.
    sum_lat += *p.lat;
    sum_lon += *p.lon;
    ++s.photos;
    s.to = p.taken;
    s.lat = round_places(sum_lat / static_cast<double>(s.photos), 5);
    s.lon = round_places(sum_lon / static_cast<double>(s.photos), 5);
  }
  return stops;
}

// Takes facts in any order and keeps those from `start` up to but not including `end`. A photo
// with an unusable position stays in the list without one.
DayPhotos arrange_day_photos(std::string date, std::vector<PhotoFact> facts, std::int64_t start, std::int64_t end) {
  DayPhotos day{std::move(date), {}, {}, false};
  for (PhotoFact& p : facts) {
    if (!located(p)) p.lat = p.lon = std::nullopt;
    if (p.taken >= start && p.taken < end) day.photos.push_back(std::move(p));
  }
  // Photos of the same second keep the order they came in, which photos_of_day makes the order of
  // their ids.
  std::stable_sort(day.photos.begin(), day.photos.end(),
                   [](const PhotoFact& a, const PhotoFact& b) { return a.taken < b.taken; });
  // Must be read before the cut, which removes the evidence. The stops are built after it, so
  // their counts cover just the photos returned.
  day.more = day.photos.size() > kMaxDayPhotos;
  if (day.more) day.photos.resize(kMaxDayPhotos);
  day.places = group_stops(day.photos);
  return day;
}

PhotoFact photo_facts(const fs::path& file, const std::string& id) {
  PhotoFact fact;
  fact.id = id;
  const Media media = media_of(file);
  // Video is tested first, so a screen recording with a screenshot's name is still a video.
  fact.kind = media == Media::video ? "video" : screenshot_name(file) ? "screenshot" : "photo";
  std::optional<std::int64_t> taken;
  if (media == Media::picture) {
    const ExifFacts x = read_exif(file);
    taken = x.taken;
    fact.lat = x.lat;
    fact.lon = x.lon;
    fact.width = x.width;
    fact.height = x.height;
    if (fact.width == 0 || fact.height == 0)
      if (auto head = core::read_regular(file, {.max_bytes = kHeaderBytes, .cut = true}); head && *head)
        if (auto size = picture_header_size(**head)) {
          fact.width = saturate(size->width);
          fact.height = saturate(size->height);
        }
  }
  if (media == Media::video)
    if (auto length = core::video_duration(file); length && *length > 0) fact.seconds = round_places(*length, 1);
  // Videos, and pictures without a usable EXIF time, take the time the file was last written,
  // rounded to the nearest second. If that fails too the time is 0, and the photo drops out of any
  // day that doesn't contain the start of 1970.
  if (!taken) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) taken = st.st_mtim.tv_sec + (st.st_mtim.tv_nsec >= 500'000'000 ? 1 : 0);
  }
  fact.taken = taken.value_or(0);
  return fact;
}

Result<DayPhotos> photos_of_day(const fs::path& home, std::string_view day) {
  const auto range = day_range(day);
  if (!range) return fail("a day like 2026-10-09");
  const PhotosAccess access = photos_access_state(home);
  if (access.state != "allowed") return fail(access.note);
  std::error_code ec;
  // The walk starts from the resolved folder, the same base photo_file uses, so the ids made here
  // lead back to the same files.
  const fs::path folder = fs::canonical(core::pictures_dir(home), ec);
  if (ec) return fail(access.note);
  std::vector<std::pair<std::string, fs::path>> files;
  std::size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator() && seen < kMostFiles; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden files are skipped, and hidden folders are not entered at all, which keeps thumbnail
    // caches and the like out.
    if (name.starts_with('.')) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so links need their own test.
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || media_of(it->path()) == Media::none) continue;
    // Counts media files of any date, before the test on the write time, so kMostFiles bounds the
    // walk and not the day's result.
    ++seen;
    // A file last written before the day began holds nothing taken on it.
    struct stat st {};
    // The extra second matches the rounding in photo_facts: a file written 0.4 seconds before
    // midnight is rounded up into the day and must not be dropped here.
    if (::stat(it->path().c_str(), &st) != 0 || st.st_mtim.tv_sec + 1 < range->first) continue;
    files.emplace_back(it->path().lexically_relative(folder).generic_string(), it->path());
  }
  // The order in which a folder is walked is not fixed; sorting by id makes the same files give
  // the same list.
  std::sort(files.begin(), files.end());
  std::vector<PhotoFact> facts;
  facts.reserve(files.size());
  for (const auto& [id, file] : files) facts.push_back(photo_facts(file, id));
  return arrange_day_photos(std::string(day), std::move(facts), range->first, range->second);
}

// On success the bytes are a JPEG whose longer side is at most `side`, after `side` is brought
// into 64 to 1024. The id is checked before anything else, and a video is refused because no frame
// is drawn from it.
Result<std::string> photo_image(const fs::path& home, std::string_view id, std::uint32_t side) {
  const auto file = photo_file(home, id);
  if (!file) return fail(std::string(kNoSuchPhoto));
  const PhotosAccess access = photos_access_state(home);
  if (access.state != "allowed") return fail(access.note);
  if (media_of(*file) != Media::picture) return fail(std::string(kNoPicture));
  side = std::clamp<std::uint32_t>(side, 64, 1024);
  auto read = core::read_regular(*file, {.max_bytes = kLargestPicture, .cut = false});
  if (!read || !*read || (*read)->empty()) return fail(std::string(kNoPicture));
  std::string* bytes = &**read;
  // The header is the cheap way to the size; measuring the picture is left for formats it can't
  // tell.
  auto size = picture_header_size(*bytes);
  if (!size) size = core::measure_picture(*bytes);
  if (!size || size->width <= 0 || size->height <= 0) return fail(std::string(kNoPicture));
  const int longer = std::max(size->width, size->height);
  // A JPEG that already fits goes as it is; anything else is drawn anew by
  // the window's picture codec.
  if (longer <= static_cast<int>(side) && image_mime_sniff(*bytes) == std::optional<std::string>("image/jpeg"))
    return std::move(*bytes);
  // Capped at 1 so that a small picture is never enlarged. 4000 by 3000 with a side of 1024 gives
  // 0.256, and so 1024 by 768; the floor of 1 below keeps a very thin picture from rounding to no
  // height or width.
  const double scale = std::min(1.0, static_cast<double>(side) / longer);
  core::PictureSize target{std::max(1, static_cast<int>(std::lround(size->width * scale))),
                           std::max(1, static_cast<int>(std::lround(size->height * scale)))};
  auto jpeg = core::picture_to_jpeg(*bytes, target, 80);
  if (!jpeg || jpeg->empty()) return fail(std::string(kNoPicture));
  return std::move(*jpeg);
}

// The type in the address can be fixed because photo_image returns nothing but JPEG.
Result<std::string> photo_data_url(const fs::path& home, std::string_view id, std::uint32_t side) {
  const std::string jpeg = TAMLIX_TRY(photo_image(home, id, side));
  return "data:image/jpeg;base64," + core::base64_encode(jpeg);
}

// Position, favourite mark and length are left out when there is nothing to tell, so a reader must
// test for them. Width and height are written even when they are 0 for unknown.
Json day_photos_json(const DayPhotos& day) {
  Json photos = Json::array();
  for (const PhotoFact& p : day.photos) {
    Json item{{"id", p.id}, {"taken", p.taken}, {"kind", p.kind}};
    if (p.lat && p.lon) {
      item["lat"] = *p.lat;
      item["lon"] = *p.lon;
    }
    if (p.favorite) item["favorite"] = true;
    item["width"] = p.width;
    item["height"] = p.height;
    if (p.seconds) item["seconds"] = *p.seconds;
    photos.push_back(std::move(item));
  }
  Json places = Json::array();
  for (const PhotoStop& s : day.places)
    places.push_back(Json{{"lat", s.lat}, {"lon", s.lon}, {"from", s.from}, {"to", s.to}, {"photos", s.photos}});
  return Json{{"date", day.date}, {"photos", std::move(photos)}, {"places", std::move(places)}, {"more", day.more}};
}

}  // namespace tamlix::calendar
