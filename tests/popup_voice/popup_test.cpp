#include "popup_voice/popup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/handoff.hpp"
#include "popup_voice/drawer_open.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup_glide.hpp"
#include "popup_voice/popup_state.hpp"
#include "popup_voice/pops.hpp"
#include "popup_voice/summon.hpp"
#include "support/fake_window.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using namespace tamlix::popup_voice;
using namespace std::chrono_literals;
using tamlix::test::InlineWindow;
using tamlix::test::eventually;

namespace {

// The popup window as a fake: what it was asked to do, in order, and the
// state it answers with. Fades never end by themselves, as a fade that is
// still under way when the next step comes.
struct FakePopup {
  std::mutex mutex;
  std::vector<std::string> steps;
  bool mapped = false;
  double alpha = 1;
  bool reduced = false;
  bool rig_hides = false;
  Sighting seen{true, true, true, 1, true, true, 3};
  std::atomic<int> chimes{0};
  std::vector<std::pair<std::string, EventTarget>> events;
  MainWindowReading reading;

  void note(std::string s) {
    std::lock_guard hold(mutex);
    steps.push_back(std::move(s));
  }
  int count(const std::string& s) {
    std::lock_guard hold(mutex);
    return static_cast<int>(std::count(steps.begin(), steps.end(), s));
  }
  int events_named(const std::string& name, EventTarget target) {
    std::lock_guard hold(mutex);
    return static_cast<int>(std::count(events.begin(), events.end(), std::pair(name, target)));
  }

  PopupPort port() {
    PopupPort p;
    p.exists = [] { return true; };
    p.visible = [this]() -> std::optional<bool> {
      std::lock_guard hold(mutex);
      return mapped;
    };
    p.alpha = [this] {
      std::lock_guard hold(mutex);
      return alpha;
    };
    p.set_alpha = [this](double a) {
      {
        std::lock_guard hold(mutex);
        alpha = a;
      }
      note(fmt::format("alpha {}", a));
    };
    p.animate_alpha = [this](double a, std::chrono::milliseconds d) { note(fmt::format("fade {} {}", a, d.count())); };
    p.reduced_motion = [this] { return reduced; };
    p.order_front = [this] {
      {
        std::lock_guard hold(mutex);
        mapped = true;
      }
      note("front");
    };
    p.order_out = [this] {
      {
        std::lock_guard hold(mutex);
        mapped = false;
      }
      note("out");
    };
    p.take_keyboard = [this] {
      {
        std::lock_guard hold(mutex);
        mapped = true;
      }
      note("key");
    };
    p.is_key = [] { return false; };
    p.sight = [this] {
      std::lock_guard hold(mutex);
      Sighting s = seen;
      s.alpha = alpha;
      return s;
    };
    p.bring_here = [this](bool move_here) { note(move_here ? "move here" : "order in again"); };
    p.set_frame = [this](const Rect& f) { note(fmt::format("frame {} {} {} {}", f.x, f.y, f.width, f.height)); };
    p.content_height = [](const Rect& f) { return f.height; };
    p.work_area = [] { return std::optional(Rect{0, 0, 1512, 900}); };
    p.backing_scale = [] { return 1.0; };
    p.rig_hides_windows = [this] { return rig_hides; };
    p.plain_show = [this] { note("plain show"); };
    p.plain_hide = [this] { note("plain hide"); };
    return p;
  }
};

// The popup installed over a window whose main thread is the test's.
struct PopupFixture : ::testing::Test {
  FakePopup fake;
  InlineWindow window{[this](WindowPort& p) {
    p.read_main_window = [this] { return fake.reading; };
    p.emit = [this](const std::string& name, const std::string&, EventTarget target) -> Result<void> {
      std::lock_guard hold(fake.mutex);
      fake.events.emplace_back(name, target);
      return {};
    };
  }};

  void SetUp() override {
    reset_popup_for_tests();
    forget_summons_for_tests();
    clear_pending_reports(popup_state());
    install_popup_port(fake.port(), {.play_chime = [this]() -> Result<bool> {
                         ++fake.chimes;
                         return true;
                       }});
  }
  void TearDown() override {
    // The delayed steps of a show end before the next case begins.
    std::this_thread::sleep_for(REVEAL_CAP + 50ms);
    remove_popup_port();
  }
};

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
  std::this_thread::sleep_for(REVEAL_CAP + 80ms);
  EXPECT_EQ(fake.count("fade 1 140"), 1);

  // A show the page never answers is revealed by the cap.
  hide_popup();
  ASSERT_TRUE(eventually([&] { return fake.count("out") == 1; })) << "the hidden popup was never ordered out";
  {
    std::lock_guard hold(fake.mutex);
    fake.alpha = 0;  // as a hidden window that was made clear
  }
  show_popup();
  ASSERT_NE(reveal_pending(), 0u);
  EXPECT_TRUE(eventually([&] { return fake.count("fade 1 140") == 2; }, 2s)) << "the cap did not reveal the show";
}

