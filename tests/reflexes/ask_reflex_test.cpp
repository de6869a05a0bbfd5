// The ask reflex: which short messages it reads as a calendar question, a
// weather question or an Action Item, and its answers from a temporary data
// folder (weather cache, calendar store, installed calendar app) and HQ.
#include "reflexes/ask_reflex.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_runtime/calendar_app_fixture.hpp"
#include "calendar/calendar.hpp"
#include "calendar/time_words.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"
#include "support/eds_calendar.hpp"
#include "support/keyring_session.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// Weekdays count from Sunday as 0, so a named day's offset is the difference modulo seven:
// Wednesday to Friday is 5 - 3 = 2, and Saturday to Friday is (5 - 6 + 7) % 7 = 6.
constexpr int kSunday = 0, kWednesday = 3, kFriday = 5, kSaturday = 6;

// Turns the optional kind into one string, so a single comparison in the table covers the kind and
// its fields. A message the reflex leaves alone reads as "none".
std::string read(std::string_view message, int weekday) {
  const auto ask = ask_kind_of(message, weekday);
  return ask ? ask_kind_text(*ask) : "none";
}

// Each row fixes the weekday, so the result does not depend on the day the test runs. The weekend
// rows show why it matters: from Wednesday it starts 6 - 3 = 3 days ahead and lasts two days, on
// Saturday it starts at once, and on Sunday one day of it is left. A row with "none" is as binding
// as the others: a near miss such as "next week" must not be answered.
TEST(AskReflex, MessagesAreReadWithTheFixedTables) {
  const struct {
    std::string_view message;
    int weekday;
    std::string_view kind;
  } cases[] = {
      {"What's on my calendar?", kWednesday, R"(Calendar { day: 0, days: 1, label: "today" })"},
      {"what do i have", kWednesday, "none"},
      {"what do i have on friday", kWednesday, R"(Calendar { day: 2, days: 1, label: "Friday" })"},
      {"whats on my calendar next week", kWednesday, "none"},
      {"whats on my calendar for the next three days", kWednesday, "none"},
      {"whats on my calendar this weekend", kSaturday, R"(Calendar { day: 0, days: 2, label: "this weekend" })"},
      {"whats on my calendar this weekend", kSunday, R"(Calendar { day: 0, days: 1, label: "this weekend" })"},
      {"whats on my calendar this weekend", kWednesday, R"(Calendar { day: 3, days: 2, label: "this weekend" })"},
      {"whats on my calendar friday", kFriday, R"(Calendar { day: 0, days: 1, label: "Friday" })"},
      {"whats on my calendar friday", kSaturday, R"(Calendar { day: 6, days: 1, label: "Friday" })"},
      {"friday", kWednesday, "none"},
      {"my schedule for the rest of the week", kWednesday, R"(Calendar { day: 0, days: 7, label: "this week" })"},
      {"Dovrin, what have i got on tomorrow morning please", kWednesday,
       R"(Calendar { day: 1, days: 1, label: "tomorrow" })"},
      {"hey dovrin, how does my week look?", kWednesday, R"(Calendar { day: 0, days: 7, label: "this week" })"},
      {"What's tomorrow like?", kWednesday, R"(Calendar { day: 1, days: 1, label: "tomorrow" })"},
      {"will it rain today", kWednesday, "Weather { rain: true }"},
      {"how's the weather looking outside right now?", kWednesday, "Weather { rain: false }"},
      {"whats the weather tomorrow", kWednesday, "none"},
      {"remind me to call the bank at 5", kWednesday, "none"},
      {"remind me to Call Mom's dentist.", kWednesday, R"(ActionItem { text: "Call Mom's dentist" })"},
      {"remind me to why not", kWednesday, "none"},
      {"add milk to my todo list", kWednesday, R"(ActionItem { text: "Milk" })"},
      {"add milk to todo", kWednesday, "none"},
      {"put laundry on the to do list", kWednesday, R"(ActionItem { text: "Laundry" })"},
      {"add talk to bob to my todo", kWednesday, R"(ActionItem { text: "Talk to bob" })"},
      {"add milk to my shopping list", kWednesday, "none"},
      {"whats on my\ncalendar", kWednesday, "none"},
      {"thanks", kWednesday, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.message, c.weekday), c.kind) << c.message;
  // The phrase has 20 characters, so 141 spaces make 161, one over the limit. The row cut to 160
  // is still read, and the longer one is refused although only blanks were added, so the length is
  // taken before trailing spaces are dropped.
  const std::string long_one = "whats on my calendar" + std::string(141, ' ');
  EXPECT_EQ(read(long_one.substr(0, 160), kWednesday), R"(Calendar { day: 0, days: 1, label: "today" })");
  EXPECT_EQ(read(long_one, kWednesday), "none") << "161 characters";
}

// Covers the helpers behind the Action Item kind: which words may form an item, where the list is
// named in an "add ... to ..." message, and how the item gets back the spelling he typed.
TEST(AskReflex, ItemWordsAndTheirTypedText) {
  EXPECT_EQ(action_item_words({"call", "the", "bank"}), "call the bank");
  EXPECT_FALSE(action_item_words({}));
  // An item has one to fourteen words, so fifteen are refused and fourteen pass. A question word
  // in front or a vague time such as "soon" at the end also refuses it.
  EXPECT_FALSE(action_item_words(std::vector<std::string>(15, "milk")));
  EXPECT_TRUE(action_item_words(std::vector<std::string>(14, "milk")));
  EXPECT_FALSE(action_item_words({"what", "milk"}));
  EXPECT_FALSE(action_item_words({"milk", "soon"}));

  // The search starts at the given index and returns the place of the "to" or "on" that leads to
  // the list. The "to" at 2 is followed by "bob", not by a list, so the search goes on to 4. That
  // keeps "talk to bob" whole as the item.
  EXPECT_EQ(todo_target_at({"add", "talk", "to", "bob", "to", "my", "todo"}, 2), 4u);
  EXPECT_EQ(todo_target_at({"put", "x", "on", "our", "the", "action", "items"}, 2), 2u);
  // The words run out after "my" without naming a list, so there is no target.
  EXPECT_FALSE(todo_target_at({"add", "x", "to", "my"}, 2));

  // The lower-case words are looked up in the message and the typed form is kept, so ÉCLAIRS stays
  // in capitals. The dash, the extra spaces and the closing marks fall away, and the first letter
  // becomes a capital.
  EXPECT_EQ(action_item_text("remind me to — buy   ÉCLAIRS!!", {"buy", "éclairs"}), "Buy ÉCLAIRS");
  // Raising the first letter can lengthen the text: ß becomes SS, so the change cannot be made
  // byte for byte in place.
  EXPECT_EQ(action_item_text("remind me to ßtraße", {"ßtraße"}), "SStraße");
  // When the words are not found in the message, the item is built from the words themselves.
  EXPECT_EQ(action_item_text("no such words", {"call", "mom"}), "Call mom");
}

// A data folder and an HQ folder that start out empty for each test. The member order matters:
// data and hq are built from tmp, so tmp has to be declared before them.
struct Places {
  test::TempDir tmp;
  fs::path data = tmp / "data";
  fs::path hq = tmp / "hq";
  Places() {
    fs::create_directories(data);
    fs::create_directories(hq);
  }
  // Stores a reading in which just the fetch time and the chance of rain vary, the two values the
  // weather tests depend on. A failed ASSERT here leaves this helper but not the test that called
  // it.
  void weather(std::int64_t fetched, std::optional<std::int64_t> rain) const {
    calendar::WeatherReading r;
    r.temp = 21;
    r.unit = "C";
    r.code = 2;
    r.description = "Partly cloudy";
    r.precip_probability = rain;
    r.place = "Berlin";
    r.fetched_unix = fetched;
    ASSERT_TRUE(calendar::write_weather_cache(data, r));
  }
  // Reads the stored file first and replaces its events alone, so the rest of the calendar file is
  // written back as it was. The store must be readable when this is called, since value() throws
  // otherwise.
  void events(const std::vector<calendar::StoredEvent>& events) const {
    calendar::CalendarFile file = calendar::read_calendar_file(data).value();
    file.events = events;
    ASSERT_TRUE(core::write_file_atomic(calendar::calendar_store_path(data), core::json::write_pretty(file)));
  }
};

TEST(AskReflex, WeatherIsAnsweredOnlyFromAFreshReading) {
  Places at;
  EXPECT_FALSE(ask_reflex(at.data, at.hq, "will it rain today")) << "no reading at all";
  // The moment is taken once and passed on, so the ages checked below are exact however long the
  // test runs.
  const std::int64_t now = core::unix_now_secs();
  at.weather(now - 600, 35);
  auto answer = ask_reflex(at.data, at.hq, "will it rain today");
  ASSERT_TRUE(answer);
  // A rain question gets a verdict before the reading, here "probably not" for 35%. The plain
  // weather question further down starts directly with the temperature.
  EXPECT_TRUE(answer->text.starts_with("probably not: 35% chance of rain today. 21°C"));
  EXPECT_TRUE(answer->action_item_ids.empty());
  EXPECT_TRUE(ask_reflex_ready(at.data, at.hq, "whats the weather"));
  answer = ask_reflex(at.data, at.hq, "whats the weather");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->text.starts_with("21°C")) << answer->text;

  // The reading was fetched at now - 600, so these four lines test ages of 7200, 7201, -300 and
  // -301 seconds. Both limits are inclusive: two hours old is still fresh, and a fetch time up to
  // five minutes ahead of the clock is accepted.
  EXPECT_TRUE(fresh_weather_reading(at.data, now - 600 + 7200));
  EXPECT_FALSE(fresh_weather_reading(at.data, now - 600 + 7201));
  EXPECT_TRUE(fresh_weather_reading(at.data, now - 600 - 300));
  EXPECT_FALSE(fresh_weather_reading(at.data, now - 600 - 301));

  // An age of 8000 seconds is past the 7200 limit. The 80% chance does not matter, because a stale
  // reading is dropped before any answer is made, and the ready check has to agree.
  at.weather(now - 8000, 80);
  EXPECT_FALSE(ask_reflex(at.data, at.hq, "will it rain today")) << "a stale reading";
  EXPECT_FALSE(ask_reflex_ready(at.data, at.hq, "will it rain today"));
}

