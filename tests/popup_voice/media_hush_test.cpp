#include "popup_voice/media_hush.hpp"

#include <gtest/gtest.h>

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
  FakePlayers fakes(bus.address, {{"org.mpris.MediaPlayer2.music", "Playing"}, {"org.mpris.MediaPlayer2.video", "Paused"}});
  ASSERT_TRUE(eventually([&] { return fakes.owned.load() == 2; }));
  tamlix::popup_voice::set_hush_bus(bus.address);
  tamlix::popup_voice::hush_media();
  EXPECT_TRUE(eventually([&] { return fakes.status(0) == "Paused"; })) << "the playing player was not paused";
  tamlix::popup_voice::resume_hushed_media();
  EXPECT_TRUE(eventually([&] { return fakes.status(0) == "Playing"; })) << "the hushed player was not played again";
  EXPECT_TRUE(fakes.calls(1).empty()) << "the player he had paused himself was told something";
  tamlix::popup_voice::set_hush_bus("");
}

}  // namespace
