// The status heartbeat, through a real pipe.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "brains/adapter.hpp"

using namespace tamlix::brains;

namespace {

std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

TEST(StatusHeartbeat, WritesWorkingLinesUntilStopped) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  auto beat = start_status_heartbeat(std::chrono::milliseconds(40), pipe_fds[1]);
  ASSERT_TRUE(beat) << beat.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto stop_at = std::chrono::steady_clock::now();
  stop_status_heartbeat(**beat);
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::milliseconds(500));
  ::close(pipe_fds[1]);
  const std::string out = drain(pipe_fds[0]);
  ::close(pipe_fds[0]);
  const std::string line = R"({"type":"system","subtype":"status","status":"working"})" "\n";
  std::size_t count = 0;
  for (std::size_t at = 0; (at = out.find(line, at)) != std::string::npos; at += line.size()) ++count;
  EXPECT_GE(count, 2U);
  EXPECT_LE(count, 4U);
  EXPECT_EQ(out.size(), count * line.size());
}

TEST(StatusHeartbeat, AShortTurnGetsNoLine) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  auto beat = start_status_heartbeat(STATUS_HEARTBEAT_EVERY, pipe_fds[1]);
  ASSERT_TRUE(beat) << beat.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop_status_heartbeat(**beat);
  ::close(pipe_fds[1]);
  EXPECT_EQ(drain(pipe_fds[0]), "");
  ::close(pipe_fds[0]);
}
