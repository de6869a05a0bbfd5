#pragma once
// Child programs with a time limit: the tool kit's bash scripts, git, build
// tools. Every child gets standard input from /dev/null (or the text it is
// given), its own process group, an explicit environment, and is killed with
// its group at the limit.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tamlix::core {

// How much of each output a run keeps unless the command says otherwise.
inline constexpr std::size_t kDefaultOutputCap = 16u * 1024 * 1024;

// A prepared child program; nothing runs until it is handed to a runner.
struct Command {
  // An absolute path, or a bare name looked up in the child's PATH (absolute
  // entries only).
  std::string program;
  std::vector<std::string> args;
  // The child's working folder; empty keeps this process's.
  std::filesystem::path folder;
  // The child's environment is a copy of this process's (unless `inherit_env`
  // is false: then it starts empty), without the names in `env_unset`, then
  // with `env_set` applied in order. This process's own environment never changes.
  bool inherit_env = true;
  std::vector<std::string> env_unset;
  std::vector<std::pair<std::string, std::string>> env_set;
  // Kill whatever is left in the child's process group once the child itself
  // exits (for programs that must leave nothing running behind them).
  bool kill_group_on_exit = false;
  // The child leads a process group of its own, so a time limit stops all it
  // started; false keeps it in this process's group, so whoever stops this
  // process's group stops the child too.
  bool own_group = true;
  // The child leads a session of its own, without a controlling terminal, so
  // nothing it starts (ssh asking for a pass phrase) can prompt on ours.
  bool new_session = false;
  // Bytes kept of each output; the rest is read and dropped, so a chatty child
  // never blocks on a full pipe.
  std::size_t output_cap = kDefaultOutputCap;
  // Told the child's pid as soon as it runs, on the runner's thread (a caller
  // that starts a long child on its own thread hands the pid back this way).
  std::function<void(int pid)> on_start = {};
  // Handed each piece of standard output as it arrives, on a reader thread,
  // instead of keeping it: for a child whose answer streams. The runner
  // returns only after the last call.
  std::function<void(std::string_view)> on_output = {};
  // Written whole to the child's standard input, which is then closed; none
  // leaves standard input on /dev/null. A child that stops reading early
  // loses the rest, which is no error.
  std::optional<std::string> input = std::nullopt;
  // start_piped_child only: standard error goes to /dev/null (its descriptor is -1).
  bool errors_to_null = false;
  // Standard error goes into standard output's pipe, so the two keep the
  // order they were written in (a log); nothing comes on standard error.
  bool errors_with_output = false;
  // start_piped_child only: the child is killed when the thread that starts
  // it ends, as it does in a crash of the program; for a starter that stays
  // with the child to its end. (The runners always do this.)
  bool dies_with_starter = false;
};

// What a child that ended by itself wrote, as text (invalid UTF-8 as U+FFFD).
struct ScriptOutput {
  std::string stdout;
  bool success = false;  // exited normally with status 0
  std::string stderr;
  std::optional<int> exit_code;  // none when a signal ended it
};

// The same, as the raw bytes the child wrote.
struct ScriptBytes {
  std::string out;
  bool success = false;
  std::string err;
  std::optional<int> exit_code;
};

// Runs the command and collects both outputs. A non-zero exit is no error.
// Errors: "could not run {label}: {reason}", "could not wait on {label}: {reason}",
// and at the limit (the child's whole group killed)
// "{label} didn't answer in {limit} s and was stopped".
// The run ends when the child exits: a background process that keeps the
// pipes open does not hold the caller beyond a short last read.
Result<ScriptOutput> run_script_with_timeout(const Command& command, std::string_view label,
                                             std::uint64_t limit_secs);
Result<ScriptBytes> run_command_bytes(const Command& command, std::string_view label, std::uint64_t limit_secs);

// Why a run gave no output: the child could not start, could not be waited
// on (with the system's reason), or outlived its limit (its whole process
// group was then killed and reaped).
struct RunFault {
  enum class Kind { start, wait, limit };
  Kind kind = Kind::start;
  std::string reason;
};

// The runner under both of the above, for callers that word the failures
// themselves and need a limit finer than seconds.
std::expected<ScriptBytes, RunFault> run_command_for(const Command& command, std::string_view label,
                                                     std::chrono::milliseconds limit);
// The bytes as text, invalid UTF-8 as U+FFFD.
ScriptOutput script_output_of(ScriptBytes run);

// A child that streams: started in this process's own process group (so a
// stop of the caller's group reaches it too) with all three standard streams
// on pipes, whose parent ends are handed over. The caller writes, reads,
// closes the three descriptors, and reaps the pid. An error is the system's
// reason alone ("No such file or directory" for a program not found).
// `own_group` starts it as the leader of a process group of its own instead,
// for a child that is stopped with everything it started.
struct PipedChild {
  int pid = -1;
  int input = -1;
  int output = -1;
  int errors = -1;
};
Result<PipedChild> start_piped_child(const Command& command, bool own_group = false);

// A child on a pseudo-terminal (see sys::open_terminal): the leader of a
// session of its own whose controlling terminal is `terminal`, opened by
// the child on all three standard streams. It is killed when the thread that
// starts it ends, as it does in a crash of the program, so that thread stays
// with it to its end; the caller reaps it. An error is the system's reason alone.
Result<int> start_terminal_child(const Command& command, const std::string& terminal);

// Makes the child's environment exactly these "NAME=value" entries.
void set_environment(Command& command, const std::vector<std::string>& environment);

// The bash that runs the tool kit's scripts: /bin/bash, else the first
// absolute PATH entry holding bash, else a path that cannot start and says why.
std::string bash_path();

// bash_path with the preferred path and PATH given.
std::string bash_path_in(const std::filesystem::path& preferred, std::optional<std::string_view> path_var);

}  // namespace tamlix::core
