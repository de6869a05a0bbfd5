/*
 * Checks the calendar store and the text helpers around it, giving each test that needs a store a
 * fresh temporary data folder. The store is one JSON file: a test either lets the calendar
 * functions create and change it, or writes its content directly and looks at how they read it.
 * Listing, reading, adding, moving and removing all work on that file, so the steps within a test
 * depend on their order. Short ids, meeting links and subscription addresses need no store and are
 * tested on plain strings.
 */
#include "calendar/calendar.hpp"

#include <gtest/gtest.h>

#include "calendar/new_calendars.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
namespace fs = std::filesystem;

namespace {

// Makes the data folder but no store file, so a test starts with a missing store until something
// writes one.
struct Store {
  test::TempDir dir;
  fs::path data = dir / "data";
  Store() { fs::create_directories(data); }

  // A failed ASSERT_TRUE returns only from this helper: the test is marked as failed but carries
  // on with the store as it was.
  void write(const calendar::CalendarFile& file) {
    ASSERT_TRUE(core::write_file_atomic(calendar::calendar_store_path(data), core::json::write_pretty(file)));
  }
};

// The calendar defaults to "local", the id of the one calendar a missing store reads as, so an
// event has a known calendar unless the test names another.
calendar::StoredEvent stored(std::string id, std::int64_t start, std::int64_t end, std::string cal = "local") {
  calendar::StoredEvent e;
  e.id = std::move(id);
  e.title = "event";
  e.start = start;
  e.end = end;
  e.calendar_id = std::move(cal);
  return e;
}

// Relies on the path not existing: a missing store reads as one local calendar, which gives the
// tests a valid file to alter.
calendar::CalendarFile with_local() { return calendar::read_calendar_file(fs::path("/nonexistent-tamlix-test")).value(); }

}  // namespace

