/*
 * Checks the blocks of current facts that live_sections puts together for a turn: calendar,
 * timers, builds and updates, design tools and research. Callbacks in LiveSources supply the data,
 * so the tests need no real calendar or update feed. The words of the message and of the recent
 * talk decide whether a block appears in full, as a short pointer or not at all. Times are offsets
 * from the fixed NOW, 2026-01-31 09:00 UTC, so tests that expect clock times worked out from it
 * set TZ to UTC.
 */
#include "context/live_sections.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"
#include "context/fixed_now.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {


LiveSources calendar_sources() {
  LiveSources s;
  // Three events around NOW at 09:00: one all day, one from 10:00 to 10:30 (NOW + 3600 to NOW +
  // 5400), and one a day later. The extra spaces in the second title are there to be collapsed.
  s.calendar = [](const std::filesystem::path&, std::int64_t) {
    return CalendarView{"\n\n## His calendar\n- dentist at 10\n", "- pay rent (due today)\n",
                        std::vector<CalendarEvent>{{"All day thing", NOW, NOW + 86400, true},
                                                   {"Dentist   check-up", NOW + 3600, NOW + 5400, false},
                                                   {"Call with the United States team", NOW + 86400, NOW + 90000, false}}};
  };
  return s;
}

}  // namespace

TEST(LiveSections, CalendarFullOrPointer) {
  ScopedEnv tz("TZ", "UTC");
  TempDir data;
  TempDir hq;
  const LiveSources src = calendar_sources();
  // A message that says nothing about time can still get the full calendar through the recent
  // talk: the second and third rows have the same message, but just the second follows a question
  // about the week.
  const struct {
    const char* message;
    const char* recent;
    bool full;
  } cases[] = {
      {"what's on tomorrow?", "", true},
      {"and the next one?", "him: what does my week look like\nyou: busy.\n", true},
      {"and the next one?", "you: hi\nhim: \n", false},
      {"how's the dentist thing going", "", true},  // an event keyword
      {"a team question", "", false},               // "team" is a keyword only through its event: kept
      {"write the release notes", "", false},
  };
  for (const auto& c : cases) {
    const std::string s = live_sections(data.path(), hq.path(), NOW, MessageCheck{c.message, c.recent}, src);
    if (c.full) {
      EXPECT_NE(s.find("\n\n## His calendar\n- dentist at 10\n"), std::string::npos) << c.message;
    } else if (std::string_view(c.message) == "a team question") {
      // The listing is expected here too, because the word team occurs in the title of tomorrow's
      // call.
      EXPECT_NE(s.find("- dentist at 10"), std::string::npos) << "team is a kept keyword";
    } else {
      // The pointer counts all three events, but the all-day one is not offered as next; that is
      // the dentist at 10:00.
      EXPECT_NE(s.find("\n\n## His calendar (from the Calendar app)\nNot listed this turn, since his message isn't about his "
                       "time: 3 events today and the next six days, and 1 dated Action Item. Next today: 10:00 – 10:30, "
                       "Dentist check-up. Every line, with its id, is in " +
                       (data / "guides/CALENDAR.md").string() + ": Read it before you answer anything about his schedule.\n"),
                std::string::npos)
          << c.message << "\n"
          << s;
      // The pointer sends the reader to this file, so it must hold the listing, here without its
      // leading blank lines.
      EXPECT_EQ(read_all(data / "guides/CALENDAR.md"), "## His calendar\n- dentist at 10\n");
    }
  }
}

TEST(LiveSections, ReportTurnHasOnlyTimers) {
  TempDir data;
  TempDir hq;
  LiveSources src = calendar_sources();
  src.design = [](std::string_view) { return std::vector<DesignEntry>{{core::DesignTool::unity, ConnectorState::ready, Registration::registered, std::nullopt}}; };
  // No message at all marks a report turn. Calendar and design sources are both filled, so the
  // exact match below proves that they are left out.
  const std::string s = live_sections(data.path(), hq.path(), NOW, std::nullopt, src);
  EXPECT_EQ(s, "\n# Timers and reminders (how to set one is in your instructions)\n\nTimers running now:\n- none\n");
}

TEST(LiveSections, TimersRunningAndWentOff) {
  TimersView t;
  t.running = {"tea: **4 min** left (at 09:04)"};
  // Given out of order: the output runs from oldest to newest, and the entry from 21600 s (six
  // hours) ago is dropped. The printed times are the strings given here, not worked out from the
  // timestamps.
  t.went_off = {{NOW - 60, "the pasta timer", "08:59"}, {NOW - 21600, "the old one", "03:00"}, {NOW - 600, "the reminder \"x\"", "08:50"}};
  EXPECT_EQ(timers_section(t, NOW),
            "\n# Timers and reminders (how to set one is in your instructions)\n\nTimers running now:\n- tea: 4 min left (at "
            "09:04)\nTimers that went off lately:\n- the reminder \"x\" went off at 08:50\n- the pasta timer went off at "
            "08:59\n");
}

