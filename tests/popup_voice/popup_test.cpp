/*
 * Checks how the popup is shown, hidden, popped, placed and given the keyboard, along with the
 * plain functions that decide these things. The PopupFixture cases call the popup's own functions,
 * which reach FakePopup through its port, and then compare the steps it noted as text, such as
 * "fade 1 140". A step posted to the main thread runs at once on the thread that posted it, while
 * delayed work has named threads of its own and is waited for with eventually. Step counts add up
 * through a case until steps is cleared. The fake's mutex must be let go before the popup is
 * called, because the port's answers lock it again.
 */
#include "popup_voice/popup.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "core/handoff.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup_glide.hpp"
#include "popup_voice/popup_state.hpp"
#include "popup_voice/pops.hpp"
#include "popup_voice/summon.hpp"
#include "popup_voice/popup_fixture.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;
using tamlix::test::FakePopup;
using tamlix::test::InlineWindow;
using tamlix::test::PopupFixture;
using tamlix::test::eventually;
using tamlix::test::write_file;

namespace {

// A show starts clear and stays so until popup_painted or the cap's thread reveals it.
// reveal_pending holds the generation of the waiting show and is 0 when none waits, which is how
// the later of the two knows it has nothing to do.
TEST_F(PopupFixture, AShowWaitsForItsPageAndIsRevealedOnceByPaintedOrTheCap) {
  show_popup();
  EXPECT_EQ(fake.count("alpha 0"), 1) << "a hidden popup comes on screen clear";
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(reveal_pending(), show_generation());
  popup_painted();
  EXPECT_EQ(fake.count("fade 1 140"), 1);
  EXPECT_EQ(reveal_pending(), 0u);
  // Painted again, then the cap: the show was revealed already.
  popup_painted();
  // The fixture counts a posted step after it has run, so a count of 1 means the cap's step is
  // over and the fade count below is final.
  ASSERT_TRUE(eventually([&] { return fake.posted_from("popup-reveal") >= 1; })) << "the cap never looked";
  EXPECT_EQ(fake.count("fade 1 140"), 1);

  // A show the page never answers is revealed by the cap.
  hide_popup();
  // The hide has to finish first. A show that came mid-fade would be revealed at once and would
  // never wait for the cap.
  ASSERT_TRUE(eventually([&] { return fake.count("out") == 1; })) << "the hidden popup was never ordered out";
  {
    std::lock_guard hold(fake.mutex);
    fake.alpha = 0;  // as a hidden window that was made clear
  }
  show_popup();
  ASSERT_NE(reveal_pending(), 0u);
  // The total is 2 because the first show's fade is still among the steps.
  EXPECT_TRUE(eventually([&] { return fake.count("fade 1 140") == 2; }, 2s)) << "the cap did not reveal the show";
}

TEST_F(PopupFixture, AShowDuringAHideKeepsThePopupAndRevealsItAtOnce) {
  {
    // Marks the window as on screen without a show, so the steps hold nothing but what the hides
    // and the show below do.
    std::lock_guard hold(fake.mutex);
    fake.mapped = true;
  }
  hide_popup();
  EXPECT_EQ(fake.count("fade 0 120"), 1);
  hide_popup();
  EXPECT_EQ(fake.count("fade 0 120"), 1) << "a second hide started a second fade";
  // The fake notes a fade without changing alpha, which therefore still reads 1; the show takes
  // that as a strip in mid-fade.
  show_popup();
  // Still mid-fade (alpha above 0): revealed at once, no wait for the page.
  EXPECT_EQ(fake.count("fade 1 140"), 1);
  EXPECT_EQ(reveal_pending(), 0u);
  // Waits for the hide's delayed step to have run. Before that, a count of 0 for "out" would prove
  // nothing.
  ASSERT_TRUE(eventually([&] { return fake.posted_from("popup-fade-out") >= 1; })) << "the hide's fade never ended";
  EXPECT_EQ(fake.count("out"), 0) << "the hide's order-out took away the newer show";
  EXPECT_TRUE(popup_is_up());
}

TEST_F(PopupFixture, AHideOrdersOutAndLeavesTheAlphaAsTheRigWantsIt) {
  for (bool rig : {false, true}) {
    fake.rig_hides = rig;
    {
      std::lock_guard hold(fake.mutex);
      fake.mapped = true;
      // Clears the steps so that the counts of the second pass do not include those of the first.
      fake.steps.clear();
    }
    hide_popup();
    EXPECT_FALSE(popup_is_up()) << "a popup that is hiding counts as up";
    // The window is ordered out and then given its alpha, two steps: both are waited for.
    const char* alpha = rig ? "alpha 0" : "alpha 1";
    ASSERT_TRUE(eventually([&] { return fake.count("out") == 1 && fake.count(alpha) == 1; }))
        << "rig " << rig << ": out " << fake.count("out") << ", " << alpha << " " << fake.count(alpha);
    if (rig) {
      EXPECT_EQ(fake.count("fade 0 120"), 1) << "while the rig hides, a fade ends at 0";
    }
  }
}

TEST_F(PopupFixture, FadesAreInstantWhenTheDesktopAsksForNoMotion) {
  fake.reduced = true;
  // With reduced motion the end value is written straight to the window as "alpha 1", and no
  // animation is asked for.
  fade_window(FADE_IN, 1.0);
  EXPECT_EQ(fake.count("alpha 1"), 1);
  EXPECT_EQ(fake.count("fade 1 140"), 0);
  fake.rig_hides = true;
  // The same call asks for 1.0, but while the rig hides windows the value written is 0.
  fade_window(FADE_IN, 1.0);
  EXPECT_EQ(fake.count("alpha 0"), 1) << "the rig's hidden windows stay clear";
}

TEST_F(PopupFixture, AWhereCheckTriesTwoRemediesAShowAndMakesAClearStripOpaque) {
  show_popup();
  popup_painted();
  {
    std::lock_guard hold(fake.mutex);
    // The strip is on screen but reported on another workspace, which is what sets off the
    // remedies.
    fake.seen.on_active_space = false;
  }
  // The first check orders the strip in again, the second moves it here, and the third finds both
  // remedies spent and does nothing more.
  order_popup_front("while up");
  order_popup_front("while up");
  order_popup_front("while up");
  EXPECT_EQ(fake.count("order in again"), 1);
  EXPECT_EQ(fake.count("move here"), 1);
  // The next show begins again with the first remedy.
  show_popup();
  popup_painted();
  order_popup_front("while up");
  EXPECT_EQ(fake.count("order in again"), 2);

  // Here but clear: opaque, unless the rig keeps it clear.
  {
    std::lock_guard hold(fake.mutex);
    fake.seen.on_active_space = true;
    fake.alpha = 0;
    fake.steps.clear();
  }
  order_popup_front("while up");
  EXPECT_EQ(fake.count("alpha 1"), 1);
  {
    std::lock_guard hold(fake.mutex);
    // The check before wrote 1 into the fake's alpha, so it is made clear again; otherwise there
    // would be nothing to correct.
    fake.alpha = 0;
    fake.steps.clear();
  }
  fake.rig_hides = true;
  order_popup_front("while up");
  EXPECT_EQ(fake.count("alpha 1"), 0);
  // A popup that is not meant to be up is left alone.
  fake.rig_hides = false;
  hide_popup();
  // Alpha is still 0 here, so a strip that was meant to be up would be made opaque; after the hide
  // it must not be.
  order_popup_front("while up");
  EXPECT_EQ(fake.count("alpha 1"), 0);
}

TEST(PopupPage, TheStripsHeightIsWrittenWithTwoDecimals) {
  // The part before && makes the script do nothing on a page that has not defined the function
  // yet.
  EXPECT_EQ(strip_height_script(312.5), "window.__zorvStrip&&window.__zorvStrip(312.50)");
  EXPECT_EQ(strip_height_script(300), "window.__zorvStrip&&window.__zorvStrip(300.00)");
  EXPECT_EQ(popup_glass(true), "native");
  EXPECT_EQ(popup_glass(false), "native");
}

TEST(PopupPresence, HerPageIsShownOnlyWhereHeCanSeeIt) {
  MainWindowReading seen;
  // Starts from a reading in which her page can be seen. Each case changes at most one thing, so a
  // failure points at its cause.
  seen.exists = seen.visible = seen.her_page_shown = true;
  seen.app_active = false;
  seen.on_active_space = true;
  seen.mostly_on_screen = true;
  struct Case {
    const char* what;
    std::function<void(MainWindowReading&)> change;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"on screen, the program not active", [](MainWindowReading&) {}, true},
      {"minimized", [](MainWindowReading& r) { r.minimized = true; }, false},
      {"on another workspace", [](MainWindowReading& r) { r.on_active_space = false; }, false},
      {"workspace unknown", [](MainWindowReading& r) { r.on_active_space.reset(); }, true},
      {"mostly off the screens", [](MainWindowReading& r) { r.mostly_on_screen = false; }, false},
      {"another page", [](MainWindowReading& r) { r.her_page_shown = false; }, false},
      {"hidden", [](MainWindowReading& r) { r.visible = false; }, false},
  };
  for (const auto& c : cases) {
    MainWindowReading r = seen;
    c.change(r);
    EXPECT_EQ(presence_of(r).her_page_shown, c.shown) << c.what;
  }
  // A reading with nothing set: the yes-or-no facts come out false, and the ones that can be
  // unknown are written as absent.
  MainWindowReading absent;
  EXPECT_EQ(state_text(presence_of(absent)),
            "MainWindowState { visible: false, minimized: false, focused: false, on_active_space: absent, "
            "on_cursor_display: absent, her_page_shown: false }");
  EXPECT_FALSE(presence_of(std::nullopt).her_page_shown) << "no answer from the main thread hides nothing";
  MainWindowReading focused = seen;
  focused.focused = true;
  EXPECT_FALSE(presence_of(focused).focused) << "a focused window of an inactive program";
  // When it is not known whether the program is active, the window's own word that it is focused
  // is taken.
  focused.app_active.reset();
  EXPECT_TRUE(presence_of(focused).focused);
}

