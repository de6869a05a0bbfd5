#pragma once
// The words in front of the real program: sudo, env, nohup, timeout, nice,
// flock, script, su, watch, chroot, bwrap, strace and their kin, each with its
// own options, and what the wrapper itself writes, binds, attaches to or runs.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guards/program_families.hpp"

namespace tamlix::guards {

struct Unwrapped {
  std::size_t start = 0;                      // where the program is
  std::optional<Arg> command_text;            // shell text a wrapper runs (env -S, script -c, su -c, watch)
  std::optional<std::optional<std::filesystem::path>> chdir;  // a folder the wrapper runs the program in (none: unknown)
  std::vector<Arg> writes;                    // files the wrapper itself writes (a lock, a log, a typescript)
  std::vector<Arg> reads_at;                  // paths a wrapper binds or roots at
  std::vector<Arg> attach;                    // pids a tracer attaches to
  bool stop = false;                          // nothing runs (command -v, taskset -p ...)
  bool shell_on_stdin = false;                // a shell that reads the command's standard input
};

// The wrappers at the front of `args`, each by its row of the program table;
// an `env -S` string is split into words in place, and `env NAME=VALUE` goes
// into `own`.
Unwrapped unwrap(JudgeContext& context, Args& args, OwnAssignments& own, const ShellState& shell);

// One wrapper word being taken off: a rule moves `i` past what the wrapper
// takes, or ends the unwrapping (`out.stop`, `out.command_text`).
struct Unwrapping {
  JudgeContext& context;
  Args& args;
  OwnAssignments& own;
  const ShellState& shell;
  Unwrapped& out;
  std::size_t i = 0;                       // the wrapper word
  std::string name;                        // as written, without its folder
  const ProgramFamily* family = nullptr;   // its row
};

// The wrappers' own rules: renice PRIORITY PID...; ionice, chrt, taskset,
// cpulimit and prlimit (with -p they change a running process and run
// nothing); env with its assignments, -C and -S; flock LOCK [-c TEXT];
// script [-c TEXT] [FILE]; busybox and toybox APPLET; su, runuser and sg
// with -c TEXT; watch TEXT; unshare, nsenter, firejail, bwrap and their kin
// with what they bind.
void unwrap_renice(Unwrapping& w);
void unwrap_scheduler(Unwrapping& w);
void unwrap_env(Unwrapping& w);
void unwrap_flock(Unwrapping& w);
void unwrap_script(Unwrapping& w);
void unwrap_applet(Unwrapping& w);
void unwrap_su(Unwrapping& w);
void unwrap_watch(Unwrapping& w);
void unwrap_sandbox(Unwrapping& w);

}  // namespace tamlix::guards
