#include "platform/media_players.hpp"

#include <gtest/gtest.h>

#include "support/fake_mpris.hpp"
#include "support/test_support.hpp"

using tamlix::test::eventually;
using tamlix::test::FakePlayers;
using tamlix::test::PrivateBus;

namespace {

TEST(MediaPlayers, OnlyThePlayersThatPlayArePausedAndExactlyThoseArePlayedAgain) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "the private bus gave no address";
  // One name plays, one is already paused, and one plays but lacks the org.mpris.MediaPlayer2
  // prefix.
  FakePlayers fakes(bus.address, {{"org.mpris.MediaPlayer2.music", "Playing"},
                                  {"org.mpris.MediaPlayer2.video", "Paused"},
                                  {"org.example.NotAPlayer", "Playing"}});
  // Names are claimed in the background, and a pause sent too early would miss a player.
  ASSERT_TRUE(eventually([&] { return fakes.owned.load() == 3; })) << "the stand-in players never took their names";

  auto paused = tamlix::platform::pause_playing_players(bus.address);
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(*paused, std::vector<std::string>{"org.mpris.MediaPlayer2.music"});
  EXPECT_EQ(fakes.status(0), "Paused");
  EXPECT_TRUE(fakes.calls(1).empty()) << "a player he had paused himself was told something";
  EXPECT_TRUE(fakes.calls(2).empty()) << "a name that is no media player was told something";

  // The returned list holds failures, so empty means that all resumed.
  EXPECT_TRUE(tamlix::platform::play_players(bus.address, *paused).empty());
  EXPECT_EQ(fakes.status(0), "Playing");
  EXPECT_EQ(fakes.status(1), "Paused");
  auto gone = tamlix::platform::play_players(bus.address, {"org.mpris.MediaPlayer2.gone"});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_TRUE(gone[0].starts_with("org.mpris.MediaPlayer2.gone would not play again: ")) << gone[0];
  // An unreachable bus is an error, not an empty list of players.
  EXPECT_FALSE(tamlix::platform::pause_playing_players("unix:path=/nonexistent/bus"));
}

}  // namespace