TEST(PopupPlacement, TheStripIsAsWideAsTheScreenAllowsNearItsBottom) {
  // The width stops at 1100, so x is (1512 - 1100) / 2 = 206. The bottom edge lies 24 above the
  // end of the work area, which puts y at 25 + 900 - 24 - 300 = 601.
  const Rect wide = default_strip_frame({0, 25, 1512, 900}, 300);
  EXPECT_EQ(default_strip_frame({0, 0, 1000, 800}, std::nan("")).height, 300);
  EXPECT_EQ(default_strip_frame({0, 0, 1000, 800}, 400.5).height, 401) << "halves away from zero";
  EXPECT_EQ(wide, (Rect{206, 25 + 900 - 24 - 300, 1100, 300}));
  // A screen 1000 wide has no room for 1100, so 24 is left free at both sides: 1000 - 48 = 952.
  // The height is limited alike, 800 - 48 = 752.
  EXPECT_EQ(default_strip_frame({0, 0, 1000, 800}, 0).width, 952);
  EXPECT_EQ(default_strip_frame({0, 0, 1000, 800}, 1000).height, 752) << "at most the screen less its top room";
  EXPECT_EQ(default_strip_frame({0, 0, 1000, 800}, 120).height, 300) << "never below the base height";
}

TEST_F(PopupFixture, HerReplyPopsThePopupUnlessHeSeesHerOrItIsUp) {
  fake.reading.exists = true;
  fake.reading.visible = true;
  fake.reading.her_page_shown = true;
  pop_for_reply();
  EXPECT_EQ(fake.count("front"), 0) << "he sees her page";
  EXPECT_EQ(fake.chimes.load(), 0);

  // The other facts still say visible and her page shown; being minimized outweighs them.
  fake.reading.minimized = true;
  const std::uint64_t before = popup_state().pop_seq.load();
  pop_for_reply();
  // A pop moves pop_seq on by exactly one. The idle clock of an earlier show ends when the number
  // changes.
  EXPECT_EQ(popup_state().pop_seq.load(), before + 1);
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.count("key"), 0) << "a pop does not take the keyboard";
  // On the fake's screen of 1512 by 900, y is 900 - 24 - 300 = 576.
  EXPECT_EQ(fake.count("frame 206 576 1100 300"), 1);
  EXPECT_EQ(fake.chimes.load(), 1);
  EXPECT_EQ(fake.events_named("dovrin://reply-popped", EventTarget::popup_window), 1);

  pop_for_reply();
  EXPECT_EQ(fake.count("front"), 1) << "a popup already up is not popped again";
  EXPECT_EQ(fake.chimes.load(), 1);
}

