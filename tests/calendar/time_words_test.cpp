/*
 * Checks the words the calendar puts on times, the reading of typed time arguments, the search for
 * local midnight and the joining of several lines into one. Expected instants are built as UTC
 * seconds by a small helper, and a test whose result hangs on the zone sets TZ before its first
 * call. The Berlin cases take the zone's offset off a UTC midnight by hand, so they don't lean on
 * the conversion they check.
 */
#include "calendar/time_words.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;

namespace {

// Unix seconds of a UTC wall time.
std::int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
  return core::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60;
}

}  // namespace

TEST(TimeWords, ClockTimesDaysAndRangesReadAsThePagesSayThem) {
  test::ScopedEnv tz{"TZ", "UTC"};
  struct Case {
    int hour, minute;
    const char* words;
  };
  // Hours 0 and 12 both read as 12, with AM or PM telling them apart. Zero minutes are left out,
  // others keep two digits, so 13:05 gives "1:05 PM".
  for (const Case& c : {Case{0, 0, "12 AM"}, Case{12, 0, "12 PM"}, Case{12, 30, "12:30 PM"}, Case{13, 5, "1:05 PM"},
                        Case{9, 0, "9 AM"}, Case{23, 59, "11:59 PM"}, Case{0, 7, "12:07 AM"}})
    EXPECT_EQ(calendar::ampm_time(utc(2026, 10, 6, c.hour, c.minute)), c.words) << c.hour << ":" << c.minute;
  EXPECT_EQ(calendar::short_day_month(utc(2026, 10, 6, 15)), "Tue Oct 6");
  EXPECT_EQ(calendar::local_datetime_text(utc(2026, 1, 2, 3, 4)), "2026-01-02 03:04");
  EXPECT_EQ(calendar::event_time_range(utc(2026, 10, 6), utc(2026, 10, 7), true), "Tue Oct 6, all day");
  // The end of an all-day event is exclusive: an end at midnight on 9 October reads as through
  // Thursday the 8th.
  EXPECT_EQ(calendar::event_time_range(utc(2026, 10, 6), utc(2026, 10, 9), true), "Tue Oct 6 – Thu Oct 8, all day");
  EXPECT_EQ(calendar::event_time_range(utc(2026, 10, 6, 15), utc(2026, 10, 6, 16, 30), false), "Tue Oct 6, 3 PM – 4:30 PM");
  EXPECT_EQ(calendar::event_time_range(utc(2026, 10, 6, 23), utc(2026, 10, 7, 1), false),
            "Tue Oct 6, 11 PM – Wed Oct 7, 1 AM");
}

TEST(TimeWords, TimeArgumentsReadLocallyOrGiveNone) {
  test::ScopedEnv tz{"TZ", "Europe/Berlin"};
  const std::int64_t midnight = utc(2026, 10, 6) - 7200;  // summer time, UTC+2
  struct Case {
    const char* text;
    std::optional<std::int64_t> at;
  };
  // A bare number is Unix seconds, with a sign and outer spaces allowed. A trailing Z and the
  // seconds are ignored, so 15:00Z still means 15:00 in Berlin. An unreadable time such as "Tnoon"
  // falls back to midnight, but 24:00 or 10:60 gives none. 31 February rolls over to 3 March,
  // while month 13 is refused.
  for (const Case& c : {
           Case{"1700000000", 1700000000}, Case{" -42 ", -42}, Case{"+7", 7}, Case{"-", std::nullopt},
           Case{"2026-10-06", midnight}, Case{"2026-10-06T15:00Z", midnight + 15 * 3600},
           Case{"2026-10-06 15:00:30", midnight + 15 * 3600}, Case{"2026-10-06Tnoon", midnight},
           Case{"2026-02-31", utc(2026, 3, 3) - 3600}, Case{"2026-13-01", std::nullopt}, Case{"06/10/2026", std::nullopt},
           Case{"2026-10-06T24:00", std::nullopt}, Case{"2026-10-06T10:60", std::nullopt}, Case{"", std::nullopt},
           Case{"99999999999999999999", std::nullopt}, Case{"2026-10", std::nullopt},
       })
    EXPECT_EQ(calendar::parse_local_time(c.text), c.at) << c.text;
}

TEST(TimeWords, LocalMidnightOnTheDaysTheClocksChange) {
  test::ScopedEnv tz{"TZ", "Europe/Berlin"};
  struct Case {
    std::int64_t at;
    std::int64_t midnight;
    int weekday;
  };
  // Spring forward on Sun 29 Mar 2026 at 02:00 (UTC+1 to UTC+2), back on Sun 25 Oct 2026 at 03:00.
  for (const Case& c : {
           // On this day midnight lies 11 elapsed hours before noon, so taking 12 hours off would
           // land at 23:00 on the 28th. Weekdays count from Sunday as 0.
           Case{utc(2026, 3, 29, 10), utc(2026, 3, 29) - 3600, 0},        // 12:00 summer time, midnight was winter time
           Case{utc(2026, 3, 28, 22, 59), utc(2026, 3, 28) - 3600, 6},  // 23:59 the night before
           Case{utc(2026, 10, 25, 20), utc(2026, 10, 25) - 7200, 0},      // 21:00 winter time, midnight was summer time
           Case{utc(2026, 10, 26, 0, 30), utc(2026, 10, 26) - 3600, 1},
       }) {
    const calendar::LocalDay day = calendar::local_day_start(c.at);
    EXPECT_EQ(day.start, c.midnight) << c.at;
    EXPECT_EQ(day.weekday, c.weekday) << c.at;
  }
  // Wall times on either side of a change each take their own offset.
  EXPECT_EQ(calendar::parse_local_time("2026-03-29T01:30"), utc(2026, 3, 29, 0, 30));
  EXPECT_EQ(calendar::parse_local_time("2026-03-29T12:00"), utc(2026, 3, 29, 10));
  EXPECT_EQ(calendar::parse_local_time("2026-10-25T12:00"), utc(2026, 10, 25, 11));
}

TEST(TimeWords, OneLineJoinsTheNonEmptyLines) {
  // A lone carriage return ends a line just as a CRLF pair does, and lines are trimmed before the
  // empty ones are dropped.
  EXPECT_EQ(calendar::one_line("  Team sync \r\n\n  room 4\rnotes  "), "Team sync, room 4, notes");
  EXPECT_EQ(calendar::one_line("\n \n"), "");
  EXPECT_EQ(calendar::one_line("plain"), "plain");
}
