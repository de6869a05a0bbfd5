/*
 * Follows routines from an app's manifest to the list the owner sees, and the times he sets for
 * them. Manifests say which routines exist, while chosen times are kept separately for each app
 * and joined in when listing. Tamlix's own morning routine comes first unless an app offers a
 * morning card in its place. The last test covers the start marker of native apps with the same
 * fixture.
 */
#include "apps/routines.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "apps/native_apps.hpp"
#include "support/test_support.hpp"
#include "timers/routines.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Installed apps whose manifests offer the given routines.
struct RoutineApps {
  TempDir dir;
  fs::path data = dir / "data";

  // Writes the whole list anew, so a second call would replace the apps of the first. A null for
  // the routines leaves the key out of the manifest, which is how an app without any is made.
  void install(const std::vector<std::pair<std::string, Json>>& apps) {
    Json records = Json::array();
    for (const auto& [id, routines] : apps) {
      records.push_back(installed_record(id));
      Json manifest = {{"id", id}, {"name", "App " + id}, {"web", {{"entry", "app/index.html"}}}};
      if (!routines.is_null()) manifest["web"]["routines"] = routines;
      write_file(make_build(data, id) / "manifest.json", manifest.dump());
    }
    write_installed(data, records);
  }
  // Compares what the JSON holds, nulls included. Json keeps its keys in order, so the order of
  // the fields counts in a comparison as well.
  Json listed() {
    Json out = Json::array();
    for (const auto& r : apps::list_app_routines(data)) out.push_back(Json::parse(core::json::write_compact(r)));
    return out;
  }
};

Json open_routine(const std::string& id) {
  return {{"id", id}, {"title", "Open " + id}, {"does", "open"}, {"path", "app/" + id + ".html"}};
}

}  // namespace

TEST(AppRoutines, TheListShowsOurOwnRoutineThenEachAppsWithTheirKeptTimes) {
  RoutineApps f;
  // The second routine has an empty title and no path, so it is dropped without taking "brief"
  // from the same app with it.
  f.install({{"news", Json::array({open_routine("brief"), Json{{"id", "bad"}, {"title", ""}, {"does", "open"}}})},
             {"plain", nullptr}});
  ASSERT_TRUE(timers::keep_app_routine_time(f.data, "news", "brief", {"07:30", "weekdays"}));
  EXPECT_EQ(f.listed(), Json::parse(R"([
    {"app":"tamlix","app_name":"Tamlix","id":"review","title":"Morning Review","does":"card","card":"morning","at":null,"days":null},
    {"app":"news","app_name":"App news","id":"brief","title":"Open brief","does":"open","path":"app/brief.html","at":"07:30","days":"weekdays"}
  ])"));
}

// The owner's time for our own morning routine passes to the app's card, and is then gone from
// where it was.
TEST(AppRoutines, AnAppsMorningCardStandsInForOurOwnAndTakesItsTimeOnce) {
  RoutineApps f;
  ASSERT_TRUE(timers::keep_app_routine_time(f.data, "tamlix", "review", {"09:00", "daily"}));
  f.install({{"paper", Json::array({Json{{"id", "am"}, {"title", "Paper"}, {"does", "card"}, {"card", "morning"}}})}});
  // Installing here only writes files, so it is this listing that moves the kept time. Reading the
  // list can therefore change what is on disk.
  const Json listed = f.listed();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["app"], "paper");
  EXPECT_EQ(listed[0]["at"], "09:00");
  EXPECT_FALSE(timers::kept_routine_time(f.data, "tamlix", "review"));
  // Our own routine can't be set while it is stood in for.
  auto set = apps::set_app_routine(f.data, "tamlix", "review", "08:00", std::nullopt);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "it didn't keep");
}

