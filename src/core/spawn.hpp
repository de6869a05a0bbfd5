#pragma once
// Long-lived children that must outlive the call that starts them (a brain
// run): started in a session of their own, with files as their standard
// streams, a working folder and an explicit environment. Whoever starts one
// owns its pid and reaps it.
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <chrono>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamlix::core {

// One change to a child's environment: set the name, or remove it when the
// value is none. Applied in order.
struct EnvEdit {
  std::string name;
  std::optional<std::string> value;
};

// The name of an environment entry "NAME=value".
inline std::string_view env_entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the edits applied, as "NAME=value" texts.
// This process's own environment is not changed.

std::vector<std::string> child_environment(const std::vector<EnvEdit>& edits);

// The value a name ends up with after the edits, or none.
std::optional<std::string> env_value_in(const std::vector<std::string>& environment, std::string_view name);

struct SessionChild {
  std::filesystem::path program;  // an absolute path; no PATH lookup
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path folder;   // the working folder
  std::vector<std::string> environment;
  std::filesystem::path input;   // opened for reading
  std::filesystem::path output;  // created, emptied
  std::filesystem::path errors;  // created, emptied
};

// Starts the child as the leader of a new session (and so of its own
// process group) and answers its pid. Errors: "{input}: {reason}" when the
// input cannot be opened, "could not create {file}: {reason}" for an output,
// and the system's reason when the start itself fails. Nothing is started
// after an error.
Result<pid_t> spawn_session_child(const SessionChild& child);

// Whether a process with this pid exists, also one of another user (0 and
// pids past pid_t's range never do).
bool process_exists(std::uint32_t pid);

// What /proc/<pid>/stat tells of a live process: its parent and when it
// started (Unix seconds, whole, never later than the true start).
struct ProcessStat {
  std::uint32_t parent = 0;
  std::int64_t started_at = 0;
};

// None when the process is gone or its record cannot be read or parsed.
std::optional<ProcessStat> process_stat(std::uint32_t pid);

// The parent of every process now, read from each process's own record.
std::map<pid_t, pid_t> process_parents();

// The processes whose parent is `parent` now, from the same records (a
// thread's list of children can miss one while others are made).
std::vector<pid_t> child_processes(pid_t parent);

// The fields of a /proc/<pid>/stat line and the boot time of /proc/stat:
// none when the line does not parse.
std::optional<ProcessStat> parse_process_stat(std::string_view stat_line, std::int64_t boot_time, long ticks_per_sec);

// Attributes for posix_spawn: every signal at its default, none blocked, and
// the flags given (a process group, a session...).
class SpawnAttrs {
 public:
  explicit SpawnAttrs(short flags);
  ~SpawnAttrs();
  SpawnAttrs(const SpawnAttrs&) = delete;
  SpawnAttrs& operator=(const SpawnAttrs&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// The texts as a null-terminated list of pointers for posix_spawn and execve;
// the texts must outlive it.
std::vector<char*> c_string_list(std::vector<std::string>& texts);

// A child followed by more than one thread: whichever looks first after its
// end reaps it, and every later look sees the same end.
struct SharedChild {
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = false;
  int status = -1;  // the wait status once reaped; -1 when the wait itself failed
};
struct ChildEnd {
  bool ended = false;
  std::optional<int> code;  // none when a signal ended it or the wait failed
};
// Looks without waiting.
ChildEnd check_child(SharedChild& child);
// Kills the child, and the process group it leads with all it started, with
// SIGKILL and reaps it; nothing once it is reaped.
void kill_child(SharedChild& child);
// Asks the child's whole process group to end with SIGTERM, gives it `grace`,
// then kills the group and reaps the child; nothing once it is reaped.
void stop_child_group(SharedChild& child, std::chrono::milliseconds grace);

}  // namespace tamlix::core