TEST(AskReflex, AnActionItemGoesOnTodo) {
  Places at;
  auto answer = ask_reflex(at.data, at.hq, "add milk to my todo list");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "added to your Action Items: Milk.");
  ASSERT_EQ(answer->action_item_ids.size(), 1u);
  const std::string todo = test::read_all(at.hq / "TODO.md");
  EXPECT_NE(todo.find("Milk"), std::string::npos) << todo;
  EXPECT_NE(todo.find(answer->action_item_ids[0]), std::string::npos) << todo;

  // Without an HQ folder there is nowhere to write the item, so the reflex gives no answer instead
  // of claiming it was added.
  EXPECT_FALSE(ask_reflex(at.data, at.tmp / "no-hq", "add milk to my todo list"));
  EXPECT_FALSE(ask_reflex_ready(at.data, at.tmp / "no-hq", "add milk to my todo list"));
  EXPECT_FALSE(ask_reflex(at.data, at.hq, "remind me to call the bank at 5"));
}

TEST(AskReflex, TheCalendarAnswerCountsAndCarriesCards) {
  // The day's start and the times on the cards follow the local zone, so it is fixed before either
  // is worked out.
  test::ScopedEnv tz("TZ", "UTC");
  Places at;
  EXPECT_FALSE(ask_reflex(at.data, at.hq, "whats on my calendar")) << "no calendar app";
  EXPECT_FALSE(ask_reflex_ready(at.data, at.hq, "whats on my calendar"));
  // Once the app is installed an empty calendar is a real answer, "nothing on your calendars
  // today.", where before there was none.
  test::install_calendar_app(at.data);
  ASSERT_TRUE(ask_reflex_ready(at.data, at.hq, "whats on my calendar"));

  auto answer = ask_reflex(at.data, at.hq, "whats on my calendar");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "nothing on your calendars today.");

  const std::int64_t midnight = calendar::local_day_start(core::unix_now_secs()).start;
  std::vector<calendar::StoredEvent> events;
  // Forty-five events go past the forty that fit on the card. They start a minute apart from
  // 01:00, so the last runs from 01:44 to 02:14 and all of them stay within today. The first three
  // carry the odd values: an overlong title, a padded address, a room and a link.
  for (int i = 0; i < 45; ++i) {
    calendar::StoredEvent e;
    e.id = fmt::format("e{}", i);
    e.title = i == 0 ? std::string(130, 't') : fmt::format("Meeting {}", i);
    e.start = midnight + 3600 + i * 60;
    e.end = e.start + 1800;
    e.calendar_id = "local";
    if (i == 0) e.location = "  Main St 5, Berlin ";
    if (i == 1) e.location = "Room B";
    if (i == 2) e.url = "https://meet.example.com/x";
    events.push_back(e);
  }
  at.events(events);
  // The due day is taken from noon, 43200 seconds after midnight, which lies well inside today.
  test::write_file(at.hq / "TODO.md", fmt::format("# Action Items\n\n- [ ] pay rent !due:{}  <!-- id:a-1 -->\n",
                                                  lists::day_text(lists::local_day_number(midnight + 43200))));
  answer = ask_reflex(at.data, at.hq, "what's on my calendar today?");
  ASSERT_TRUE(answer);
  // The sentence counts all 45 events, though the card below it holds fewer. The to-do is counted
  // separately.
  const std::string head = "45 things today, and 1 to-do due.\n\n```card event\n";
  ASSERT_TRUE(answer->text.starts_with(head)) << answer->text;
  ASSERT_TRUE(answer->text.ends_with("\n```"));
  // Cuts the JSON out of the fenced block: the head goes from the front, and the last 4
  // characters, a newline and three backticks, from the end.
  const Json card = Json::parse(answer->text.substr(head.size(), answer->text.size() - head.size() - 4));
  const Json& items = card["items"];
  ASSERT_EQ(items.size(), 41u) << "40 events and the to-do";
  // The title of 130 letters is cut to 120.
  EXPECT_EQ(core::char_count(items[0]["title"].get<std::string>()), 120u);
  // The place loses its outer spaces and goes into address, while "Room B" below goes into meta.
  EXPECT_EQ(items[0]["address"], "Main St 5, Berlin");
  EXPECT_EQ(items[0]["badges"], Json::array({"Calendar"}));
  EXPECT_NE(items[0]["subtitle"].get<std::string>().find(" · "), std::string::npos) << items[0]["subtitle"];
  EXPECT_EQ(items[1]["meta"], "Room B");
  EXPECT_EQ(items[2]["url"], "https://meet.example.com/x");
  EXPECT_EQ(items[2]["url_label"], "Join");
  // The to-do follows the events, so after items 0 to 39 it sits at 40 and is not squeezed out by
  // their limit.
  EXPECT_EQ(items[40]["title"], "pay rent");
  EXPECT_EQ(items[40]["subtitle"], calendar::short_day_month(midnight + 43200) + " · to-do");
  EXPECT_EQ(items[40]["badges"], Json::array({"Action item"}));

  // One event and a list without items change the wording: "one thing" in place of a number, and
  // no part about to-dos.
  at.events({events[5]});
  test::write_file(at.hq / "TODO.md", "# Action Items\n");
  answer = ask_reflex(at.data, at.hq, "whats on my calendar");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->text.starts_with("one thing today.\n\n```card event\n")) << answer->text;

  // A store that cannot be parsed must not read as an empty day, so no answer is given.
  test::write_file(calendar::calendar_store_path(at.data), "{broken");
  EXPECT_FALSE(ask_reflex(at.data, at.hq, "whats on my calendar")) << "no calendar access";
}