TEST_F(PopupFixture, AShowDuringAHideKeepsThePopupAndRevealsItAtOnce) {
  {
    std::lock_guard hold(fake.mutex);
    fake.mapped = true;
  }
  hide_popup();
  EXPECT_EQ(fake.count("fade 0 120"), 1);
  hide_popup();
  EXPECT_EQ(fake.count("fade 0 120"), 1) << "a second hide started a second fade";
  std::this_thread::sleep_for(100ms);
  show_popup();
  // Still mid-fade (alpha above 0): revealed at once, no wait for the page.
  EXPECT_EQ(fake.count("fade 1 140"), 1);
  EXPECT_EQ(reveal_pending(), 0u);
  std::this_thread::sleep_for(FADE_OUT_WAIT + 100ms);
  EXPECT_EQ(fake.count("out"), 0) << "the hide's order-out took away the newer show";
  EXPECT_TRUE(popup_is_up());
}

TEST_F(PopupFixture, AHideOrdersOutAndLeavesTheAlphaAsTheRigWantsIt) {
  for (bool rig : {false, true}) {
    fake.rig_hides = rig;
    {
      std::lock_guard hold(fake.mutex);
      fake.mapped = true;
      fake.steps.clear();
    }
    hide_popup();
    EXPECT_FALSE(popup_is_up()) << "a popup that is hiding counts as up";
    ASSERT_TRUE(eventually([&] { return fake.count("out") == 1; })) << "rig " << rig;
    EXPECT_EQ(fake.count(rig ? "alpha 0" : "alpha 1"), 1) << "rig " << rig;
    if (rig) {
      EXPECT_EQ(fake.count("fade 0 120"), 1) << "while the rig hides, a fade ends at 0";
    }
  }
}

TEST_F(PopupFixture, FadesAreInstantWhenTheDesktopAsksForNoMotion) {
  fake.reduced = true;
  fade_window(FADE_IN, 1.0);
  EXPECT_EQ(fake.count("alpha 1"), 1);
  EXPECT_EQ(fake.count("fade 1 140"), 0);
  fake.rig_hides = true;
  fade_window(FADE_IN, 1.0);
  EXPECT_EQ(fake.count("alpha 0"), 1) << "the rig's hidden windows stay clear";
}

TEST_F(PopupFixture, AWhereCheckTriesTwoRemediesAShowAndMakesAClearStripOpaque) {
  show_popup();
  popup_painted();
  {
    std::lock_guard hold(fake.mutex);
    fake.seen.on_active_space = false;
  }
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
    fake.alpha = 0;
    fake.steps.clear();
  }
  fake.rig_hides = true;
  order_popup_front("while up");
  EXPECT_EQ(fake.count("alpha 1"), 0);
  // A popup that is not meant to be up is left alone.
  fake.rig_hides = false;
  hide_popup();
  order_popup_front("while up");
  EXPECT_EQ(fake.count("alpha 1"), 0);
}

TEST(PopupPage, TheStripsHeightIsWrittenWithTwoDecimals) {
  EXPECT_EQ(strip_height_script(312.5), "window.__zorvStrip&&window.__zorvStrip(312.50)");
  EXPECT_EQ(strip_height_script(300), "window.__zorvStrip&&window.__zorvStrip(300.00)");
  EXPECT_EQ(popup_glass(true), "native");
  EXPECT_EQ(popup_glass(false), "native");
}

TEST(PopupPresence, HerPageIsShownOnlyWhereHeCanSeeIt) {
  MainWindowReading seen;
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
  MainWindowReading absent;
  EXPECT_EQ(state_text(presence_of(absent)),
            "MainWindowState { visible: false, minimized: false, focused: false, on_active_space: absent, "
            "on_cursor_display: absent, her_page_shown: false }");
  EXPECT_FALSE(presence_of(std::nullopt).her_page_shown) << "no answer from the main thread hides nothing";
  MainWindowReading focused = seen;
  focused.focused = true;
  EXPECT_FALSE(presence_of(focused).focused) << "a focused window of an inactive program";
  focused.app_active.reset();
  EXPECT_TRUE(presence_of(focused).focused);
}

