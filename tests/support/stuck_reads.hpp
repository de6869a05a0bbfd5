#pragma once
// Reading files that are not files: a named pipe nobody writes to blocks a
// plain open or read for ever. `answer_of` runs a read on a thread of its
// own; when it has not answered within the limit, the pipes are opened for
// writing and closed again, which releases it, and the test fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

namespace tamlix::test {

inline void make_fifo(const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; }

template <class F>
auto answer_of(F read, const std::vector<std::filesystem::path>& fifos,
               std::chrono::seconds limit = std::chrono::seconds(20)) -> decltype(read()) {
  auto answer = std::async(std::launch::async, std::move(read));
  if (answer.wait_for(limit) == std::future_status::timeout) {
    ADD_FAILURE() << "the read was still waiting on a named pipe after " << limit.count() << " s";
    while (answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout)
      for (const auto& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
  }
  return answer.get();
}

}  // namespace tamlix::test
