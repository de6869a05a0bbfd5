// The status heartbeat, through a real pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "brains/adapter.hpp"
#include "support/test_support.hpp"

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
  const std::chrono::milliseconds every(40);
  const std::string line = R"({"type":"system","subtype":"status","status":"working"})" "\n";
  const auto started = std::chrono::steady_clock::now();
  auto beat = start_status_heartbeat(every, pipe_fds[1]);
  ASSERT_TRUE(beat) << beat.error();
  // Two lines come, then the stop.
  std::string out;
  for (pollfd ready{pipe_fds[0], POLLIN, 0}; out.size() < 2 * line.size() && ::poll(&ready, 1, 20'000) > 0;) {
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  const auto stop_at = std::chrono::steady_clock::now();
  stop_status_heartbeat(**beat);
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_LT(stopped - stop_at, std::chrono::milliseconds(500));
  ::close(pipe_fds[1]);
  out += drain(pipe_fds[0]);
  ::close(pipe_fds[0]);
  std::size_t count = 0;
  for (std::size_t at = 0; (at = out.find(line, at)) != std::string::npos; at += line.size()) ++count;
  EXPECT_GE(count, 2U);
  // Each line waited its 40 ms: no more of them than the run had room for.
  EXPECT_LE(count, static_cast<std::size_t>((stopped - started) / every));
  EXPECT_EQ(out.size(), count * line.size());
}

TEST(StatusHeartbeat, AShortTurnGetsNoLine) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  auto beat = start_status_heartbeat(STATUS_HEARTBEAT_EVERY, pipe_fds[1]);
  ASSERT_TRUE(beat) << beat.error();
  // The turn ends while the heartbeat waits for its first beat.
  EXPECT_TRUE(tamlix::test::eventually([] {
    const auto thread = tamlix::test::thread_named("brain-heartbeat");
    return thread && tamlix::test::system_call_of(*thread) == SYS_futex;
  }, std::chrono::seconds(20)));
  stop_status_heartbeat(**beat);
  ::close(pipe_fds[1]);
  EXPECT_EQ(drain(pipe_fds[0]), "");
  ::close(pipe_fds[0]);
}