TEST_F(PopupFixture, HerReplyOnSetUpsPageStaysThereButAQuestionStillPops) {
  // Set-up's brain step shows the hello's reply; it does not show her questions.
  fake.reading.exists = true;
  fake.reading.visible = true;
  // This mark holds back a reply but not a question, so the same reading gives two different
  // answers below.
  fake.reading.setup_page_shown = true;
  pop_for_reply();
  EXPECT_EQ(fake.count("front"), 0) << "he reads her reply on set-up's page";
  EXPECT_EQ(fake.chimes.load(), 0);
  EXPECT_EQ(fake.events_named("dovrin://reply-popped", EventTarget::popup_window), 0);
  bring_up_for_question();
  EXPECT_EQ(fake.count("front"), 1) << "set-up shows no question";

  fake.reading.minimized = true;
  EXPECT_FALSE(main_window_state().setup_page_shown) << "a minimized window shows nothing";
}

TEST_F(PopupFixture, ReportsJoinThePendingListOnceAndPopOnlyAHiddenPopup) {
  auto report = [](int n) {
    return PendingReport{fmt::format("/hq/Log/Reports/r{}.md", n), nlohmann::ordered_json{{"n", n}}};
  };
  // With false the windows are still told of the report, but it is not kept as pending and nothing
  // pops.
  announce(report(1), false);
  EXPECT_TRUE(pending_reports(popup_state()).empty());
  EXPECT_EQ(fake.count("front"), 0);
  EXPECT_EQ(fake.events_named("dovrin://report-landed", EventTarget::every_window), 1);

  announce(report(1), true);
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.chimes.load(), 1);
  announce(report(2), true);
  // Announcing a report that is already pending moves it behind the others instead of adding it
  // twice, so the order is now r2, r1.
  announce(report(1), true);
  EXPECT_EQ(fake.count("front"), 1) << "a popup already up keeps its show";
  EXPECT_EQ(fake.chimes.load(), 1);
  auto pending = pending_reports(popup_state());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.back().report_path, "/hq/Log/Reports/r1.md") << "the same report again goes to the end, once";
  // Ten more reports follow r2 and r1. The list drops its oldest entries when full, so those two
  // go and r3 to r12 remain.
  for (int n = 3; n <= 12; ++n) announce(report(n), true);
  pending = pending_reports(popup_state());
  ASSERT_EQ(pending.size(), MAX_PENDING_REPORTS);
  EXPECT_EQ(pending.front().report_path, "/hq/Log/Reports/r3.md");
  // The event goes out for each announcement, repeated or not: 1 that did not pop, 3 that could,
  // and 10 from the loop make 14.
  EXPECT_EQ(fake.events_named("dovrin://report-landed", EventTarget::every_window), 14);
}

