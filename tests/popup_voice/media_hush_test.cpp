/*
 * Checks that starting a take silences what is playing and that ending it plays only that again.
 * The hush has two ways out, and each has a test: media players on a D-Bus bus, through MPRIS, and
 * web pages in the drawer's tabs, through scripts. hush_media comes first and resume_hushed_media
 * then undoes it. Both tests point the hush at a private bus before they start, so that players on
 * the desktop are left alone.
 */
#include "popup_voice/media_hush.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/handoff.hpp"
#include "core/tab_port.hpp"
#include "support/fake_mpris.hpp"
#include "support/test_support.hpp"

using tamlix::test::eventually;
using tamlix::test::FakePlayers;
using tamlix::test::PrivateBus;

namespace {

TEST(MediaHush, ATakesHushPausesWhatPlaysAndItsEndPlaysExactlyThatAgain) {
  tamlix::test::IsolatedHome home;
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty());
  // The first player is the one to be paused and played again; the second is paused from the start
  // and must get no calls at all.
  FakePlayers fakes(bus.address, {{"org.mpris.MediaPlayer2.music", "Playing"}, {"org.mpris.MediaPlayer2.video", "Paused"}});
  // A hush sent before both names are on the bus could miss a player.
  ASSERT_TRUE(eventually([&] { return fakes.owned.load() == 2; }));
  tamlix::popup_voice::set_hush_bus(bus.address);
  tamlix::popup_voice::hush_media();
  EXPECT_TRUE(eventually([&] { return fakes.status(0) == "Paused"; })) << "the playing player was not paused";
  tamlix::popup_voice::resume_hushed_media();
  EXPECT_TRUE(eventually([&] { return fakes.status(0) == "Playing"; })) << "the hushed player was not played again";
  EXPECT_TRUE(fakes.calls(1).empty()) << "the player he had paused himself was told something";
  tamlix::popup_voice::set_hush_bus("");
}

// The drawer's tabs as the hush reaches them: three tabs, two with a view.
struct DrawerTabs {
  std::mutex lock;
  std::vector<std::pair<std::uint32_t, std::string>> scripts;
  bool installed = false;
  DrawerTabs() {
    tamlix::core::fill_drawer_handoff_hooks([](tamlix::core::DrawerHandoffHooks& h) {
      // Tab 3 is listed here although exists says it has no view, so the hush should ask two tabs
      // and not three.
      h.snapshot = [] { return std::vector<tamlix::core::DrawerTab>{{1, false}, {2, true}, {3, false}}; };
    });
    using tamlix::core::Result;
    tamlix::core::TabViewPort port;
    // One lambda that takes any arguments serves all the port's actions that this test has no
    // interest in.
    auto nothing = [](auto&&...) -> Result<void> { return {}; };
    port.build = nothing;
    port.place = nothing;
    port.show = nothing;
    port.hide = nothing;
    port.navigate = nothing;
    port.reload = nothing;
    port.focus = nothing;
    port.close = nothing;
    port.script_answer = [](auto&&...) -> Result<std::string> { return tamlix::core::fail("no page"); };
    port.current_url = [](auto&&...) -> std::optional<std::string> { return std::nullopt; };
    port.tls = [](auto&&...) -> std::optional<tamlix::core::TabTls> { return std::nullopt; };
    port.exists = [](std::uint32_t tab) { return tab != 3; };
    port.run_script = [this](std::uint32_t tab, const std::string& script) -> tamlix::core::Result<void> {
      std::lock_guard hold(lock);
      scripts.emplace_back(tab, script);
      return {};
    };
    // A gtest ASSERT cannot be used in a constructor, so the outcome is kept for the test to
    // check.
    installed = tamlix::core::install_tab_view_port(std::move(port)).has_value();
  }
  ~DrawerTabs() {
    // The port's run_script points at this object, so the port must be removed before the object
    // is gone.
    tamlix::core::remove_tab_view_port();
    tamlix::core::fill_drawer_handoff_hooks([](tamlix::core::DrawerHandoffHooks& h) { h = {}; });
  }
};

TEST(MediaHush, TheDrawersTabsPauseTheirOwnMediaAndPlayExactlyThatAgain) {
  tamlix::test::IsolatedHome home;
  PrivateBus bus;
  tamlix::popup_voice::set_hush_bus(bus.address);
  DrawerTabs tabs;
  ASSERT_TRUE(tabs.installed);
  // The number of tabs asked appears only in the log line, so stderr is captured around both
  // calls.
  testing::internal::CaptureStderr();
  tamlix::popup_voice::hush_media();
  tamlix::popup_voice::resume_hushed_media();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("media hush: pause (drawer tabs asked: 2)"), std::string::npos) << log;
  EXPECT_NE(log.find("media hush: resume (drawer tabs asked: 2)"), std::string::npos) << log;
  std::lock_guard hold(tabs.lock);
  // Two tabs get a pause and then a resume script each: entries 0 and 1 are the pauses, 2 and 3
  // the resumes.
  ASSERT_EQ(tabs.scripts.size(), 4u);
  EXPECT_EQ(tabs.scripts[0].first, 1u);
  EXPECT_EQ(tabs.scripts[1].first, 2u);
  // Each tab keeps what it paused in its own page and plays only that again.
  EXPECT_NE(tabs.scripts[0].second.find("window.__tamlixHushed=l"), std::string::npos);
  EXPECT_NE(tabs.scripts[0].second.find("!m.paused&&!m.ended"), std::string::npos);
  // An element is played again only if it is still in the page and still paused.
  EXPECT_NE(tabs.scripts[2].second.find("m.isConnected&&m.paused"), std::string::npos);
  // The resume script can be the same for both tabs, because the list of what to play is kept in
  // each page.
  EXPECT_EQ(tabs.scripts[2].second, tabs.scripts[3].second);
  tamlix::popup_voice::set_hush_bus("");
}

}  // namespace
