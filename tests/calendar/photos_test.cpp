/*
 * Tests how a day's photos are chosen, ordered and grouped into places. The first tests pass
 * made-up PhotoFact values to arrange_day_photos and group_stops, and handwritten header bytes to
 * picture_header_size. The last builds a small picture library on disk with tagged JPEGs, a
 * screenshot and a video, then reads one day back through photos_of_day. Times are Unix seconds,
 * while day limits follow the local time zone, so the zone matters wherever a calendar day is
 * turned into a range.
 */
#include "calendar/photos.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "calendar/pictures.hpp"
#include "core/script_run.hpp"
#include "support/photo_library.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
namespace fs = std::filesystem;
using calendar::PhotoFact;

namespace {

// Latitude and longitude are separate optionals, so a test can also build a photo with only half a
// position.
PhotoFact at(std::int64_t taken, std::optional<double> lat = {}, std::optional<double> lon = {}, std::string id = "") {
  PhotoFact p;
  p.id = std::move(id);
  p.taken = taken;
  p.lat = lat;
  p.lon = lon;
  return p;
}

// A metre of latitude in degrees.
constexpr double kMetre = 1 / 111194.9266;

TEST(Photos, DaysAndTheirSpan) {
  // The check covers shape and calendar: length, dashes and digits, then the real length of the
  // month. 29 February is refused for 2026 and accepted for the leap year 2028.
  for (const char* bad : {"2026-3-09", "2026/03/09", "2026-13-01", "20261009", "2026-10-9 ", "2026-10-32", "2026-02-29", "2026-04-31"})
    EXPECT_FALSE(calendar::is_iso_day(bad)) << bad;
  EXPECT_TRUE(calendar::is_iso_day("2026-10-09"));
  EXPECT_TRUE(calendar::is_iso_day("2028-02-29"));
  // Setting TZ is not enough by itself; tzset makes the C library read it again before the local
  // days are computed.
  test::ScopedEnv tz{"TZ", "Europe/Berlin"};
  ::tzset();
  const auto spring = calendar::day_range("2026-03-29");
  const auto autumn = calendar::day_range("2026-10-25");
  const auto plain = calendar::day_range("2026-10-09");
  ASSERT_TRUE(spring && autumn && plain);
  // Clocks go forward on the first of these days and back on the second, so a day must not be
  // taken as a fixed 86,400 seconds.
  EXPECT_EQ(spring->second - spring->first, 23 * 3600);
  EXPECT_EQ(autumn->second - autumn->first, 25 * 3600);
  EXPECT_EQ(plain->second - plain->first, 24 * 3600);
  // 2026-10-09 00:00 in Berlin is 22:00 UTC the day before.
  EXPECT_EQ(plain->first, 1791496800);
  // A photo at 23:30 local on the long day still belongs to it.
  const auto day = calendar::arrange_day_photos("2026-10-25", {at(autumn->second - 1800), at(autumn->second)},
                                                autumn->first, autumn->second);
  // The range excludes its end: the photo taken exactly at autumn->second belongs to the next day.
  ASSERT_EQ(day.photos.size(), 1u);
  EXPECT_FALSE(calendar::day_range("2026-10-9"));
}

TEST(Photos, PlacesAreCleanedAndTheDayIsInTimeOrder) {
  const auto day = calendar::arrange_day_photos(
      "2026-10-09",
      {at(300, 0.0, 0.0, "null-island"), at(100, 52.5, 13.4, "b"), at(200, 91.0, 13.4, "far"), at(100, 52.5, 13.4, "a"),
       at(50, 1.0, std::nullopt, "half"), at(999, 52.5, 13.4, "late")},
      0, 999);
  std::vector<std::string> ids;
  for (const auto& p : day.photos) ids.push_back(p.id);
  // Photos are sorted by time, and equal times keep their input order, so b stays before a. The
  // photo at 999 sits on the excluded end of the range and is dropped.
  EXPECT_EQ(ids, (std::vector<std::string>{"half", "b", "a", "far", "null-island"}));
  // A position is cleared when it is 0,0, out of range or only half there, but the photo itself
  // stays in the day.
  for (const auto& p : day.photos)
    EXPECT_EQ(p.lat.has_value(), p.id == "a" || p.id == "b") << p.id;
  ASSERT_EQ(day.places.size(), 1u);
  EXPECT_EQ(day.places[0].photos, 2u);
}

TEST(Photos, StopsJoinWithin400MetresOfTheLastStopsCentre) {
  const double lat = 48.0, lon = 11.0;
  // Two photos 399 m apart make one stop whose centre is their mean; a third
  // 420 m from that centre starts a new stop though it is 220 m from the second.
  auto stops = calendar::group_stops({at(10, lat, lon), at(20, lat + 399 * kMetre, lon), at(25, std::nullopt, std::nullopt),
                                      at(30, lat + (199.5 + 420) * kMetre, lon)});
  // The photo without a position neither starts nor ends a stop.
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].photos, 2u);
  EXPECT_EQ(stops[0].from, 10);
  EXPECT_EQ(stops[0].to, 20);
  // Centres are rounded to five decimals, about one metre of latitude.
  EXPECT_DOUBLE_EQ(stops[0].lat, calendar::round_places(lat + 199.5 * kMetre, 5));
  EXPECT_EQ(stops[1].from, 30);
  // Home, town, home: three stops, the first and the last at the same place.
  stops = calendar::group_stops({at(1, lat, lon), at(2, lat + 0.05, lon), at(3, lat, lon)});
  ASSERT_EQ(stops.size(), 3u);
  EXPECT_EQ(stops[0].lat, stops[2].lat);
  EXPECT_NEAR(calendar::haversine_metres(0, 0, 1, 0), 111194.93, 0.01);
}

