/*
 * Checks the chime's settings file, its off switch and the playing itself, with temporary folders
 * and changed environment variables in place of the user's own. The player is a shell script that
 * records its arguments, so no sound is made. The time of the last chime lives between calls,
 * which makes the order of calls in the last test matter.
 */
#include "shell/window_chime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/test_support.hpp"

using namespace tamlix::shell;
using tamlix::test::read_all;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;
using tamlix::test::write_file;

TEST(WindowChime, DovrinConfLinesAndTheChimeWord) {
  TempDir t;
  // The comment line, the line without an equals sign and the one with an empty key are all
  // skipped, leaving two entries. "voice = x=y" is split at its first equals sign, so the value
  // keeps the second.
  write_file(t / "dovrin.conf", "# settings\nchime =  Off  # quiet\nno equals here\n = empty key\nchime=on\nvoice = x=y\n");
  auto conf = read_dovrin_conf(t / "dovrin.conf");
  EXPECT_EQ(conf.at("chime"), "on") << "a later line replaces an earlier one";
  EXPECT_EQ(conf.at("voice"), "x=y");
  EXPECT_EQ(conf.size(), 2u);
  EXPECT_TRUE(read_dovrin_conf(t / "missing").empty());
  for (auto v : {" Off ", "none", "FALSE", "no", "0"}) EXPECT_TRUE(chime_value_silences(v)) << v;
  for (auto v : {"on", "Glass", ""}) EXPECT_FALSE(chime_value_silences(v)) << v;
}

TEST(WindowChime, SilencedWithoutLookingAtTheSoundFile) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv c("XDG_DATA_HOME", (home / "share").string());
  write_file(home / ".config/zorv/dovrin.conf", "chime = off\n");
  auto r = play_chime_sound();
  ASSERT_TRUE(r) << r.error();
  // Silence is a successful result holding false, not an error.
  EXPECT_FALSE(*r);
}

TEST(WindowChime, PlaysThroughThePlayerAndKeepsFourSecondsBetweenChimes) {
  TempDir t;
  // Placed first in PATH, this script is found before any real paplay and appends each call's
  // arguments to "played".
  write_file(t / "bin/paplay", "#!/bin/sh\necho \"$@\" >> '" + (t / "played").string() + "'\n");
  chmod((t / "bin/paplay").c_str(), 0755);
  ScopedEnv path("PATH", (t / "bin").string() + ":/usr/bin:/bin");
  // A missing file is an error and does not start the four-second gap, as the next call still
  // plays.
  EXPECT_EQ(play_chime_file(t / "missing.wav").error(), "the bundled chime is missing at " + (t / "missing.wav").string());
  write_file(t / "ding.wav", "RIFF");
  auto first = play_chime_file(t / "ding.wav");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(*first);
  auto second = play_chime_file(t / "ding.wav");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second) << "within 4 seconds of the last";
  // The player may still be running when the call returns, so this waits up to 50 x 20 ms = 1 s
  // for its output.
  for (int i = 0; i < 50 && read_all(t / "played").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_all(t / "played"), (t / "ding.wav").string() + "\n");
}
