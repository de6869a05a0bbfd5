#include "app_runtime/calendar_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "apps/installed.hpp"
#include "calendar/calendar.hpp"
#include "calendar_app_ids.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "tests/app_runtime/calendar_app_fixture.hpp"

using namespace tamlix;
namespace fs = std::filesystem;

namespace {

// 2026-10-06 09:30 UTC, a Tuesday.
constexpr std::int64_t kNow = 1791244800 + 9 * 3600 + 1800;

// Members are set up in the order they stand, so dir must come first: the paths and HOME are built
// from it. TZ is UTC because the expected texts hold clock times, such as 9:30 AM for kNow.
struct Week {
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path hq = dir / "HQ";
  test::ScopedEnv tz{"TZ", "UTC"};
  test::ScopedEnv home{"HOME", dir.path().string()};

  Week() {
    fs::create_directories(data);
    fs::create_directories(hq);
    test::write_file(data / "settings.json",
                     nlohmann::json{{"hq_root", hq.string()}, {"tamlix_root", (dir / "code").string()}, {"theme", "system"}}
                         .dump());
  }
  // Listed as "Calendar Plus", so the app has to be found by its id; the section's heading says
  // "Calendar app" all the same.
  void install(const char* id) { test::install_calendar_app(data, id, "Calendar Plus"); }
  // Appends n events of ten minutes, back to back from an hour after kNow. Event 0 runs 10:30 to
  // 10:40 and event 74 from 22:50 to 23:00, so 75 of them still fit into Tuesday. Ids start at
  // local:e0 on each call, so a second call would repeat them.
  void events(int n) {
    calendar::CalendarFile file = calendar::read_calendar_file(data).value();
    for (int i = 0; i < n; ++i) {
      calendar::StoredEvent e;
      e.id = "local:e" + std::to_string(i);
      e.title = i == 0 ? "Stand-up\n\n  with the team " : "Event " + std::to_string(i);
      e.start = kNow + 3600 + i * 600;
      e.end = e.start + 600;
      e.calendar_id = "local";
      if (i == 0) e.location = "Room 4\nsecond floor";
      file.events.push_back(e);
    }
    ASSERT_TRUE(core::write_file_atomic(calendar::calendar_store_path(data), core::json::write_pretty(file)));
  }
};

}  // namespace

TEST(CalendarContext, NoCalendarAppNoSectionAndEitherIdFindsIt) {
  Week w;
  EXPECT_FALSE(app_runtime::calendar_context(w.data, kNow));
  for (const char* id : app_runtime::kCalendarAppIds) {
    w.install(id);
    ASSERT_TRUE(app_runtime::installed_calendar_app(w.data)) << id;
    EXPECT_EQ(app_runtime::installed_calendar_app(w.data)->id, id);
  }
}

TEST(CalendarContext, TheWeekItsLinesAndTheirBounds) {
  Week w;
  w.install(app_runtime::kCalendarAppIds[0]);
  const std::string heading =
      "\n\n## His calendar (from the Calendar app; how to use it is under \"His calendar\" in your instructions)\n";
  auto empty = app_runtime::calendar_context(w.data, kNow);
  ASSERT_TRUE(empty);
  // With no desktop calendar service in reach, she is told whose store this is.
  EXPECT_EQ(empty->text, heading +
                             "From Tamlix's own calendar store: no desktop calendar service runs on this computer, so "
                             "his desktop's calendars aren't in it.\nNow: Tue Oct 6, 9:30 AM.\nNothing on his calendars "
                             "this week.\n");
  // Present but empty means the store was read and holds nothing; a store that doesn't read leaves
  // events unset.
  ASSERT_TRUE(empty->events);
  EXPECT_TRUE(empty->events->empty());

  w.events(75);
  auto full = app_runtime::calendar_context(w.data, kNow);
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->events);
  // The cap is on the lines, not on the data: events carries all 75, while the text stops after
  // 60, events 0 to 59.
  EXPECT_EQ(full->events->size(), 75u);
  EXPECT_EQ(test::times_in(full->text, "\n- "), 60u);
  EXPECT_NE(full->text.find("- Tue Oct 6, 10:30 AM – 10:40 AM: Stand-up, with the team @ Room 4, second floor [Calendar] (id " +
                            calendar::event_short_id("local:e0") + ")\n"),
            std::string::npos)
      << full->text;
  EXPECT_EQ(full->text.find("Event 60 "), std::string::npos);
}

TEST(CalendarContext, DatedItemsAndAStoreThatDoesNotRead) {
  Week w;
  w.install(app_runtime::kCalendarAppIds[1]);
  std::string todo = "# Action Items\n\n";
  // Twelve late items, due Sep 11 to Sep 22. Ten are shown, from "late 01" on, and the cap doesn't
  // cost "pay rent" its line, as that one isn't overdue. The two-digit numbers keep the search for
  // "late 11" from matching another title.
  for (int i = 1; i <= 12; ++i)
    todo += fmt::format("- [ ] late {:02} !due:2026-09-{:02}  <!-- id:o-{} -->\n", i, i + 10, i);
  todo += "- [ ] pay rent !due:2026-10-08  <!-- id:r-1 -->\n";
  test::write_file(w.hq / "TODO.md", todo);
  auto ctx = app_runtime::calendar_context(w.data, kNow);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(test::times_in(ctx->items, " (overdue): to-do"), 10u) << ctx->items;
  EXPECT_NE(ctx->items.find("- Fri Sep 11 (overdue): to-do “late 01” (action item o-1)\n"), std::string::npos) << ctx->items;
  EXPECT_EQ(ctx->items.find("late 11"), std::string::npos);
  EXPECT_NE(ctx->items.find("- Thu Oct 8: to-do “pay rent” (action item r-1)\n"), std::string::npos);
  EXPECT_TRUE(ctx->text.ends_with(ctx->items));

  test::write_file(calendar::calendar_store_path(w.data), "{not json");
  auto unread = app_runtime::calendar_context(w.data, kNow);
  ASSERT_TRUE(unread);
  EXPECT_FALSE(unread->events);
  const std::string why = calendar::calendar_access_words(w.data).message;
  // What is wrong and what mends it, which no button of the calendar app does.
  EXPECT_TRUE(why.starts_with("Tamlix's own calendar store doesn't read (")) << why;
  EXPECT_NE(why.find("calendars.json"), std::string::npos) << why;
  EXPECT_NE(why.find("mend the file, or move it aside and Tamlix starts an empty one"), std::string::npos) << why;
  EXPECT_NE(unread->text.find("(Not readable now: " + why + ".)\n"), std::string::npos) << unread->text;
  EXPECT_EQ(unread->text.find("Connect"), std::string::npos) << unread->text;
  EXPECT_TRUE(unread->text.ends_with(unread->items));
  EXPECT_FALSE(unread->items.empty());
}