TEST(LiveSections, BuildsAndUpdatesOnlyWhenAsked) {
  ScopedEnv tz("TZ", "UTC");
  TempDir data;
  TempDir hq;
  write_file(hq / "Log/Builds/FIELD.md", "- Priya has 1.2.0\n");
  LiveSources src;
  // The update view below sets no version, so the 1.3.0 expected in the updates line comes from
  // here.
  src.builds.app_version = "1.3.0";
  src.updates = [] {
    UpdateView u;
    u.last_look = NOW - 60;
    return u;
  };
  std::string s = live_sections(data.path(), hq.path(), NOW, MessageCheck{"is there a new version?", ""}, src);
  EXPECT_NE(s.find("## who has which Tamlix build"), std::string::npos);
  EXPECT_NE(s.find("This copy's updates (stable channel, Linux, read this turn): Tamlix 1.3.0. It looks at its feed 30 s after "
                   "it opens and every 4 h, and downloads a new version by itself. It never installs"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(" Last looked 2026-01-31 08:59: up to date, no newer stable version is out."), std::string::npos);
  // The message has no word about versions; the name Priya, which occurs in FIELD.md, is enough to
  // bring up the block.
  EXPECT_NE(live_sections(data.path(), hq.path(), NOW, MessageCheck{"what does priya have", ""}, src).find("who has which"),
            std::string::npos);
  EXPECT_EQ(live_sections(data.path(), hq.path(), NOW, MessageCheck{"what's for dinner?", ""}, src).find("who has which"),
            std::string::npos);
}

TEST(LiveSections, UpdateLineStates) {
  ScopedEnv tz("TZ", "UTC");
  TempDir data;
  // One view is changed step by step and keeps its earlier values, so the order of the steps
  // matters. The error set for the second check is still there when newer is filled in, and the
  // newer version is reported all the same.
  UpdateView u;
  u.version = "1.0.0";
  EXPECT_NE(updates_line(data.path(), u).find(" It has not looked at its feed since it opened"), std::string::npos);
  u.last_look = NOW;
  u.error = "offline";
  EXPECT_NE(updates_line(data.path(), u).find(" Last look 2026-01-31 09:00 failed (offline), so"), std::string::npos);
  u.newer = "1.1.0";
  u.ready = true;
  EXPECT_NE(updates_line(data.path(), u).find(": 1.1.0 is out, downloaded and checked;"), std::string::npos);
  u.ready = false;
  u.state_word = "downloading";
  EXPECT_NE(updates_line(data.path(), u).find(": 1.1.0 is out and downloading now;"), std::string::npos);
  u.state_word = "idle";
  u.cannot_install = "it runs from a read-only folder";
  // The file is empty: its presence alone switches automatic downloads off.
  write_file(data / "update-check.off", "");
  const std::string s = updates_line(data.path(), u);
  EXPECT_NE(s.find(": 1.1.0 is out and not downloaded yet;"), std::string::npos);
  EXPECT_NE(s.find("Getting new versions on their own is off"), std::string::npos);
  EXPECT_NE(s.find(" This copy can't install one itself: it runs from a read-only folder."), std::string::npos);
  EXPECT_TRUE(s.ends_with("and then the step left is his.\n"));
}

TEST(LiveSections, DesignLines) {
  const std::filesystem::path exe = "/opt/tamlix/tamlix";
  std::string s = design_section({{core::DesignTool::unity, ConnectorState::ready, Registration::no_mcp_client, std::nullopt}}, 3, exe);
  EXPECT_NE(s.find("- Unity: this brain (her model) has no MCP client. Hand the Unity work to a queued run (it runs on Viviro or "
                   "Codex with the `unityMCP` connector) instead of doing it with local scripts.\n"),
            std::string::npos)
      << s;
  // Unreal is both not installed and without an MCP client; the missing installation decides the
  // text, since a queued run could not help. The program's path is quoted in the commands, so a
  // path with spaces would still work in a shell.
  s = design_section({{core::DesignTool::blender, ConnectorState::ready, Registration::registered, std::nullopt},
                      {core::DesignTool::unreal, ConnectorState::not_installed, Registration::no_mcp_client, std::nullopt},
                      {core::DesignTool::unity, ConnectorState::no_project, Registration::registered, std::nullopt}},
                     0, exe);
  EXPECT_NE(s.find("- Blender: connector ready: MCP server `blender` (get_scene_info, execute_blender_code, look, "
                   "search_assets/import_asset). Use its tools. If a call says it cannot reach Blender, Blender is closed or "
                   "was open during setup: open Blender (its add-on starts the connector by itself) and try again.\n"),
            std::string::npos);
  EXPECT_NE(s.find("- Unreal Engine: not installed on this computer. Tell him; the connector is set up once it is (run "
                   "`\"/opt/tamlix/tamlix\" --setup-mcp unreal` with your shell after he installs it (he has said"),
            std::string::npos);
  EXPECT_NE(s.find("- Unity: server `unityMCP` is wired, but no Unity project found on this computer. Ask him which folder, then "
                   "run `\"/opt/tamlix/tamlix\" --setup-mcp unity --project \"<folder>\"` with your shell"),
            std::string::npos);
  // With no tools the result is empty, without even a heading.
  EXPECT_EQ(design_section({}, 0, exe), "");
}

TEST(LiveSections, ResearchAskedFlag) {
  TempDir data;
  TempDir hq;
  write_file(data / "settings.json", R"({"memory":{"enabled":true,"setup_ack":"2026-01-01T00:00:00Z"}})");
  LiveSources src;
  src.curiosity = [](const std::filesystem::path&) {
    CuriosityView v;
    v.last_run = CuriosityRun{NOW - 100, true, {"octopuses have three hearts"}};
    return std::optional<CuriosityView>(v);
  };
  // Both calls get the same finished run, so the wording of the message alone decides between the
  // findings and a pointer to the notes.
  const std::string asked = live_sections(data.path(), hq.path(), NOW, MessageCheck{"did you look into anything overnight?", ""}, src);
  const std::string other = live_sections(data.path(), hq.path(), NOW, MessageCheck{"hello there", ""}, src);
  ASSERT_NE(asked.find("What you looked into"), std::string::npos) << asked;
  EXPECT_NE(asked.find("- octopuses have three hearts"), std::string::npos);
  EXPECT_NE(other.find("What you learned is in those notes"), std::string::npos);
}
