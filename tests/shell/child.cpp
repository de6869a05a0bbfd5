/*
 * Starts a program through posix_spawn with its standard streams on pipes, feeds it the input and
 * gathers both outputs and the exit status. The three streams move at the same time, on two helper
 * threads and the calling one, so neither side stalls on a full pipe. The child is waited for
 * after both outputs reach end of file. clean_env builds an environment map for such runs.
 */
#include "shell/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_support.hpp"

namespace tamlix::test {

namespace {

// End of file and a read error both end the loop, keeping what arrived so far; the caller closes
// fd.
void read_all_fd(int fd, std::string& out) {
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

ChildResult run_program(const std::string& program, const std::vector<std::string>& args, const Env& env,
                        const std::string& input, const std::filesystem::path& cwd) {
  // A child that does not read its input must not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 survive the exec while the O_CLOEXEC originals close, so the child
  // holds no write end of its own input.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> c_argv, c_env;
  // These pointers reach into argv and envs, so both vectors must be complete first.
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : envs) c_env.push_back(e.data());
  c_env.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, c_argv.data(), c_env.data());
  // The parent then drops the child's ends; while it held a write end, read_all_fd would never see
  // end of file.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ChildResult result;
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  // Closing the pipe tells the child its input is over.
  std::thread writer([fd = in[1], &input] {
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::thread err_reader([fd = err[0], &result] { read_all_fd(fd, result.err); });
  read_all_fd(out[0], result.out);
  err_reader.join();
  writer.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ChildResult run_tamlix(const std::vector<std::string>& args, const Env& env, const std::string& input,
                       const std::filesystem::path& cwd) {
  return run_program(::tamlix::test::program_path(), args, env, input, cwd);
}

Env clean_env(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "run");
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  return {
      {"HOME", root.string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"ASAN_OPTIONS", "detect_leaks=0"},
      {"LANG", "C.UTF-8"},
  };
}

}  // namespace tamlix::test