TEST_F(PopupFixture, AQuestionPopsWithoutAChimeAndOpensAtTheBaseHeight) {
  // A wanted height of 520 would put the strip at y 356. A question leaves it aside and opens at
  // 300.
  set_wanted_height(popup_state(), 520);
  bring_up_for_question();
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.count("frame 206 576 1100 300"), 1);
  EXPECT_EQ(fake.chimes.load(), 0);
  EXPECT_EQ(fake.events_named("dovrin://question-popped", EventTarget::popup_window), 1);
}

TEST_F(PopupFixture, ASummonPlacesThePopupGivesItTheKeyboardAndTellsOnlyThePopup) {
  show_for_summon(new_url_summon());
  // A summon comes on screen by taking the keyboard, noted as "key", where a pop notes "front".
  EXPECT_EQ(fake.count("key"), 1);
  EXPECT_EQ(fake.count("frame 206 576 1100 300"), 1);
  EXPECT_EQ(fake.events_named("dovrin://summon", EventTarget::popup_window), 1);
  EXPECT_EQ(fake.events_named("dovrin://summon", EventTarget::every_window), 0);
  EXPECT_TRUE(popup_shown());
}

TEST(PopupHands, KeysAreHeldByTheServersKeyMapWhereItCanTell) {
  // A reading holds whether the key map says a key is down, then the seconds since a key was last
  // heard going down and coming up. Down 2.0 s ago and up 3.0 s ago means the last press has not
  // ended.
  struct Case {
    KeyReading keys;
    bool held;
    bool typing;
  };
  const std::vector<Case> cases = {
      {{true, 5.0, 6.0}, true, true},
      {{false, 0.3, 0.2}, false, true},          // a key let go under 0.9 s ago: still typing
      {{false, 2.0, 3.0}, false, false},         // the key map says up, whatever was heard
      {{std::nullopt, 2.0, 3.0}, true, true},    // no key map: the last key heard down never came up
      {{std::nullopt, 2.0, 1.5}, false, false},
      {{std::nullopt, std::nullopt, std::nullopt}, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(keys_held(cases[i].keys), cases[i].held) << "case " << i;
    EXPECT_EQ(he_is_typing(cases[i].keys), cases[i].typing) << "case " << i;
  }
}

}  // namespace

namespace {

TEST_F(PopupFixture, ANoticeShowsInThePopupChimingOnlyWhenItMay) {
  EXPECT_TRUE(pop_for_notice("site", false));
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.chimes.load(), 0);
  hide_popup();
  // Waits until the strip is off the screen, so that the second notice pops a hidden popup and not
  // one in mid-fade.
  ASSERT_TRUE(eventually([&] { return fake.count("out") == 1; }));
  EXPECT_TRUE(pop_for_notice("timer", true));
  EXPECT_EQ(fake.chimes.load(), 1);
  // Without a port the notice cannot be shown, and the false tells the caller so.
  remove_popup_port();
  EXPECT_FALSE(pop_for_notice("site", true)) << "without a popup the caller tells him itself";
}

}  // namespace