TEST(PopupPlacement, TheStripIsAsWideAsTheScreenAllowsNearItsBottom) {
  const Rect wide = default_strip_frame({0, 25, 1512, 900}, 0);
  EXPECT_EQ(wide, (Rect{206, 25 + 900 - 24 - 300, 1100, 300}));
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

  fake.reading.minimized = true;
  const std::uint64_t before = popup_state().pop_seq.load();
  pop_for_reply();
  EXPECT_EQ(popup_state().pop_seq.load(), before + 1);
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.count("key"), 0) << "a pop does not take the keyboard";
  EXPECT_EQ(fake.count("frame 206 576 1100 300"), 1);
  EXPECT_EQ(fake.chimes.load(), 1);
  EXPECT_EQ(fake.events_named("dovrin://reply-popped", EventTarget::popup_window), 1);

  pop_for_reply();
  EXPECT_EQ(fake.count("front"), 1) << "a popup already up is not popped again";
  EXPECT_EQ(fake.chimes.load(), 1);
}

TEST_F(PopupFixture, ReportsJoinThePendingListOnceAndPopOnlyAHiddenPopup) {
  auto report = [](int n) {
    return PendingReport{fmt::format("/hq/Log/Reports/r{}.md", n), nlohmann::ordered_json{{"n", n}}};
  };
  announce(report(1), false);
  EXPECT_TRUE(pending_reports(popup_state()).empty());
  EXPECT_EQ(fake.count("front"), 0);
  EXPECT_EQ(fake.events_named("dovrin://report-landed", EventTarget::every_window), 1);

  announce(report(1), true);
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.chimes.load(), 1);
  announce(report(2), true);
  announce(report(1), true);
  EXPECT_EQ(fake.count("front"), 1) << "a popup already up keeps its show";
  EXPECT_EQ(fake.chimes.load(), 1);
  auto pending = pending_reports(popup_state());
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.back().report_path, "/hq/Log/Reports/r1.md") << "the same report again goes to the end, once";
  for (int n = 3; n <= 12; ++n) announce(report(n), true);
  pending = pending_reports(popup_state());
  ASSERT_EQ(pending.size(), MAX_PENDING_REPORTS);
  EXPECT_EQ(pending.front().report_path, "/hq/Log/Reports/r3.md");
  EXPECT_EQ(fake.events_named("dovrin://report-landed", EventTarget::every_window), 14);
}

TEST_F(PopupFixture, AQuestionPopsWithoutAChimeAndOpensAtTheBaseHeight) {
  set_wanted_height(popup_state(), 520);
  bring_up_for_question();
  EXPECT_EQ(fake.count("front"), 1);
  EXPECT_EQ(fake.count("frame 206 576 1100 300"), 1);
  EXPECT_EQ(fake.chimes.load(), 0);
  EXPECT_EQ(fake.events_named("dovrin://question-popped", EventTarget::popup_window), 1);
}

TEST_F(PopupFixture, ASummonPlacesThePopupGivesItTheKeyboardAndTellsOnlyThePopup) {
  show_for_summon(new_url_summon());
  EXPECT_EQ(fake.count("key"), 1);
  EXPECT_EQ(fake.count("frame 206 576 1100 300"), 1);
  EXPECT_EQ(fake.events_named("dovrin://summon", EventTarget::popup_window), 1);
  EXPECT_EQ(fake.events_named("dovrin://summon", EventTarget::every_window), 0);
  EXPECT_TRUE(popup_shown());
}

TEST(PopupHands, KeysAreHeldByTheServersKeyMapWhereItCanTell) {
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
  ASSERT_TRUE(eventually([&] { return fake.count("out") == 1; }));
  EXPECT_TRUE(pop_for_notice("timer", true));
  EXPECT_EQ(fake.chimes.load(), 1);
  remove_popup_port();
  EXPECT_FALSE(pop_for_notice("site", true)) << "without a popup the caller tells him itself";
}

TEST(PopupDrawer, ACardsLinkGoesToTheDrawerNotTheDesktopsBrowser) {
  std::vector<std::pair<std::string, bool>> opened;
  tamlix::core::fill_drawer_handoff_hooks([&](DrawerHandoffHooks& h) {
    h.open_in_drawer = [&](const std::string& url, bool apart) -> Result<DrawerOpen> {
      opened.emplace_back(url, apart);
      return DrawerOpen{url, 7};
    };
  });
  EXPECT_TRUE(tamlix::popup_voice::open_in_drawer("https://example.org/a", true));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], std::pair(std::string("https://example.org/a"), true));
  tamlix::core::fill_drawer_handoff_hooks([](DrawerHandoffHooks& h) {
    h.open_in_drawer = [](const std::string&, bool) -> Result<DrawerOpen> { return fail("the main window is not open"); };
  });
  auto refused = tamlix::popup_voice::open_in_drawer("https://example.org/b", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the main window is not open");
  tamlix::core::fill_drawer_handoff_hooks([](DrawerHandoffHooks& h) { h = {}; });
  EXPECT_EQ(tamlix::popup_voice::raise_main_at("#/dovrin").error(), "the main window is not open") << "no window in this run";
}

}  // namespace