// The cases run in order on one data folder, so each accepted time replaces the one before for
// that routine.
TEST(AppRoutines, SettingChecksTheChoiceAndAnswersTheRoutineAsItNowStands) {
  RoutineApps f;
  f.install({{"news", Json::array({open_routine("brief")})}});
  struct Case {
    std::string id, routine, at;
    std::optional<std::string> days;
    std::string error;  // empty: kept
  };
  for (const Case& c : {
           // The refusals cover both shape and range: "8:00" lacks a digit, "0a:00" has a letter,
           // and "25:00" looks right but is no hour of the day.
           Case{"news", "brief", "08:00", std::nullopt, ""},
           Case{"news", "brief", "00:00", "weekends", ""},
           Case{"news", "brief", "23:59", "weekdays", ""},
           Case{"tamlix", "review", "06:15", std::nullopt, ""},
           Case{"news", "brief", "8:00", std::nullopt, "at is HH:MM, 24-hour"},
           Case{"news", "brief", "08:0", std::nullopt, "at is HH:MM, 24-hour"},
           Case{"news", "brief", "25:00", std::nullopt, "at is HH:MM, 24-hour"},
           Case{"news", "brief", "08:61", std::nullopt, "at is HH:MM, 24-hour"},
           Case{"news", "brief", "0a:00", std::nullopt, "at is HH:MM, 24-hour"},
           Case{"news", "brief", "08:00", "every day", "days is daily, weekdays or weekends"},
           Case{"news", "later", "08:00", std::nullopt, "no routine \"later\" in this app's manifest (web.routines)"},
           Case{"gone", "brief", "08:00", std::nullopt, "gone isn't installed"},
       }) {
    auto set = apps::set_app_routine(f.data, c.id, c.routine, c.at, c.days);
    if (c.error.empty()) {
      ASSERT_TRUE(set) << c.at << ": " << set.error();
      EXPECT_EQ(set->app, c.id);
      EXPECT_EQ(set->at, c.at);
      // Leaving out the days means daily.
      EXPECT_EQ(set->days, c.days.value_or("daily"));
    } else {
      ASSERT_FALSE(set) << c.at;
      EXPECT_EQ(set.error(), c.error);
    }
  }
  // A refused choice leaves the time kept before.
  EXPECT_EQ(timers::kept_routine_time(f.data, "news", "brief")->at, "23:59");
}

TEST(AppRoutines, ClearingTurnsARoutineOffAndWritesOnlyWhenATimeWasKept) {
  RoutineApps f;
  f.install({{"news", Json::array({open_routine("brief")})}});
  const fs::path file = timers::app_routines_path(f.data, "news");
  // Nothing was kept, so clearing succeeds without making a file, even for an app that isn't
  // installed.
  EXPECT_TRUE(timers::clear_app_routine_time(f.data, "news", "brief"));
  EXPECT_TRUE(timers::clear_app_routine_time(f.data, "gone", "brief"));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(apps::set_app_routine(f.data, "news", "brief", "10:00", std::nullopt));
  ASSERT_TRUE(timers::clear_app_routine_time(f.data, "news", "brief"));
  // Clearing the last time leaves an empty object in place, not a missing file.
  EXPECT_EQ(read_all(file), "{}");
  // Index 0 is our own morning routine, so the app's is at 1. It stays listed without a time,
  // which means off.
  EXPECT_EQ(f.listed()[1]["at"], nullptr);
}

TEST(AppRoutines, TheScheduleReadsOnATwelveHourClock) {
  struct Case {
    std::string at, days, text;
  };
  // Whole hours lose their minutes, and hours past noon lose twelve: 19:30 gives 7:30 PM. Midnight
  // reads as 12 AM, and 12:05 stays at 12 with PM.
  for (const Case& c : {Case{"08:00", "daily", "every day at 8 AM"}, Case{"19:30", "weekdays", "weekdays at 7:30 PM"},
                        Case{"00:00", "weekends", "weekends at 12 AM"}, Case{"12:05", "daily", "every day at 12:05 PM"}})
    EXPECT_EQ(timers::routine_schedule_text({c.at, c.days}), c.text);
}

TEST(NativeApps, OnlyARecordWithANativePartKeepsTheStartMarker) {
  RoutineApps f;
  Json native = installed_record("tool");
  native["native"] = {{"platform", "macos"}, {"path", "native/Tool.app"}, {"executable", "Tool"}, {"signer", "X"},
                      {"vouched", false}};
  make_build(f.data, "tool");
  make_build(f.data, "web");
  write_installed(f.data, Json::array({native, installed_record("web")}));
  const fs::path marker = apps::native_autostart_marker(f.data, "tool");
  // Setting the same choice twice must succeed and leave one line in the marker; turning it off
  // twice must succeed too, with the file already gone.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(apps::set_native_autostart(f.data, "tool", true));
  EXPECT_EQ(read_all(marker), "1\n");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(apps::set_native_autostart(f.data, "tool", false));
  EXPECT_FALSE(fs::exists(marker));

  auto web = apps::set_native_autostart(f.data, "web", true);
  ASSERT_FALSE(web);
  EXPECT_EQ(web.error(), "App web isn't a native app");
  // The refusal comes before anything is written, so not even a data folder appears.
  EXPECT_FALSE(fs::exists(f.data / "apps/data/web"));
  EXPECT_EQ(apps::set_native_autostart(f.data, "gone", true).error(), "gone isn't installed");
  // Quitting an app without a native part succeeds with nothing to do, unlike setting its start.
  // Only an id that isn't installed is an error.
  EXPECT_TRUE(apps::quit_native_app(f.data, "web"));
  EXPECT_EQ(apps::quit_native_app(f.data, "gone").error(), "gone isn't installed");
}
