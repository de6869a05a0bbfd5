#include "core/computer.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/threads.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(ComputerName, CleanedFromWhatTheSystemGives) {
  struct Case {
    std::string raw;
    std::string name;
  };
  const Case cases[] = {
      {"  Anna's Laptop\n", "Anna's Laptop"},
      {"two\twords", "twowords"},
      {repeat("x", 80), repeat("x", 64)},
      {repeat("é", 80), repeat("é", 64)},
      {repeat("y", 64) + "\x01", repeat("y", 64)},
      {"a\x7f" "b\xc2\x85" "c", "abc"},  // DEL and U+0085 are control characters
      {"\xe2\x80\x83name\xe2\x80\x83", "name"},  // Unicode white space at both ends
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_computer_name(c.raw), c.name) << c.raw;
}

TEST(ComputerName, PrettyNameFromMachineInfoElseHostName) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string name;
  };
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Anna's \\\"Mac\\\"\"\nCHASSIS=laptop\n", "Anna's \"Mac\""},
      {"CHASSIS=laptop\nPRETTY_HOSTNAME='Studio PC'\n", "Studio PC"},
      {"PRETTY_HOSTNAME=plain\n", "plain"},
  };
  for (const auto& c : cases) {
    tamlix::test::write_all(dir / "machine-info", c.file);
    EXPECT_EQ(read_computer_name(dir / "machine-info"), c.name) << c.file;
  }
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(read_computer_name(dir / "absent"), clean_computer_name(host));
  tamlix::test::write_all(dir / "machine-info", "PRETTY_HOSTNAME=\"\"\n");
  EXPECT_EQ(read_computer_name(dir / "machine-info"), clean_computer_name(host));
}

TEST(ComputerName, WorkedOutOnce) {
  const std::string& first = computer_name();
  EXPECT_EQ(&computer_name(), &first);
  EXPECT_LE(first.size(), 64u * 4);
}

TEST(DocOrder, ByKindRankKeepingGatheredOrder) {
  struct Doc {
    std::string kind;
    std::string name;
  };
  std::vector<Doc> docs = {{"manual", "m1"}, {"knowledge", "k"}, {"README", "upper"}, {"readme", "r"},
                           {"manual", "m2"}, {"dovrin", "d"},    {"charter", "c"},    {"brief", "b"}};
  sort_docs_by_kind(docs, [](const Doc& d) { return d.kind; });
  std::vector<std::string> names;
  for (const auto& d : docs) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"r", "d", "c", "b", "k", "m1", "upper", "m2"}));
}

TEST(MediaHush, MessagesReachTheReceivingThreadInOrder) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> got;
  std::vector<std::string> on_thread;
  set_hush_other_players([&](bool play) {
    std::lock_guard held(m);
    got.push_back(play);
    on_thread.push_back(current_thread_name());
    cv.notify_all();
  });
  for (bool play : {false, true, false}) {
    auto& sender = media_hush_sender();
    std::lock_guard held(sender.lock);
    ASSERT_TRUE(send_hush(sender, play));
  }
  EXPECT_EQ(&media_hush_sender(), &media_hush_sender());
  {
    std::unique_lock held(m);
    ASSERT_TRUE(cv.wait_for(held, std::chrono::seconds(10), [&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(on_thread, (std::vector<std::string>(3, "media-hush")));
  }
  set_hush_other_players([](bool) {});
  auto running = running_thread_names();
  EXPECT_EQ(std::count(running.begin(), running.end(), "media-hush"), 1);
}

TEST(MediaHush, PlayerctlPausesOnlyPlayingOtherPlayersAndResumesThem) {
  TempDir dir;
  const auto log = dir / "calls.log";
  const auto script = dir / "playerctl";
  // spotify plays, vlc was paused by the owner, and our own web view plays too.
  tamlix::test::write_all(script, fmt::format(R"(#!/bin/bash
echo "$*" >> '{}'
case "$*" in
  "-l") printf 'spotify\nvlc\nchromium.instance{}\n' ;;
  "-p spotify status") echo Playing ;;
  "-p vlc status") echo Paused ;;
  *" status") echo Playing ;;
esac
)",
                                                    log.string(), ::getpid()));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", dir.path().string());

  hush_through_playerctl(false);
  hush_through_playerctl(true);
  hush_through_playerctl(true);  // nothing left to play again
  EXPECT_EQ(tamlix::test::read_all(log),
            "-l\n-p spotify status\n-p spotify pause\n-p vlc status\n-p spotify play\n");
}

TEST(MediaHush, APauseWithoutPlayerctlLeavesNothingToResume) {
  TempDir dir;
  const auto log = dir / "calls.log";
  const auto script = dir / "bin" / "playerctl";
  std::filesystem::create_directories(script.parent_path());
  tamlix::test::write_all(script, fmt::format("#!/bin/bash\necho \"$*\" >> '{}'\n", log.string()));
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  {
    ScopedEnv path("PATH", dir.path().string());
    hush_through_playerctl(false);
  }
  ScopedEnv path("PATH", script.parent_path().string());
  hush_through_playerctl(true);
  EXPECT_FALSE(std::filesystem::exists(log));
}