// Runs inside the private session the test after it makes, where the
// desktop's calendar service answers: a quick count of his day is given only
// when every calendar could be read, never one that leaves a calendar out.
TEST(AskReflexDesktopCalendar, DISABLED_NoQuickCountWhileACalendarCannotBeRead) {
  Places at;
  test::ScopedEnv tz{"TZ", "UTC"};
  test::install_calendar_app(at.data);
  ASSERT_TRUE(test::eds_calendar("add-calendar Home").contains("uid"));
  // All of today, whenever today the test runs.
  const std::int64_t midnight = calendar::local_day_start(core::unix_now_secs()).start;
  // The UTC date matches the local day because TZ is set to UTC above.
  const auto day = [](std::int64_t t) { return core::utc_stamp(t).substr(0, 10); };
  // The later dash is erased first, so the position of the earlier one does not shift: 2026-03-04
  // becomes 2026-0304 and then 20260304.
  const auto compact = [](std::string d) { return d.erase(7, 1).erase(4, 1); };
  test::eds_calendar(fmt::format("add-event Home 'Piano day' 0 0 --all-day {} {}", compact(day(midnight)),
                                 compact(day(midnight + 86400))));
  auto answer = ask_reflex(at.data, at.hq, "whats on my calendar");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->text.starts_with("one thing today.")) << answer->text;
  // The new calendar names a backend that does not exist, so it is listed but cannot be read. The
  // question answered a moment ago must now go unanswered.
  ASSERT_TRUE(test::eds_calendar("add-calendar Broken --backend tamlix-no-such-backend").contains("uid"));
  EXPECT_FALSE(ask_reflex(at.data, at.hq, "whats on my calendar")) << "a count that leaves Broken out";
}

// The DISABLED_ prefix keeps the test above out of an ordinary run, where it would meet the real
// desktop session. This one starts it by name inside a private session.
TEST(AskReflexDesktopCalendar, OnAPrivateBus) {
  test::run_in_private_session("AskReflexDesktopCalendar.DISABLED_*", "", 1);
}

}  // namespace
}  // namespace tamlix::reflexes
