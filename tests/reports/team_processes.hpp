#pragma once
// Real processes for the team board tests: one that is running until the
// object goes, and the id of one that has ended.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "core/spawn.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {

// The pid of a child that has exited and been reaped.
inline std::uint32_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

struct Child {
  test::WaitingChild process{"/usr/bin/cat", {}, {}};
  std::uint32_t pid() const { return static_cast<std::uint32_t>(process.pid()); }
  // A seen stamp the process started by.
  std::string seen() const { return core::utc_stamp(core::process_stat(pid())->started_at + 1); }
};

}  // namespace tamlix::reports
