#pragma once
// The words in front of the real program: sudo, env, nohup, timeout, nice,
// flock, script, su, watch, chroot, bwrap, strace and their kin, each with its
// own options, and what the wrapper itself writes, binds, attaches to or runs.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "guards/judge_context.hpp"
#include "guards/judge_words.hpp"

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

// The wrappers at the front of `args`; an `env -S` string is split into
// words in place, and `env NAME=VALUE` goes into `own`.
Unwrapped unwrap(JudgeContext& context, Args& args, OwnAssignments& own, const ShellState& shell);

}  // namespace tamlix::guards
