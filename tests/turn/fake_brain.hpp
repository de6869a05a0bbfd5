#pragma once
// A tiny stand-in brain for start tests: a shell script that records its
// arguments, standard input, environment, working folder and session into
// files of a folder, writes one line to each output, then exits.
#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tamlix::turn::test_brain {

inline std::filesystem::path write_fake_brain(const std::filesystem::path& folder,
                                              const std::filesystem::path& record) {
  const std::filesystem::path script = folder / "fake-brain";
  test::write_file(script,
                   "#!/bin/sh\n"
                   "rec='" + record.string() + "'\n"
                   "mkdir -p \"$rec\"\n"
                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$rec/args\"\n"
                   "cat > \"$rec/stdin\"\n"
                   "env -0 > \"$rec/env\"\n"
                   "pwd > \"$rec/cwd\"\n"
                   "echo $$ > \"$rec/pid\"\n"
                   "cut -d' ' -f6 /proc/$$/stat > \"$rec/sid\"\n"
                   "echo '{\"type\":\"system\"}'\n"
                   "echo 'fake brain warning' >&2\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

inline std::vector<std::string> nul_split(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return out;
}

// Waits for the child and answers its exit status (-1 when it did not exit).
inline int reap(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Waits for the child to end and answers its exit status (-1 when it did not
// exit) and the session it was in, read while it is still there to read.
struct Ended {
  long session = -1;
  int status = -1;
};
inline Ended reap_noting_session(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0) return {};
  const std::string stat = test::read_all("/proc/" + std::to_string(pid) + "/stat");
  long session = -1;
  if (const auto close = stat.rfind(')'); close != std::string::npos) {
    char state = 0;
    long parent = 0, group = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) session = -1;
  }
  return {session, reap(pid)};
}

inline std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace tamlix::turn::test_brain