TEST(Photos, ADayOfManyPhotosKeepsTheEarliest600) {
  std::vector<PhotoFact> many;
  // The photos arrive newest first, so they must be sorted before the cut; otherwise 650 to 51
  // would be kept instead of 1 to 600.
  for (int i = 650; i > 0; --i) many.push_back(at(i));
  const auto day = calendar::arrange_day_photos("d", std::move(many), 0, 1000);
  EXPECT_TRUE(day.more);
  ASSERT_EQ(day.photos.size(), 600u);
  EXPECT_EQ(day.photos.front().taken, 1);
  EXPECT_EQ(day.photos.back().taken, 600);
  EXPECT_FALSE(calendar::arrange_day_photos("d", {at(1)}, 0, 10).more);
}

TEST(Photos, PictureHeaderSizes) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length is passed because the bytes contain zeros, which would end a plain C string. Width
  // is 0x04B0 = 1200 and height 0x0320 = 800.
  png += std::string("\0\0\0\x0dIHDR\0\0\x04\xb0\0\0\x03\x20", 16);
  EXPECT_EQ(calendar::picture_header_size(png)->width, 1200);
  EXPECT_EQ(calendar::picture_header_size(png)->height, 800);
  // A JPEG whose frame header follows a 20,000-byte EXIF segment.
  std::string jpeg = "\xFF\xD8\xFF\xE1";
  // A segment length has its high byte first and includes its own two bytes, so 20,000 leaves
  // 19,998 bytes of content.
  jpeg += static_cast<char>(20000 >> 8);
  jpeg += static_cast<char>(20000 & 0xFF);
  jpeg += std::string(19998, 'x');
  // The frame header gives the height before the width: 0x0258 = 600, then 0x0320 = 800.
  jpeg += std::string("\xFF\xC0\x00\x11\x08\x02\x58\x03\x20", 9);
  const auto size = calendar::picture_header_size(jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 800);
  EXPECT_EQ(size->height, 600);
  // The frame header starts at byte 20,004, so the first 20,000 bytes hold no size and the result
  // is empty.
  EXPECT_FALSE(calendar::picture_header_size(jpeg.substr(0, 20000)));
  EXPECT_FALSE(calendar::picture_header_size("\xFF\xD8"));
}

using Library = test::PhotoLibrary;