namespace {

TEST(PopupPlacement, ASpotIsWrittenAndReadBackAndOnlyAWholeOneIsRead) {
  const PopupSpot spot{{0, 0, 1920, 1080}, SpotEdge::high, 24, SpotEdge::low, 40};
  const std::string text = spot_json_text(spot);
  // The text is compared character by character, so the order of the keys, the indent and the ".0"
  // of whole numbers are all held fixed.
  EXPECT_EQ(text,
            "{\n  \"screen\": {\n    \"x\": 0.0,\n    \"y\": 0.0,\n    \"width\": 1920.0,\n    \"height\": 1080.0\n  },"
            "\n  \"h_edge\": \"high\",\n  \"h_off\": 24.0,\n  \"v_edge\": \"low\",\n  \"v_off\": 40.0\n}");
  auto back = read_spot_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(state_text(*back), state_text(spot));
  // In turn: empty text, no JSON, an array, a missing v_off, an edge that is neither low nor high,
  // and a number given as a string. A single bad part makes the whole spot unread.
  for (const char* bad : {"", "not json", "[]", R"({"screen":{"x":0,"y":0,"width":1,"height":1},"h_edge":"low","h_off":1,"v_edge":"low"})",
                          R"({"screen":{"x":0,"y":0,"width":1,"height":1},"h_edge":"left","h_off":1,"v_edge":"low","v_off":2})",
                          R"({"screen":{"x":"0","y":0,"width":1,"height":1},"h_edge":"low","h_off":1,"v_edge":"low","v_off":2})"})
    EXPECT_FALSE(read_spot_text(bad)) << bad;
  EXPECT_TRUE(read_spot_text(R"({"screen":{"x":0,"y":0,"width":1,"height":1},"h_edge":"low","h_off":1,"v_edge":"low","v_off":2,"more":1})"))
      << "unknown keys are skipped";
}

TEST(PopupPlacement, ASpotComesBackWhereHeLeftItAndStaysCentredOnABiggerScreen) {
  const Rect small{0, 0, 1920, 1080};
  // Left 24 points from the right edge and 40 above the bottom.
  const Rect w{1920 - 24 - 1100, 1080 - 40 - 300, 1100, 300};
  // The nearer edge is kept with the distance to it. High means the right edge across but the top
  // edge upright, so this frame, 40 above the bottom, gives low for v_edge.
  const PopupSpot spot = spot_of_frame(w, small, small);
  EXPECT_EQ(spot.h_edge, SpotEdge::high);
  EXPECT_EQ(spot.h_off, 24);
  EXPECT_EQ(spot.v_edge, SpotEdge::low);
  EXPECT_EQ(spot.v_off, 40);
  EXPECT_EQ(frame_at_spot(spot, small, small, 300), w);
  const Rect big{0, 0, 2560, 1440};
  const Rect there = frame_at_spot(spot, big, big, 300);
  EXPECT_EQ(there.x, 2560 - 24 - 1100) << "an offset from the right edge stays one";
  // One left in the middle stays in the middle of the bigger screen.
  const PopupSpot centred = spot_of_frame({(1920 - 1100) / 2.0, 390, 1100, 300}, small, small);
  const Rect moved = frame_at_spot(centred, big, big, 300);
  EXPECT_EQ(moved.x, (2560 - 1100) / 2.0);
  EXPECT_EQ(moved.y, (1440 - 300) / 2.0);
  // Never off the work area.
  const Rect clamped = frame_at_spot(PopupSpot{small, SpotEdge::low, 5000, SpotEdge::high, 5000}, small, small, 300);
  EXPECT_EQ(clamped, (Rect{1920 - 1100, 1080 - 300, 1100, 300}));
}

TEST(PopupPlacement, TheSavedDisplayIsFoundByNameAndPositionThenByASingleNameThenByItsFrame) {
  auto d = [](std::string name, int x, int y, unsigned w = 1920, unsigned h = 1080) {
    return PopupDisplay{std::move(name), x, y, w, h, ""};
  };
  // Two displays share a name, so the name alone cannot settle which one is meant; the LG is the
  // one with a name of its own.
  const std::vector<PopupDisplay> two_alike = {d("DELL", 0, 0), d("DELL", 1920, 0), d("LG", -2560, 0, 2560, 1440)};
  EXPECT_EQ(find_saved_display(d("DELL", 1920, 0), two_alike), 1u);
  EXPECT_EQ(find_saved_display(d("LG", 100, 100), two_alike), 2u) << "one display of that name, moved";
  EXPECT_EQ(find_saved_display(d("DELL", 500, 0), two_alike), std::nullopt) << "two share the name, none at its place";
  // No display has this name, so the one with the same place and size is taken.
  EXPECT_EQ(find_saved_display(d("HDMI-1", 0, 0), two_alike), 0u) << "by position and size";
  PopupDisplay labelled = d("DELL", 1920, 0);
  labelled.label = "something else";
  EXPECT_EQ(find_saved_display(labelled, two_alike), 1u) << "the label is never compared";
}

TEST(PopupPlacement, TheMonitorIsTheTargetTheSpotsThePointersOrTheMain) {
  // The case adds one fact at a time, and each new one overrules those before it: primary,
  // pointer, saved spot, chosen display, and for a refit the monitor the strip is on.
  MonitorChoice c;
  c.monitors = {{"a", {0, 0, 1000, 800}, {0, 0, 1000, 800}, 1, false},
                {"b", {1000, 0, 1000, 800}, {1000, 0, 1000, 800}, 2, true}};
  EXPECT_EQ(choose_monitor(c, false), 1u) << "the primary";
  c.pointer = std::pair(10.0, 10.0);
  EXPECT_EQ(choose_monitor(c, false), 0u) << "under the pointer";
  c.spot = PopupSpot{{1000, 0, 1000, 800}, SpotEdge::low, 0, SpotEdge::low, 0};
  EXPECT_EQ(choose_monitor(c, false), 1u) << "where he left it";
  c.target = PopupDisplay{"a", 0, 0, 1000, 800, ""};
  EXPECT_EQ(choose_monitor(c, false), 0u) << "the chosen one";
  c.window_on = 1;
  EXPECT_EQ(choose_monitor(c, true), 1u) << "a refit stays where the strip is";
  // Saved displays are in device pixels and monitors in points: b at 1000, 0 with 1000 by 800 and
  // scale 2 becomes 2000, 0 with 2000 by 1600.
  c.target = PopupDisplay{"b", 2000, 0, 2000, 1600, ""};  // device pixels at scale 2
  EXPECT_EQ(choose_monitor(c, false), 1u);
}

TEST_F(PopupFixture, TheStripsHeightFollowsItsPageWithinTheScreen) {
  EXPECT_EQ(popup_fit(120), 300);
  EXPECT_EQ(popup_fit(std::nan("")), 300);
  // While the popup is down the height is kept as asked, and the limit of the screen is applied
  // when it opens: 900 - 48 = 852, at y 24.
  EXPECT_EQ(popup_fit(5000), 5000) << "not up: the next pop opens at it";
  ASSERT_TRUE(pop_for_notice("site", false));
  EXPECT_EQ(fake.count("frame 206 24 1100 852"), 1) << "the pop opened at the wanted height, within the screen";
  // The bottom edge stays in place as the height changes, so y becomes 900 - 24 - 400 = 476.
  EXPECT_EQ(popup_fit(400), 400);
  // Up and still waiting for its page: set at once, no glide.
  EXPECT_EQ(fake.count("frame 206 476 1100 400"), 1);
}

TEST_F(PopupFixture, TheDisplaysAreListedWithTheirLabelsAndTheChoiceFromSettings) {
  {
    std::lock_guard hold(fake.mutex);
    // A second monitor without a name is listed by its number. Its scale of 2 turns 1280 by 1024
    // into 2560 by 2048 and its x of 1512 into 3024.
    fake.monitors.push_back({"", {1512, 0, 1280, 1024}, {1512, 0, 1280, 1024}, 2, false});
  }
  Settings settings = default_settings(home.tmp.path());
  // Chooses a display that is not attached. The answer must still name the choice but give no
  // index for it.
  settings.popup_display = PopupDisplay{"gone", 9, 9, 1, 1, ""};
  ASSERT_TRUE(save_settings(home.data, settings));
  // The command runs on the window's loop, where the screen list is asked.
  GMainContext* loop = g_main_context_default();
  // Makes this thread the owner of the default loop for the call. The loop is released before the
  // next ASSERT, since a failed one returns and would leave it owned.
  ASSERT_TRUE(g_main_context_acquire(loop));
  auto answer = popup_displays();
  g_main_context_release(loop);
  ASSERT_EQ(answer["displays"].size(), 2u) << answer.dump();
  EXPECT_EQ(answer["displays"][0]["display"]["label"], "screen (1512 × 900, main)");
  EXPECT_EQ(answer["displays"][0]["primary"], true);
  EXPECT_EQ(answer["displays"][1]["display"]["label"], "Display 2 (2560 × 2048, right of main)");
  EXPECT_EQ(answer["displays"][1]["display"]["x"], 3024);
  EXPECT_EQ(answer["chosen"]["name"], "gone");
  EXPECT_TRUE(answer["chosen_index"].is_null()) << "a choice not attached now";
}

TEST_F(PopupFixture, HisDragIsSavedOnceTheButtonIsUpAndOurOwnPlacementIsNot) {
  ASSERT_TRUE(pop_for_notice("site", false));  // the program's own placement moves the strip
  const int looked = fake.probes;
  popup_moved();
  // The move's thread looks at the strip once and ends.
  ASSERT_TRUE(eventually([&] { return fake.probes > looked; }, 5s));
  ASSERT_TRUE(eventually([] { return !tamlix::test::thread_named("popup-drag"); }, 5s));
  EXPECT_FALSE(std::filesystem::exists(home.data / "popup-spot.json")) << "our own placement was saved as his";
  fake.pressed = true;
  {
    std::lock_guard hold(fake.mutex);
    // Writes the frame directly, as a drag would, so no "frame" step is noted and the count at the
    // end of the case belongs to the pop.
    fake.frame = Rect{100, 200, 1100, 300};
  }
  const int held = fake.probes;
  popup_moved();
  // A look after the first: the first, with the button down, is done with.
  ASSERT_TRUE(eventually(
      [&] { return fake.probes >= held + 2 || std::filesystem::exists(home.data / "popup-spot.json"); }, 5s));
  EXPECT_FALSE(std::filesystem::exists(home.data / "popup-spot.json")) << "saved while the button was down";
  fake.pressed = false;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.data / "popup-spot.json"); }, 3s));
  auto spot = read_spot_text(tamlix::test::read_all(home.data / "popup-spot.json"));
  ASSERT_TRUE(spot);
  // The left gap of 100 is smaller than the right one, 1512 - 1100 - 100 = 312. The top gap of 200
  // is smaller than the bottom one, 900 - 300 - 200 = 400, so the spot is kept from the top left.
  EXPECT_EQ(spot->h_edge, SpotEdge::low);
  EXPECT_EQ(spot->h_off, 100);
  EXPECT_EQ(spot->v_edge, SpotEdge::high);
  EXPECT_EQ(spot->v_off, 200);
  // The next pop comes back there.
  hide_popup();
  ASSERT_TRUE(eventually([&] { return fake.count("out") == 1; }));
  ASSERT_TRUE(pop_for_notice("site", false));
  EXPECT_EQ(fake.count("frame 100 200 1100 300"), 1);
}

}  // namespace

