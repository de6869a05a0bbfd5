/*
 * Checks when the chime sounds and when it stays quiet. A true result means the player was
 * started, false means the chime was held back, and an error is kept for real trouble such as a
 * missing sound file. Environment variables steer both the settings and the player that is found.
 */
#include "window/chime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/test_support.hpp"

using namespace tamlix::window;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;

TEST(WindowChime, SilencedWithoutLookingAtTheSoundFile) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv c("XDG_DATA_HOME", (home / "share").string());
  // The owner's file in either configuration folder silences it.
  for (auto config : {std::optional<std::string>(), std::optional((home / "cfg").string())}) {
    ScopedEnv x("XDG_CONFIG_HOME", config);
    // Both folders are cleared each round, so the file that silences the chime is in the one being
    // tested.
    std::filesystem::remove_all(home / ".config");
    std::filesystem::remove_all(home / "cfg");
    write_file((config ? home / "cfg" : home / ".config") / "zorv/dovrin.conf", "chime = off\n");
    auto r = play_chime_sound();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << config.value_or("~/.config");
  }
}

TEST(WindowChime, PlaysThroughThePlayerAndKeepsFourSecondsBetweenChimes) {
  TempDir t;
  write_file(t / "bin/paplay", "#!/bin/sh\necho \"$@\" >> '" + (t / "played").string() + "'\n");
  chmod((t / "bin/paplay").c_str(), 0755);
  ScopedEnv path("PATH", (t / "bin").string() + ":/usr/bin:/bin");
  // The failed call doesn't start the four seconds, or the next one would be held back.
  EXPECT_EQ(play_chime_file(t / "missing.wav").error(), "the bundled chime is missing at " + (t / "missing.wav").string());
  write_file(t / "ding.wav", "RIFF");
  auto first = play_chime_file(t / "ding.wav");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  auto second = play_chime_file(t / "ding.wav");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "within 4 seconds of the last";
  // The player may still be running when the call returns, so wait up to 50 × 20 ms, one second,
  // for its output.
  for (int i = 0; i < 50 && read_all(t / "played").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_all(t / "played"), (t / "ding.wav").string() + "\n");
}
