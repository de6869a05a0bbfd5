/*
 * Checks the small pieces of state between the windows and a turn: unsent drafts, files attached
 * on a page, routes a chip may open, and the report turn under way. Each lives in the process and
 * not in a window, so the tests clear it or use it up to keep one from affecting the next. Window
 * conditions are passed in as functions or through a fake window port, and what the windows would
 * be told is caught by HeardEvents.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/window_port.hpp"
#include "heard_events.hpp"
#include "support/test_support.hpp"
#include "turn/commands.hpp"
#include "turn/composer.hpp"
#include "upkeep/uploads.hpp"
#include "turn/page_files.hpp"

namespace tamlix::turn {
namespace {

using Json = nlohmann::ordered_json;
using heard::HeardEvents;

// An empty optional stands for a window whose state could not be read, which is a different answer
// from a window that is closed.
DraftPresence presence(std::optional<core::MainWindowReading> main, std::optional<bool> popup) {
  return DraftPresence{[main] { return main; }, [popup] { return popup; }};
}

// The values are matched to fields by position, so a field added in the middle of the struct would
// shift their meaning. This reading is the main window open, visible, focused and not minimized.
core::MainWindowReading seen() { return core::MainWindowReading{true, true, false, true, true, false, {}, {}, {}, {}, false}; }

TEST(ComposerDraft, FlagsFollowTheWindowsAndASendClearsBoth) {
  clear_composer_draft();
  ASSERT_TRUE(dovrin_composer_draft("popup", true));
  EXPECT_TRUE(draft_waiting(presence(std::nullopt, true)));
  clear_composer_draft();  // a message sent from the main window
  // Both windows would qualify here, so a false answer can come just from the cleared flags.
  EXPECT_FALSE(draft_waiting(presence(seen(), true)));
  EXPECT_EQ(dovrin_composer_draft("purchase", true).error(), "window \"purchase\" has no composer");
}

TEST(ComposerDraft, TheMainDraftWaitsOnlyBeforeHisEyes) {
  clear_composer_draft();
  ASSERT_TRUE(dovrin_composer_draft("main", true));
  auto with = [](auto change) {
    core::MainWindowReading r = seen();
    change(r);
    return r;
  };
  EXPECT_TRUE(draft_waiting(presence(seen(), std::nullopt)));
  // Each reading spoils one condition of a window in plain view, so a single failing condition is
  // enough to stop the draft from waiting. The popup is reported open throughout, which must not
  // help, as the draft belongs to main.
  const std::vector<core::MainWindowReading> away = {
      with([](auto& r) { r.exists = false; }), with([](auto& r) { r.visible = false; }),
      with([](auto& r) { r.minimized = true; }), with([](auto& r) { r.focused = false; })};
  for (const auto& r : away) EXPECT_FALSE(draft_waiting(presence(r, true)));
  EXPECT_FALSE(draft_waiting(presence(std::nullopt, std::nullopt)));
  clear_composer_draft();
}

// Files are set by the main window and taken once by the popup. A set from the popup or a take
// from main changes nothing, and taking empties the list, so a second take finds none.
TEST(PageFiles, SetAndTake) {
  const auto files = [](std::size_t n) {
    std::vector<Json> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({{"name", "f" + std::to_string(i)}, {"size", 1}});
    return out;
  };
  HeardEvents heard;
  ASSERT_TRUE(page_attachments_set("main", files(20)));
  ASSERT_TRUE(page_attachments_set("popup", files(1)));  // not the main window: nothing changes
  EXPECT_TRUE(page_attachments_take("main").empty());
  EXPECT_EQ(page_attachments_take("popup").size(), 20u);
  EXPECT_TRUE(page_attachments_take("popup").empty());
  // Three takes were made but one handed over files, and only that one sends the event.
  EXPECT_EQ(heard.named("dovrin://page-attachments-taken").size(), 1u);

  ASSERT_TRUE(page_attachments_set("main", files(2)));
  // A refused list also drops the two files set just before: the next take finds nothing, so the
  // popup cannot get an outdated list.
  EXPECT_EQ(page_attachments_set("main", files(21)).error(), "at most 20 files on one message");
  EXPECT_TRUE(page_attachments_take("popup").empty());
  EXPECT_EQ(page_attachments_set("main", {Json{{"size", 3}}}).error(), "an attached file has no name");
  // The text alone is 131072 characters, so size is checked as well as the number of files; one
  // file can be refused.
  EXPECT_EQ(page_attachments_set("main", {Json{{"name", "big"}, {"text", std::string(131072, 'x')}}}).error(),
            "the attached files are too large to hand to the popup");
  ASSERT_TRUE(page_attachments_set("main", {}));
}

TEST(Routes, WhatAChipMayOpen) {
  // Fixed routes must match exactly, so a trailing slash fails. Routes with an id need one,
  // without spaces or raw non-ASCII bytes, of up to 1024 characters for a task and 4096 for a
  // preview; one more is refused. Percent-escapes pass.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"#/queue", true},
      {"#/queue/", false},
      {"#/settings/storage", true},
      {"#/overview/action-items/a-20260101:2", true},
      {"#/overview/action-items/", false},
      {"#/task/" + std::string(1024, 'a'), true},
      {"#/task/" + std::string(1025, 'a'), false},
      {"#/task/a b", false},
      {"#/dovrin/preview/" + std::string(4096, '~'), true},
      {"#/dovrin/preview/" + std::string(4097, '~'), false},
      {"#/dovrin/preview/%2Fx(1)!*'", true},
      {"#/task/\xc3\xa9", false},
  };
  for (const auto& [route, ok] : cases) EXPECT_EQ(route_a_chip_opens(route), ok) << route.substr(0, 40);
  EXPECT_EQ(open_main_route("#/nowhere\"").error(), "not a route a chip opens: \"#/nowhere\\\"\"");
  // The route is valid, so this error comes from the step after the check: no window port is
  // installed at this point.
  EXPECT_EQ(open_main_route("#/queue").error(), "the main window is not open");
  // Outer blanks would be trimmed, as the next test shows, so it is the blank inside that is
  // refused. The message quotes the id as it was given.
  EXPECT_EQ(open_ask_thread(" q 1 ").error(), "not an ask id: \" q 1 \"");
}

TEST(Routes, RaisingTheMainWindowOnARoute) {
  std::vector<std::string> opened;
  core::WindowPort port;
  // The step runs at once on the calling thread, so its effects are there when the call returns
  // and the test needs no waiting.
  port.post_to_main = [](std::function<void()> step) -> Result<void> {
    step();
    return {};
  };
  port.read_main_window = [] { return core::MainWindowReading{}; };
  port.is_open = [](const std::string& label) { return label == "main"; };
  port.open = [&](const core::WindowRequest& r) -> Result<void> {
    opened.push_back(r.label);
    return {};
  };
  port.close = [](const std::string&) -> Result<void> { return {}; };
  port.navigate = [](const std::string&, const std::string&) -> Result<void> { return {}; };
  port.emit = [](const std::string&, const std::string&, core::EventTarget) -> Result<void> { return {}; };
  ASSERT_TRUE(core::install_window_port(port));
  HeardEvents heard;
  EXPECT_TRUE(open_ask_thread("  q-20260101  "));
  EXPECT_TRUE(open_main_route("#/appstore"));
  // port.open holds a reference to the local opened, so the port must be gone before this test
  // ends.
  core::remove_window_port();
  EXPECT_EQ(opened, (std::vector<std::string>{"main", "main"}));
  auto routes = heard.named("dovrin://navigate");
  ASSERT_EQ(routes.size(), 2u);
  // The route travels as an event, and the ask id arrives without the blanks it was given with.
  EXPECT_EQ(routes[0]["route"], "#/dovrin/ask/q-20260101");
  EXPECT_EQ(routes[1]["route"], "#/appstore");
}

// The record exists for a window that opens after the turn began and so missed its start. Clearing
// compares turn ids: 11 leaves turn 12 in place, so a late end of another turn cannot wipe it.
TEST(ReportTurnRecord, ALateWindowLearnsTheRunningReportTurn) {
  set_running_report_turn("/hq/Log/Reports/r.md", 12, 1700000000);
  EXPECT_EQ(dovrin_report_turn_json(), R"({"turn_id":12,"report_path":"/hq/Log/Reports/r.md","at":1700000000})");
  // Another turn's end leaves it alone; its own end clears it.
  clear_running_report_turn(11);
  EXPECT_NE(dovrin_report_turn_json(), "null");
  clear_running_report_turn(12);
  EXPECT_EQ(dovrin_report_turn_json(), "null");
}

}  // namespace
}  // namespace tamlix::turn