TEST(CalendarStore, AMissingStoreIsOneLocalCalendarAndABrokenOneIsUnavailableEverywhere) {
  Store s;
  EXPECT_EQ(calendar::calendar_access_words(s.data).state, "allowed");
  const auto cals = calendar::calendar_list(s.data);
  ASSERT_TRUE(cals) << cals.error();
  ASSERT_EQ(cals->size(), 1u);
  // ordered_json compares the order of keys too, so this fixes the exact shape of a calendar.
  EXPECT_EQ(core::json::to_value(cals->front()),
            nlohmann::ordered_json::parse(
                R"({"id":"local","title":"Calendar","color":"#3a7bd5","source":"On this computer","writable":true})"));

  // Neither the events array nor the outer object is closed, so the text can't be parsed.
  const std::string broken = R"({"calendars": [], "events": [})";
  test::write_file(calendar::calendar_store_path(s.data), broken);
  const calendar::CalendarAccess access = calendar::calendar_access_words(s.data);
  EXPECT_EQ(access.state, "unavailable");
  EXPECT_FALSE(access.readable);
  EXPECT_NE(access.message.find("calendars.json"), std::string::npos) << access.message;
  // Reading and changing calls must all return the sentence that access gives. A change that took
  // the broken file for an empty one would write over the calendars still in it.
  EXPECT_EQ(calendar::calendar_list(s.data).error(), access.message);
  EXPECT_EQ(calendar::calendar_events(s.data, 0, 100).error(), access.message);
  // The braces fill title, location, start, end and the all-day flag, in that order.
  EXPECT_EQ(calendar::new_event_checked(s.data, {"x", std::nullopt, 0, 60, false}).error(), access.message);
  EXPECT_EQ(calendar::move_event_checked(s.data, "a", {"x", std::nullopt, 0, 60, false}).error(), access.message);
  EXPECT_EQ(calendar::calendar_remove_event(s.data, "a").error(), access.message);
  EXPECT_EQ(calendar::calendar_make(s.data, "Team", std::nullopt).error(), access.message);
  // Nothing replaced the file he may still mend.
  EXPECT_EQ(test::read_all(calendar::calendar_store_path(s.data)), broken);
}

TEST(CalendarStore, ReadingIsBoundedSortedAndDropsCopiesOfOneEvent) {
  Store s;
  struct Case {
    std::int64_t from, to;
    std::string error;
  };
  // A span of exactly kMaxReadSpan is allowed and one more is refused. An empty range (5 to 5) and
  // a reversed one (6 to 5) get the same sentence.
  for (const Case& c : {Case{0, calendar::kMaxReadSpan, ""}, Case{0, calendar::kMaxReadSpan + 1, "ask for at most a year at a time"},
                        Case{5, 5, "ask for at most a year at a time"}, Case{6, 5, "ask for at most a year at a time"}}) {
    const auto got = calendar::calendar_events(s.data, c.from, c.to);
    EXPECT_EQ(got ? "" : got.error(), c.error) << c.from << ".." << c.to;
  }

  calendar::CalendarFile file = with_local();
  // Copies are matched by the part of the id after the colon together with the time, so "other:b"
  // is dropped in favour of "local:b", which comes first. "x:" and "y:" have nothing after the
  // colon and would wrongly merge if matched that way.
  file.events = {stored("local:b", 200, 300), stored("other:b", 200, 300),  // one event seen twice
                 stored("local:a", 100, 400), stored("local:a", 500, 600),  // a repeating event: both stay
                 stored("x:", 200, 300), stored("y:", 200, 300),            // ids ending in ":" are compared whole
                 stored("local:c", 100, 150, "gone")};
  // back() is "local:c" only while it is the last event in the list, so this has to follow
  // directly.
  file.events.back().title.reset();
  s.write(file);
  const auto got = calendar::calendar_events(s.data, 0, 1000);
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> ids;
  for (const auto& e : *got) ids.push_back(e.id);
  // Events come by start. "local:c" and "local:a" both start at 100, and "local:c" leads although
  // it is last in the file, so file order doesn't settle the tie.
  EXPECT_EQ(ids, (std::vector<std::string>{"local:c", "local:a", "local:b", "x:", "y:", "local:a"}));
  // No title at all reads "(no title)"; an event whose calendar is gone has no calendar keys.
  EXPECT_EQ(core::json::to_value(got->front()),
            nlohmann::ordered_json::parse(
                R"j({"id":"local:c","title":"(no title)","start":100,"end":150,"all_day":false,"calendar":""})j"));
  EXPECT_EQ(got->at(1).calendar_id, "local");
  EXPECT_EQ(got->at(1).source, "On this computer");

  // 2,000 events: the first 1,600 the store holds are looked at, 400 come back, earliest first.
  file.events.clear();
  // Starts fall as i rises, which puts the earliest events at the end of the file, beyond the
  // number looked at.
  for (int i = 0; i < 2000; ++i) file.events.push_back(stored("local:" + std::to_string(i), 10'000 - i, 20'000));
  s.write(file);
  const auto many = calendar::calendar_events(s.data, 0, 30'000);
  ASSERT_TRUE(many) << many.error();
  ASSERT_EQ(many->size(), calendar::kEventsKept);
  // Events 0 to 1599 are looked at, with starts from 10,000 down to 8,401; sorted, the 400 kept
  // run from 8,401 to 8,800. Events 1600 to 1999 start earlier still but don't appear, because the
  // cut by place in the file comes before the sorting.
  EXPECT_EQ(many->front().start, 10'000 - 1599);
  EXPECT_EQ(many->back().start, 10'000 - 1599 + 399);
}

TEST(CalendarStore, AddingMovingAndRemovingCheckTheirInputFirst) {
  Store s;
  struct Case {
    calendar::NewEvent event;
    std::string error;
  };
  // The first row has a blank title as well as no length, and gets the sentence about time: times
  // are checked before the title.
  for (const Case& c : {
           Case{{"   ", std::nullopt, 0, 0, false}, "an event ends after it starts"},
           Case{{"x", std::nullopt, 0, calendar::kMaxEventSpan + 1, false}, "an event is at most a month long"},
           Case{{"   ", std::nullopt, 0, 60, false}, "a new event needs a title"},
       })
    EXPECT_EQ(calendar::new_event_checked(s.data, c.event).error(), c.error) << c.event.title;
  // A refused event must not create the store.
  EXPECT_FALSE(fs::exists(calendar::calendar_store_path(s.data)));

  // Exactly kMaxEventSpan long, the longest span allowed.
  const auto month = calendar::new_event_checked(s.data, {" Trip ", "   ", 0, calendar::kMaxEventSpan, true});
  ASSERT_TRUE(month) << month.error();
  EXPECT_EQ(month->title, "Trip");
  EXPECT_FALSE(month->location);  // a location of spaces is not set
  EXPECT_TRUE(month->id.starts_with("local:"));

  // Moving keeps the all-day flag, title and calendar whatever the new times say.
  const auto moved = calendar::move_event_checked(s.data, month->id, {"ignored", "ignored", 86400, 2 * 86400, false});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->all_day);
  EXPECT_EQ(moved->title, "Trip");
  EXPECT_EQ(moved->start, 86400);
  EXPECT_EQ(calendar::move_event_checked(s.data, "nope", {"", std::nullopt, 0, 60, false}).error(),
            "that event isn't on his calendars any more");

  // Found by id or by short id, with the key padded; an uppercase short id is another key.
  const std::string shorter = calendar::event_short_id(month->id);
  // The last argument is the time the search starts from, here the moved event's own start. The
  // later search starts at 86400 - 331 * 86400, which is day -330, so the event on day 1 lies 331
  // days ahead.
  EXPECT_TRUE(calendar::find_calendar_event(s.data, "  " + shorter + " ", 86400));
  EXPECT_TRUE(calendar::find_calendar_event(s.data, month->id, 86400));
  std::string upper = shorter;
  // toupper is undefined for negative values, and char may be signed, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A short id made only of the digits 0 to 9 has no upper-case form, so there is nothing to test
  // then.
  if (upper != shorter) {
    EXPECT_FALSE(calendar::find_calendar_event(s.data, upper, 86400));
  }
  // 331 days ahead is past the search window.
  EXPECT_FALSE(calendar::find_calendar_event(s.data, shorter, 86400 - 331 * 86400));

  // Removing the same id a second time gets the answer for an unknown event.
  ASSERT_TRUE(calendar::calendar_remove_event(s.data, month->id));
  EXPECT_EQ(calendar::calendar_remove_event(s.data, month->id).error(), "that event isn't on his calendars any more");
  EXPECT_TRUE(calendar::calendar_events(s.data, 0, 10 * 86400)->empty());

  // A store whose only calendar is read-only has nowhere to add.
  calendar::CalendarFile file = with_local();
  file.calendars[0].writable = false;
  s.write(file);
  EXPECT_EQ(calendar::new_event_checked(s.data, {"x", std::nullopt, 0, 60, false}).error(),
            "there's no calendar to add events to (make one in the Calendar app)");
}

TEST(CalendarStore, ShortIdsJoinLinksAndColours) {
  // FNV-1a of "" is the offset basis cbf29ce484222325; of "a", af63dc4c8601ec8c; each folded to 32 bits.
  EXPECT_EQ(calendar::event_short_id(""), "4fd0bfc1");
  // The fold is an xor of the two halves: af63dc4c ^ 8601ec8c = 296230c0.
  EXPECT_EQ(calendar::event_short_id("a"), "296230c0");
  EXPECT_NE(calendar::event_short_id("a"), calendar::event_short_id("b"));
  struct Case {
    std::string text;
    std::optional<std::string> link;
  };
  // 18 + 400 = 418 characters. Such a link is passed over and the search goes on to the next one.
  const std::string long_link = "https://zoom.us/j/" + std::string(400, '1');
  // Closing marks such as ")." and "," are not part of the link. A subdomain like acme.zoom.us
  // counts, but notzoom.us doesn't, as the name must begin at a dot or at the start of the host.
  // The " x" after it matters: without it the whole text would be one https address, which is
  // taken whatever its host.
  for (const Case& c : {
           Case{"Room 4 (https://acme.zoom.us/j/123?pwd=x).", "https://acme.zoom.us/j/123?pwd=x"},
           Case{"join at https://meet.google.com/abc-defg-hij, thanks", "https://meet.google.com/abc-defg-hij"},
           Case{"see https://example.com/agenda and bring notes", std::nullopt},
           Case{"https://example.com/anything", "https://example.com/anything"},  // the whole text is one https address
           Case{"<https://teams.microsoft.com/l/meetup-join/1>", "https://teams.microsoft.com/l/meetup-join/1"},
           Case{"http://zoom.us/j/1", std::nullopt},
           Case{"https://notzoom.us/j/1 x", std::nullopt},
           Case{long_link + " https://whereby.com/room", "https://whereby.com/room"},
       })
    EXPECT_EQ(calendar::meeting_link_hosts(c.text), c.link) << c.text;
}

TEST(NewCalendars, NamesColoursAndSubscriptionAddresses) {
  Store s;
  struct Case {
    std::string title;
    std::optional<std::string> colour;
    std::string error;
    std::optional<std::string> kept_colour;
  };
  // A colour that isn't "#" and six hex digits is no error: the calendar is made without one. A
  // good colour is kept in lower case.
  for (const Case& c : {
           Case{std::string(80, 'a'), "#A1b2C3", "", "#a1b2c3"},
           Case{std::string(81, 'a'), std::nullopt, "give the calendar a name (80 characters at most)", std::nullopt},
           Case{"tab\there", std::nullopt, "give the calendar a name (80 characters at most)", std::nullopt},
           Case{"  ", std::nullopt, "give the calendar a name (80 characters at most)", std::nullopt},
           Case{"  Team  ", "a1b2c3", "", std::nullopt},
           Case{"Team", "#a1b2c", "", std::nullopt},
           Case{"Team", "#a1b2c3d4", "", std::nullopt},
       }) {
    const auto made = calendar::calendar_make(s.data, c.title, c.colour);
    EXPECT_EQ(made ? "" : made.error(), c.error) << c.title;
    if (made) {
      EXPECT_EQ(made->color, c.kept_colour) << c.title;
      EXPECT_EQ(made->title, std::string(core::trim_text(c.title)));
    }
  }
  // Four of the seven rows make a calendar, and the local one makes five. Three of them are called
  // "Team", so names may repeat.
  EXPECT_EQ(calendar::calendar_list(s.data)->size(), 5u);

  // The second string is the expected address or the error. Accepted schemes all become webcal,
  // with the query kept and outer spaces trimmed, while a plain or no-break space inside is
  // refused. A user name before the host, or a host that starts with a hyphen, counts as having no
  // host.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"https://x.example/c.ics", "webcal://x.example/c.ics"},
           {" webcals://x.example/c.ics?k=1 ", "webcal://x.example/c.ics?k=1"},
           {"http://x.example", "webcal://x.example"},
           {"ftp://x.example/c.ics", "a calendar address starts with webcal:// or https://"},
           {"https://", "that address has no host"},
           {"https://me@x.example/c.ics", "that address has no host"},
           {"https://-x.example/c.ics", "that address has no host"},
           {"https://x.example/a b.ics", "paste the calendar's address (webcal:// or https://)"},
           {"https://x.example/a\u00a0b.ics", "paste the calendar's address (webcal:// or https://)"},
           {"", "paste the calendar's address (webcal:// or https://)"},
       }) {
    const auto got = calendar::webcal_address(in);
    EXPECT_EQ(got ? *got : got.error(), out) << in;
  }
}