namespace {

TEST(PopupKeyboard, OnlyCleanDistinctIdsAreTakenAsRead) {
  std::vector<std::string> ids;
  // Numbers from 0 to 69 taken modulo 66 give 66 different ids and repeat id0 to id3.
  for (int i = 0; i < 70; ++i) ids.push_back(fmt::format("id{}", i % 66));
  // Each insert goes to the front, so the last one heads the list. An id of 81 characters is
  // refused and one of 80 kept, which leaves id0 second after the empty id and those with control
  // characters are dropped.
  ids.insert(ids.begin(), std::string(81, 'x'));
  ids.insert(ids.begin(), "bad\x01id");
  ids.insert(ids.begin(), "");
  ids.insert(ids.begin(), "tab\u0085");
  ids.insert(ids.begin(), std::string(80, 'y'));
  const auto kept = read_ids(ids);
  ASSERT_EQ(kept.size(), MAX_READ_IDS);
  EXPECT_EQ(kept[0], std::string(80, 'y'));
  EXPECT_EQ(kept[1], "id0");
  EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()).size(), kept.size());
  EXPECT_TRUE(read_ids({"", "a\nb"}).empty());
}

// One way the keyboard can come back: which window had it before, what state that window is in at
// the dismissal, and the steps expected. The scripts in want are cut off after the first digit of
// their argument.
struct GivenBack {
  const char* what;
  std::optional<std::string> from;  // the window of ours that had the keyboard
  bool usable = true;               // still there for him when she goes
  std::optional<std::string> front_view;
  std::vector<std::string> want;    // what the hand-back did, in order
};