TEST(Photos, ADayFromTaggedJpegsWithTheirPlacesAndKinds) {
  Library lib;
  // Without an offset tag the camera's time is taken as local time.
  lib.photo("2026/home.jpg", {"-DateTimeOriginal=2026:10:09 08:15:00", "-GPSLatitude=48.137", "-GPSLatitudeRef=N",
                              "-GPSLongitude=11.575", "-GPSLongitudeRef=E"});
  lib.photo("2026/town.jpg", {"-DateTimeOriginal=2026:10:09 12:00:00", "-OffsetTimeOriginal=+00:00",
                              "-GPSLatitude=48.2", "-GPSLatitudeRef=N", "-GPSLongitude=0.5", "-GPSLongitudeRef=W"});
  // Neither this photo, taken a minute before midnight, nor the one in the hidden folder below may
  // show up in the day.
  lib.photo("2026/yesterday.jpg", {"-DateTimeOriginal=2026:10:08 23:59:00"});
  lib.photo("2026/.thumbnails/hidden.jpg", {"-DateTimeOriginal=2026:10:09 09:00:00"});
  lib.photo("Screenshot from 2026-10-09.png", {}, 120, 80);
  ASSERT_TRUE(lib.run("/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x32:r=10", "-t", "2",
                                          (lib.pictures / "clip.mp4").string()}));
  const auto range = calendar::day_range("2026-10-09");
  ASSERT_TRUE(range);
  // The photos were copied in after the day; the screenshot carries no EXIF,
  // so its time is its file's.
  for (const auto& e : fs::recursive_directory_iterator(lib.pictures))
    if (e.is_regular_file()) test::set_mtime(e.path(), range->second + 3600);
  // These two have no capture time to read, so the file times place them at 20:00 and 10:00 within
  // the day.
  test::set_mtime(lib.pictures / "Screenshot from 2026-10-09.png", range->first + 20 * 3600);
  test::set_mtime(lib.pictures / "clip.mp4", range->first + 10 * 3600);

  auto day = calendar::photos_of_day(lib.home.tmp.path(), "2026-10-09");
  ASSERT_TRUE(day) << day.error();
  // In time order: home at 08:15, the clip at 10:00, town at 14:00 and the screenshot at 20:00.
  ASSERT_EQ(day->photos.size(), 4u) << calendar::day_photos_json(*day).dump();
  const PhotoFact clip = day->photos[1];
  EXPECT_EQ(clip.id, "clip.mp4");
  EXPECT_EQ(clip.kind, "video");
  ASSERT_TRUE(clip.seconds);
  // At 10 frames a second one frame lasts 0.1 s, so the tolerance allows the length to be off by
  // one frame.
  EXPECT_NEAR(*clip.seconds, 2.0, 0.11);
  // The clip was copied above; removing it here moves town to index 1 and the screenshot to index
  // 2 for the checks that follow.
  day->photos.erase(day->photos.begin() + 1);
  EXPECT_EQ(day->photos[0].id, "2026/home.jpg");
  EXPECT_EQ(day->photos[0].taken, range->first + 8 * 3600 + 15 * 60);
  EXPECT_EQ(day->photos[0].kind, "photo");
  EXPECT_NEAR(*day->photos[0].lat, 48.137, 1e-6);
  EXPECT_EQ(day->photos[0].width, 96u);
  EXPECT_EQ(day->photos[0].height, 64u);
  EXPECT_EQ(day->photos[1].id, "2026/town.jpg");
  // Noon at UTC, as the camera said, is 14:00 in Berlin.
  EXPECT_EQ(day->photos[1].taken, range->first + 14 * 3600);
  // The west reference turns 0.5 into a negative longitude.
  EXPECT_NEAR(*day->photos[1].lon, -0.5, 1e-6);
  EXPECT_EQ(day->photos[2].kind, "screenshot");
  EXPECT_EQ(day->photos[2].width, 120u);
  EXPECT_FALSE(day->photos[2].lat);
  ASSERT_EQ(day->places.size(), 2u);
  // This place holds one photo, so from and to are the same time.
  EXPECT_EQ(calendar::day_photos_json(*day)["places"][0].dump(),
            fmt::format(R"({{"lat":48.137,"lon":11.575,"from":{0},"to":{0},"photos":1}})", day->photos[0].taken));

  EXPECT_EQ(calendar::photo_image(lib.home.tmp.path(), "clip.mp4", 64).error(), "Photos had no picture for that one");
  auto thumb = calendar::photo_data_url(lib.home.tmp.path(), "2026/home.jpg", 320);
  ASSERT_TRUE(thumb) << thumb.error();
  // "/9j/" is the base64 form of FF D8 FF, the bytes a JPEG starts with.
  EXPECT_TRUE(thumb->starts_with("data:image/jpeg;base64,/9j/"));
  // An id has to match exactly: with a newline added, the existing photo is not found.
  auto none = calendar::photo_image(lib.home.tmp.path(), "2026/home.jpg\n", 64);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no such photo");
  EXPECT_EQ(calendar::photo_image(lib.home.tmp.path(), std::string(1025, 'a'), 64).error(), "no such photo");
  fs::create_symlink(lib.home.tmp.path() / "share", lib.pictures / "away");
  EXPECT_EQ(calendar::photo_image(lib.home.tmp.path(), "away/x.jpg", 64).error(), "no such photo");

  auto empty = calendar::photos_of_day(lib.home.tmp.path(), "2026-10-10");
  // A day without photos is a valid result with empty lists, not an error.
  ASSERT_TRUE(empty);
  EXPECT_EQ(calendar::day_photos_json(*empty).dump(), R"({"date":"2026-10-10","photos":[],"places":[],"more":false})");
}

}  // namespace
