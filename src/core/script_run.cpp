#include "core/script_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/threads.hpp"

extern char** environ;

namespace tamlix::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = std::chrono::milliseconds(10);
// Output still in the pipes when a child exits right at its limit is read for
// this long; never more, so a background process holding the pipes cannot keep
// the caller.
constexpr auto kLastReadGrace = std::chrono::milliseconds(100);
constexpr std::uint64_t kLongestLimit = 10ull * 365 * 24 * 3600;

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  auto has = [&env](std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return name_of(e) == name; });
  };
  if (command.inherit_env && environ) {
    for (char** p = environ; *p; ++p) {
      std::string_view entry(*p);
      std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos || eq == 0) continue;  // not a NAME=value pair
      std::string_view name = entry.substr(0, eq);
      if (has(name)) continue;  // the first one wins, as for getenv
      if (std::find(command.env_unset.begin(), command.env_unset.end(), name) != command.env_unset.end()) continue;
      env.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : command.env_set) {
    if (name.empty() || name.find('=') != std::string::npos) continue;
    std::erase_if(env, [&](const std::string& e) { return name_of(e) == name; });
    env.push_back(name + "=" + value);
  }
  return env;
}

// The file to start: the program itself when it names a path, else the first
// executable file of that name in an absolute entry of the child's PATH.
std::optional<std::string> resolve_program(const std::string& program, const std::vector<std::string>& env) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  std::string_view path_var = "/usr/bin:/bin";
  for (const auto& e : env)
    if (name_of(e) == "PATH") path_var = std::string_view(e).substr(5);
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path_var.find(':', start);
    std::string_view entry = path_var.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (entry.starts_with('/')) {
      std::string candidate = fmt::format("{}/{}", entry, program);
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

// A pipe whose ends sit above the standard descriptors and close on exec.
bool make_pipe(std::array<int, 2>& fds) {
  int raw[2];
  if (::pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int k = 0; k < 2; ++k) {
    if (raw[k] > 2) {
      fds[k] = raw[k];
      continue;
    }
    fds[k] = ::fcntl(raw[k], F_DUPFD_CLOEXEC, 3);
    ::close(raw[k]);
  }
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    errno = EMFILE;
    return false;
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the two readers share with the runner.
struct Capture {
  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::string, 2> bytes;
  std::array<bool, 2> done{false, false};
  std::array<bool, 2> failed{false, false};
  std::atomic<bool> stop{false};
};

// Reads one pipe until its end, a read error or the runner's stop, then closes it.
void drain_pipe(int fd, std::size_t which, Capture& cap) {
  char buf[16384];
  bool failed = false;
  while (!cap.stop.load()) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kPollEvery.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard lock(cap.mutex);
      cap.bytes[which].append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR || errno == EAGAIN) continue;
    failed = true;
    break;
  }
  ::close(fd);
  {
    std::lock_guard lock(cap.mutex);
    cap.done[which] = true;
    cap.failed[which] = failed;
  }
  cap.changed.notify_all();
}

void kill_and_reap(pid_t pid) {
  ::killpg(pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Starts the child with standard input on /dev/null, both outputs on the
// pipes, a process group of its own and default signal handling.
Result<pid_t> spawn_child(const Command& command, std::string_view label, int out_w, int err_w) {
  std::vector<std::string> env = child_environment(command);
  auto file = resolve_program(command.program, env);
  if (!file) return fail(fmt::format("could not run {}: {}", label, os_error_text(ENOENT)));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w, STDERR_FILENO);
  if (!command.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);  // an ignored SIGPIPE here must not reach the child

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(fmt::format("could not run {}: {}", label, os_error_text(rc)));
  return pid;
}

}  // namespace

Result<ScriptBytes> run_command_bytes(const Command& command, std::string_view label, std::uint64_t limit_secs) {
  std::array<int, 2> out{-1, -1}, err{-1, -1};
  if (!make_pipe(out) || !make_pipe(err)) {
    int e = errno;
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    return fail(fmt::format("could not run {}: {}", label, os_error_text(e)));
  }
  auto pid = spawn_child(command, label, out[1], err[1]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (!pid) {
    close_fd(out[0]);
    close_fd(err[0]);
    return fail(pid.error());
  }

  auto cap = std::make_shared<Capture>();
  std::array<std::optional<std::thread>, 2> readers;
  std::array<int, 2> read_fds{out[0], err[0]};
  for (std::size_t k = 0; k < 2; ++k) {
    int fd = read_fds[k];
    auto t = start_thread(k == 0 ? "script-stdout" : "script-stderr", [fd, k, cap] { drain_pipe(fd, k, *cap); });
    if (!t) {
      for (std::size_t j = k; j < 2; ++j) ::close(read_fds[j]);
      cap->stop = true;
      for (auto& r : readers)
        if (r) r->join();
      kill_and_reap(*pid);
      return fail(fmt::format("could not run {}: {}", label, t.error()));
    }
    readers[k] = std::move(*t);
  }
  auto finish_readers = [&] {
    cap->stop = true;
    for (auto& r : readers)
      if (r) r->join();
  };

  const auto deadline = Clock::now() + std::chrono::seconds(std::min(limit_secs, kLongestLimit));
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(*pid, &status, WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      finish_readers();
      return fail(fmt::format("could not wait on {}: {}", label, os_error_text(e)));
    }
    if (r == *pid) {
      {
        std::unique_lock lock(cap->mutex);
        cap->changed.wait_until(lock, std::max(deadline, Clock::now() + kLastReadGrace),
                                [&] { return cap->done[0] && cap->done[1]; });
      }
      finish_readers();
      ScriptBytes result;
      result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
      if (!cap->failed[0]) result.out = std::move(cap->bytes[0]);
      if (!cap->failed[1]) result.err = std::move(cap->bytes[1]);
      return result;
    }
    if (Clock::now() >= deadline) {
      kill_and_reap(*pid);
      debug_line(fmt::format("{} didn't answer in {} s; stopped it", label, limit_secs));
      finish_readers();
      return fail(fmt::format(
          "{} didn't answer in {} s (a file it reads may be in iCloud and not on this computer yet)", label,
          limit_secs));
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

Result<ScriptOutput> run_script_with_timeout(const Command& command, std::string_view label,
                                             std::uint64_t limit_secs) {
  auto run = run_command_bytes(command, label, limit_secs);
  if (!run) return fail(run.error());
  return ScriptOutput{lossy_utf8(run->out), run->success, lossy_utf8(run->err), run->exit_code};
}

std::string bash_path_in(const std::filesystem::path& preferred, std::optional<std::string_view> path_var) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(preferred, ec)) return preferred.string();
  if (path_var) {
    std::string_view rest = *path_var;
    for (;;) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (entry.starts_with('/')) {
        auto candidate = std::filesystem::path(entry) / "bash";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const std::string message = "no bash at /bin/bash or on PATH";
  debug_line(fmt::format("runtime: {}", message));
  return fmt::format("/nonexistent/no-usable-bash ({})", message);
}

std::string bash_path() {
  const char* path = std::getenv("PATH");
  return bash_path_in("/bin/bash", path ? std::optional<std::string_view>(path) : std::nullopt);
}

}  // namespace tamlix::core