TEST_F(PopupFixture, ADismissGivesTheKeyboardBackToTheWindowItCameFromAndAGameItsPointer) {
  const std::vector<GivenBack> cases = {
      {"an app's own window", "vapp-game", true, std::nullopt,
       {"keyboard to vapp-game", "script vapp-game window.__tamlixRelock?window.__tamlixRelock(3"}},
      {"the main window with an app view over it", "main", true, "appview-pad",
       {"keyboard to main", "script appview-pad window.__tamlixRelock?window.__tamlixRelock(3"}},
      {"the main window on one of its own pages", "main", true, std::nullopt, {"keyboard to main"}},
      {"a window minimized meanwhile", "vapp-game", false, std::nullopt, {}},
  };
  for (const GivenBack& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard hold(fake.mutex);
      fake.focused = c.from;
      // The fake hands the keyboard to labels in this set and to no others. Left empty, it refuses
      // the window, and then no script may run either.
      fake.usable = c.usable && c.from ? std::set<std::string>{*c.from} : std::set<std::string>{};
      fake.views = {"vapp-game", "appview-pad"};
      fake.front_view = c.front_view;
    }
    // Must run while focused still names the earlier window, since that is when the popup learns
    // where the keyboard came from. Focus is set to "popup" only afterwards.
    give_popup_keyboard();
    // The fake's take_keyboard does not set this, so the test does; a popup without the keyboard
    // would have nothing to hand back.
    fake.key = true;
    {
      std::lock_guard hold(fake.mutex);
      fake.focused = "popup";
      fake.steps.clear();
    }
    dismiss(false);
    fake.key = false;
    std::vector<std::string> back;
    {
      std::lock_guard hold(fake.mutex);
      // Picks the steps of the hand-back out of the others, such as the fade, and keeps a script
      // up to the character after its first bracket, so that the full delay is not compared.
      for (const std::string& step : fake.steps)
        if (step.starts_with("keyboard to ") || step.starts_with("script "))
          back.push_back(step.starts_with("script ") ? step.substr(0, step.find('(') + 2) : step);
    }
    EXPECT_EQ(back, c.want);
    // Waits for the order-out and empties the record, so that the next case starts with a hidden
    // popup and no steps of this one.
    hide_settled();
  }
}

