#include "core/spawn.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "core/text.hpp"

using namespace tamlix::core;

namespace {

TEST(ProcessStat, ParsesTheParentAndTheStartFromAStatLine) {
  struct Case {
    const char* line;
    std::int64_t boot;
    long ticks;
    std::optional<ProcessStat> want;
  };
  // Fields from 3 on: state, parent, fields 5 to 21, then the start time (field 22).
  std::string tail;
  for (int field = 5; field <= 21; ++field) tail += " 0";
  tail += " 12345 rest of the line";
  const std::string plain = "4242 (bash) S 17" + tail;
  const std::string tricky = "4242 (a) b (c) S 17" + tail;  // a command name holding ") "
  const Case cases[] = {
      {plain.c_str(), 1'000, 100, ProcessStat{17, 1'000 + 123}},
      {tricky.c_str(), 1'000, 100, ProcessStat{17, 1'000 + 123}},
      {plain.c_str(), 0, 1'000, ProcessStat{17, 12}},
      {"4242 (bash) S 17 0 0", 1'000, 100, std::nullopt},  // cut short
      {"4242 bash S 17", 1'000, 100, std::nullopt},        // no command name
      {plain.c_str(), 1'000, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_process_stat(c.line, c.boot, c.ticks);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->parent, c.want->parent) << c.line;
    EXPECT_EQ(got->started_at, c.want->started_at) << c.line;
  }
}

TEST(ProcessStat, AChildKnowsItsParentAndStartedJustNow) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const auto stat = process_stat(static_cast<std::uint32_t>(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->parent, static_cast<std::uint32_t>(::getpid()));
  // The boot time is whole seconds, so the start may read up to a second early.
  EXPECT_GE(stat->started_at, before - 1);
  EXPECT_LE(stat->started_at, before + 5);
  // Reaped: the pid names nothing now.
  EXPECT_FALSE(process_stat(static_cast<std::uint32_t>(child)).has_value());
  EXPECT_FALSE(process_stat(0).has_value());
}

}  // namespace