TEST_F(PopupFixture, HerHeldEscapeLeavesTheFocusedGameItsPointerLock) {
  {
    std::lock_guard hold(fake.mutex);
    fake.focused = "vapp-game";
    fake.views = {"vapp-game"};
  }
  announce(PendingReport{"/hq/Log/Reports/a.md", nlohmann::ordered_json::object()}, true);
  ASSERT_TRUE(eventually([&] { return escape_held(); }));
  std::function<void()> press;
  {
    std::lock_guard hold(fake.mutex);
    // The callback is copied under the lock and called after it. It sends an event, which the fake
    // notes under the same mutex, so calling it here would lock up.
    press = fake.escape;
    fake.steps.clear();
  }
  ASSERT_TRUE(press);
  press();
  dismiss(false);
  // The steps were cleared before the press, so the press and the dismissal together ran this
  // script once. The 'none' is the answer of a page that does not define the function.
  EXPECT_EQ(fake.count("script vapp-game window.__tamlixRelock?window.__tamlixRelock(2000,true):'none'"), 1);
  EXPECT_EQ(fake.count("keyboard to vapp-game"), 0) << "she never had the keyboard, so nothing is handed back";
}

TEST_F(PopupFixture, APopHoldsEscapeForHerAndADismissLetsItGoAndEmptiesHerReports) {
  announce(PendingReport{"/hq/Log/Reports/a.md", nlohmann::ordered_json::object()}, true);
  // The hold is marked once the main thread has answered, a moment after the port saw it.
  ASSERT_TRUE(eventually([&] { return fake.count("escape held") == 1 && escape_held(); }))
      << "a pop without the keyboard holds Escape";
  std::function<void()> press;
  {
    std::lock_guard hold(fake.mutex);
    press = fake.escape;
  }
  ASSERT_TRUE(press);
  // Pressing the held key sends the popup an event; the hiding is left to dismiss, called below.
  press();
  EXPECT_EQ(fake.events_named("dovrin://popup-escape", EventTarget::popup_window), 1);
  const std::uint64_t seq = popup_state().pop_seq.load();
  dismiss(true);
  EXPECT_EQ(popup_state().pop_seq.load(), seq + 1);
  EXPECT_TRUE(pending_reports(popup_state()).empty());
  EXPECT_EQ(fake.events_named("dovrin://read-in-popup", EventTarget::main_window), 1);
  EXPECT_EQ(fake.count("fade 0 120"), 1);
  ASSERT_TRUE(eventually([&] { return fake.count("escape let go") == 1 && !escape_held(); }))
      << "the hold outlived the popup";
  // The repeated m1 is dropped, and what is left goes out as a single event, the second after the
  // dismissal's.
  popup_read({"m1", "m1", "m2"});
  EXPECT_EQ(fake.events_named("dovrin://read-in-popup", EventTarget::main_window), 2);
  popup_read({""});
  EXPECT_EQ(fake.events_named("dovrin://read-in-popup", EventTarget::main_window), 2) << "nothing valid, nothing sent";
}

}  // namespace
