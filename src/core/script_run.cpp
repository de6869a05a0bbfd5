#include "core/script_run.hpp"

#include "core/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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
#include <utility>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/brain_path.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/spawn.hpp"
#include "core/threads.hpp"

extern char** environ;

namespace tamlix::core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = std::chrono::milliseconds(10);
// After the child exits, its readers get this long to reach the end of the
// pipes; a background process that still holds them cannot keep the caller
// longer. What is already in the pipes is read in any case.
constexpr auto kLastReadGrace = std::chrono::milliseconds(100);
// Reads of that last look at a pipe, so a background process that keeps
// writing cannot hold a reader either.
constexpr int kLastReads = 64;
constexpr std::uint64_t kLongestLimit = 10ull * 365 * 24 * 3600;  // seconds
constexpr std::array<std::string_view, 2> kStreamNames = {"standard output", "standard error"};
// How long children still running when the program quits get to end on
// SIGTERM before they are killed.
constexpr auto kQuitGrace = std::chrono::milliseconds(1500);

// ---- Children that end with the program ----

// The runner's children still running, each with whether it leads a process
// group of its own. A child leaves the list before it is reaped, so a pid on
// the list always names that child and never a later process of that number.
struct Running {
  std::mutex lock;
  std::vector<std::pair<pid_t, bool>> children;
  bool quit_hooked = false;
};

Running& running() {
  static Running* r = new Running;  // outlives the static destructors of a quitting program
  return *r;
}

void signal_child(pid_t pid, bool group, int sig) {
  (void)(group ? sys::kill_group(pid, sig) : sys::kill(pid, sig));
}

// On the way out: nobody reads these children's answers any more, and their
// time limits die with the program, so they end with it: SIGTERM to each
// group, then SIGKILL to what has not been reaped after a moment.
void end_running_children() {
  Running& r = running();
  {
    std::lock_guard lock(r.lock);
    if (r.children.empty()) return;
    debug_linef("quitting: ending {} child program(s) still running", r.children.size());
    for (auto [pid, group] : r.children) signal_child(pid, group, SIGTERM);
  }
  const auto deadline = Clock::now() + kQuitGrace;
  for (;;) {
    {
      std::lock_guard lock(r.lock);
      if (r.children.empty()) return;
      if (Clock::now() >= deadline) {
        for (auto [pid, group] : r.children) signal_child(pid, group, SIGKILL);
        return;
      }
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

void track_child(pid_t pid, bool group) {
  Running& r = running();
  bool hook = false;
  {
    std::lock_guard lock(r.lock);
    r.children.emplace_back(pid, group);
    hook = !std::exchange(r.quit_hooked, true);
  }
  if (hook) on_quit("child programs", end_running_children);
  // Started while the program ends (or tracked only after the quit had
  // already ended the others): it ends too, and the log says so.
  if (quitting()) {
    debug_linef("quitting: ending {} child program(s) still running", 1);
    signal_child(pid, group, SIGTERM);
  }
}

void untrack_child(pid_t pid) {
  Running& r = running();
  std::lock_guard lock(r.lock);
  std::erase_if(r.children, [&](const auto& c) { return c.first == pid; });
}

std::vector<std::string> child_environment(const Command& command) {
  std::vector<std::string> env;
  auto has = [&env](std::string_view name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return env_entry_name(e) == name; });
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
    std::erase_if(env, [&](const std::string& e) { return env_entry_name(e) == name; });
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
    if (env_entry_name(e) == "PATH") path_var = std::string_view(e).substr(5);
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path_var.find(':', start);
    std::string_view entry = path_var.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (entry.starts_with('/')) {
      std::string candidate = fmt::format("{}/{}", entry, program);
      if (is_runnable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

// curl reads ~/.curlrc and the configuration under CURL_HOME and
// XDG_CONFIG_HOME unless it is told not to, and an agent can write those
// files: every curl starts as curl_command makes it, "-q" first and both
// folders pointing where nothing can be.
bool curl_unguarded(const std::string& file, const Command& command, const std::vector<std::string>& env) {
  if (path_file_name(file) != "curl") return false;
  auto nowhere = [&](std::string_view name) {
    return std::find(env.begin(), env.end(), fmt::format("{}=/dev/null", name)) != env.end();
  };
  return command.args.empty() || command.args.front() != "-q" || !nowhere("CURL_HOME") || !nowhere("XDG_CONFIG_HOME");
}

// A pipe whose ends sit above the standard descriptors and close on exec.
Result<sys::Pipe> make_pipe() {
  sys::Pipe pipe = TAMLIX_TRY(sys::pipe());
  for (sys::Fd* end : {&pipe.read, &pipe.write})
    if (end->get() <= 2) *end = TAMLIX_TRY(sys::dup(end->get(), 3));
  return pipe;
}

// What the two readers share with the runner.
struct Capture {
  Capture(std::size_t cap, std::function<void(std::string_view)> on_output)
      : cap(cap), on_output(std::move(on_output)) {}
  const std::size_t cap;
  const std::function<void(std::string_view)> on_output;
  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::string, 2> bytes;
  std::array<bool, 2> done{false, false};
  std::array<bool, 2> failed{false, false};
  std::array<bool, 2> cut{false, false};
  std::atomic<bool> stop{false};
};

// Reads one pipe until its end, a read error or the runner's stop, then
// closes it. Bytes beyond the cap are read and dropped. Once stopped, it
// reads only what is already in the pipe.
void drain_pipe(sys::Fd& fd, std::size_t which, Capture& cap) {
  char buf[16384];
  bool failed = false;
  int last_reads = 0;
  for (;;) {
    const bool stopping = cap.stop.load();
    if (stopping && ++last_reads > kLastReads) break;
    pollfd p{fd.get(), POLLIN, 0};
    auto ready = sys::poll({&p, 1}, stopping ? 0 : static_cast<int>(kPollEvery.count()));
    if (!ready) {
      failed = true;
      break;
    }
    if (*ready == 0) {
      if (stopping) break;
      continue;
    }
    auto got = sys::read_some(fd, buf, sizeof buf, kStreamNames[which]);
    if (!got) {
      failed = true;
      break;
    }
    const std::size_t n = *got;
    if (n == 0) break;
    if (which == 0 && cap.on_output) {
      cap.on_output(std::string_view(buf, n));
      continue;
    }
    std::lock_guard lock(cap.mutex);
    std::string& kept = cap.bytes[which];
    std::size_t room = cap.cap - std::min(cap.cap, kept.size());
    kept.append(buf, std::min(room, n));
    if (n > room) cap.cut[which] = true;
  }
  fd = sys::Fd();
  {
    std::lock_guard lock(cap.mutex);
    cap.done[which] = true;
    cap.failed[which] = failed;
  }
  cap.changed.notify_all();
}

void kill_and_reap(pid_t pid) {
  (void)sys::kill_group(pid, SIGKILL);
  (void)sys::kill(pid, SIGKILL);
  untrack_child(pid);
  (void)sys::wait(pid);
}

// Writes the child's input through a non-blocking pipe end, then closes it.
// Stops at the runner's stop, so a child that leaves its input unread (or a
// background process that keeps it open) cannot hold the writer.
void feed_pipe(sys::Fd& fd, const std::string& input, Capture& cap) {
  // A reader that went away must end this write, not the whole program.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  (void)sys::set_nonblocking(fd.get());
  std::size_t done = 0;
  while (done < input.size() && !cap.stop.load()) {
    pollfd p{fd.get(), POLLOUT, 0};
    auto ready = sys::poll({&p, 1}, static_cast<int>(kPollEvery.count()));
    if (!ready) break;
    if (*ready == 0) continue;
    auto n = sys::write_some(fd.get(), std::string_view(input).substr(done), "standard input");
    if (!n) break;
    done += *n;
  }
  fd = sys::Fd();
  // A SIGPIPE raised by the last write stays pending on this thread and is
  // dropped with it.
}

// What the child of fork_child needs, laid out before it starts: it shares
// the starter's memory until its exec and must not allocate.
struct ChildStart {
  const char* file;
  char* const* argv;
  char* const* envp;
  int in_r, out_w, err_w;
  const char* dir;
  bool own_group;
  bool new_session;
  pid_t parent;
  int report_w;
  const char* terminal;
};

// The child's side, on a stack of its own in the starter's memory: raw calls
// only (another thread may have held a lock at the clone), and nothing the
// sanitizers would mark in that shared memory.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void start_failed(int report_w, int e) {
  (void)!::write(report_w, &e, sizeof e);
  ::_exit(127);
}

__attribute__((no_sanitize("address", "undefined"))) int start_child(void* arg) {
  const ChildStart& c = *static_cast<const ChildStart*>(arg);
  const auto failed = [report_w = c.report_w](int e) __attribute__((no_sanitize("address", "undefined"))) {
    start_failed(report_w, e);
  };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failed(errno);
  // The starter may have gone between the clone and the line above.
  if (::getppid() != c.parent) ::_exit(127);
  int in_r = c.in_r, out_w = c.out_w, err_w = c.err_w;
  if (c.terminal) {
    // A session leader without a terminal gains the first one it opens.
    if (::setsid() < 0) failed(errno);
    in_r = out_w = err_w = ::open(c.terminal, O_RDWR | O_CLOEXEC);
    if (in_r < 0) failed(errno);
  } else if (c.new_session) {
    if (::setsid() < 0) failed(errno);
  } else if (c.own_group && ::setpgid(0, 0) != 0) {
    failed(errno);
  }
  // /dev/null is opened close-on-exec: the program gets it on its standard
  // stream and not a second time as a descriptor of its own.
  const int in = in_r >= 0 ? in_r : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int err = err_w >= 0 ? err_w : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (in < 0 || err < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out_w, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0)
    failed(errno);
  // A copy onto itself keeps its close-on-exec (the starter's own stream was closed).
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
    if (::fcntl(stream, F_SETFD, 0) != 0) failed(errno);
  if (c.dir && ::chdir(c.dir) != 0) failed(errno);
  // The child has its own table of handlers (no CLONE_SIGHAND): the starter's stay.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(c.file, c.argv, c.envp);
  failed(errno);
  return 127;
}

// Starts a child that is killed when the thread that starts it ends, as it
// does when the program dies in a crash or by SIGKILL: a runner's thread
// waits for its child, so the child never outlives its waiter. posix_spawn
// cannot ask for that, so this clones as posix_spawn does, sharing memory
// until the exec (a fork would copy the whole program's page tables only to
// drop them at the exec). With a `terminal` the child leads a session of its
// own and opens that terminal on its three streams. An error is the system's
// reason alone.
Result<pid_t> fork_child(const std::string& file, char* const* argv, char* const* envp, int in_r, int out_w,
                         int err_w, const std::filesystem::path& folder, bool own_group, bool new_session,
                         const char* terminal = nullptr) {
  sys::Pipe report = TAMLIX_TRY(sys::reason_only(sys::pipe()));
  const ChildStart start{file.c_str(), argv, envp, in_r, out_w, err_w, folder.empty() ? nullptr : folder.c_str(),
                         own_group, new_session, ::getpid(), report.write.get(), terminal};
  constexpr std::size_t kStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return fail(os_error_text(errno));
  // No handler of this program may run in the child before its exec.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // CLONE_VFORK: this thread goes on once the child has run its exec or ended.
  const pid_t pid = ::clone(start_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                            const_cast<ChildStart*>(&start));
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::munmap(stack, kStack);
  report.write = sys::Fd();
  if (pid < 0) return fail(os_error_text(clone_errno));
  // The report pipe closes at the exec; anything read from it is why the start failed.
  int child_errno = 0;
  const auto got = sys::read_some(report.read, reinterpret_cast<char*>(&child_errno), sizeof child_errno, "the start report");
  if (got && *got == sizeof child_errno) {
    (void)sys::wait(pid);
    return fail(os_error_text(child_errno));
  }
  return pid;
}

// Starts the child with standard input on `in_r` (or /dev/null when it is
// -1), both outputs on the pipes, a process group of its own (unless
// `own_group` is false) and default signal handling; `die_with_caller`
// ends it when the calling thread ends, and a `terminal` puts it on that
// terminal (see fork_child). An error is the system's reason alone.
Result<pid_t> spawn_child(const Command& command, int in_r, int out_w, int err_w, bool own_group = true,
                          bool die_with_caller = false, const char* terminal = nullptr) {
  std::vector<std::string> env = child_environment(command);
  auto file = resolve_program(command.program, env);
  if (!file) return fail(os_error_text(ENOENT));
  if (curl_unguarded(*file, command, env)) return fail("curl is started only through curl_command, which keeps it from reading configuration files");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = c_string_list(env);
  if (command.errors_with_output) err_w = out_w;
  if (die_with_caller || terminal)
    return fork_child(*file, argv.data(), envp.data(), in_r, out_w, err_w, command.folder, own_group,
                      command.new_session, terminal);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_r >= 0) posix_spawn_file_actions_adddup2(&actions, in_r, STDIN_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w, STDOUT_FILENO);
  if (err_w >= 0) posix_spawn_file_actions_adddup2(&actions, err_w, STDERR_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!command.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());

  const SpawnAttrs attrs(command.new_session ? POSIX_SPAWN_SETSID : own_group ? POSIX_SPAWN_SETPGROUP : 0);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, file->c_str(), &actions, attrs.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

std::unexpected<RunFault> fault(RunFault::Kind kind, std::string reason) {
  return std::unexpected(RunFault{kind, std::move(reason)});
}

}  // namespace

Result<PipedChild> start_piped_child(const Command& command, bool own_group) {
  sys::Pipe in, out, err;
  auto made = [&]() -> Result<void> {
    in = TAMLIX_TRY(make_pipe());
    out = TAMLIX_TRY(make_pipe());
    if (!command.errors_to_null) err = TAMLIX_TRY(make_pipe());
    return {};
  }();
  if (!made) return fail(std::string(sys::system_reason(made.error())));
  const pid_t pid = TAMLIX_TRY(spawn_child(command, in.read.get(), out.write.get(), err.write.get(), own_group,
                                           command.dies_with_starter));
  return PipedChild{pid, in.write.release(), out.read.release(), err.read.release()};
}

Result<int> start_terminal_child(const Command& command, const std::string& terminal) {
  return spawn_child(command, -1, -1, -1, true, true, terminal.c_str());
}

void set_environment(Command& command, const std::vector<std::string>& environment) {
  command.inherit_env = false;
  command.env_unset.clear();
  command.env_set.clear();
  for (const std::string& entry : environment) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    command.env_set.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
}

std::expected<ScriptBytes, RunFault> run_command_for(const Command& command, std::string_view label,
                                                     std::chrono::milliseconds limit) {
  sys::Pipe in, out, err;
  auto made = [&]() -> Result<void> {
    if (command.input) in = TAMLIX_TRY(make_pipe());
    out = TAMLIX_TRY(make_pipe());
    err = TAMLIX_TRY(make_pipe());
    return {};
  }();
  if (!made) return fault(RunFault::Kind::start, std::string(sys::system_reason(made.error())));
  // This thread waits for the child to its end, so the child dies with it:
  // a crash of the program leaves no child behind, nor does a quit.
  auto pid = spawn_child(command, in.read.get(), out.write.get(), err.write.get(), command.own_group, true);
  in.read = sys::Fd();
  out.write = sys::Fd();
  err.write = sys::Fd();
  if (!pid) return fault(RunFault::Kind::start, pid.error());
  track_child(*pid, command.own_group);
  if (command.on_start) command.on_start(static_cast<int>(*pid));

  auto cap = std::make_shared<Capture>(command.output_cap, command.on_output);
  std::optional<std::thread> writer;
  if (command.input) {
    auto input = std::make_shared<std::string>(*command.input);
    auto end = std::make_shared<sys::Fd>(std::move(in.write));
    auto t = start_thread("script-stdin", [end, input, cap] { feed_pipe(*end, *input, *cap); });
    if (!t) {
      kill_and_reap(*pid);
      return fault(RunFault::Kind::start, t.error());
    }
    writer = std::move(*t);
  }
  std::array<std::optional<std::thread>, 2> readers;
  std::array<std::shared_ptr<sys::Fd>, 2> read_ends{std::make_shared<sys::Fd>(std::move(out.read)),
                                                   std::make_shared<sys::Fd>(std::move(err.read))};
  for (std::size_t k = 0; k < 2; ++k) {
    auto t = start_thread(k == 0 ? "script-stdout" : "script-stderr",
                          [end = read_ends[k], k, cap] { drain_pipe(*end, k, *cap); });
    if (!t) {
      for (std::size_t j = k; j < 2; ++j) *read_ends[j] = sys::Fd();
      cap->stop = true;
      for (auto& r : readers)
        if (r) r->join();
      if (writer) writer->join();
      kill_and_reap(*pid);
      return fault(RunFault::Kind::start, t.error());
    }
    readers[k] = std::move(*t);
  }
  auto finish_readers = [&] {
    cap->stop = true;
    for (auto& r : readers)
      if (r) r->join();
    if (writer) writer->join();
    for (std::size_t k = 0; k < 2; ++k)
      if (cap->cut[k])
        debug_line(fmt::format("{}: kept the first {} bytes of its {}; dropped the rest", label, cap->cap,
                               kStreamNames[k]));
  };

  const auto deadline = Clock::now() + std::min(limit, std::chrono::milliseconds(std::chrono::seconds(kLongestLimit)));
  // Woken by the child's end where the kernel can say it; else it looks every kPollEvery.
  auto watch = sys::pidfd_open(*pid);
  for (;;) {
    // Look without reaping: the exited child keeps its process group's id
    // taken until it is reaped, so the group can still be killed safely.
    auto ended = sys::has_ended(*pid);
    if (!ended) {
      finish_readers();
      return fault(RunFault::Kind::wait, std::string(sys::system_reason(ended.error())));
    }
    if (*ended) {
      if (command.kill_group_on_exit) (void)sys::kill_group(*pid, SIGKILL);
      untrack_child(*pid);
      // A wait that fails (the child reaped by someone else) reads as a clean end.
      const int status = sys::wait(*pid).value_or(0);
      {
        std::unique_lock lock(cap->mutex);
        cap->changed.wait_for(lock, kLastReadGrace, [&] { return cap->done[0] && cap->done[1]; });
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
      // The whole group: a script's own children must not outlive its limit.
      kill_and_reap(*pid);
      finish_readers();
      return fault(RunFault::Kind::limit, {});
    }
    if (watch) {
      pollfd p{watch->get(), POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      (void)sys::poll({&p, 1}, static_cast<int>(std::clamp<long long>(left, 1, 1000)));
    } else {
      std::this_thread::sleep_for(kPollEvery);
    }
  }
}

Result<ScriptBytes> run_command_bytes(const Command& command, std::string_view label, std::uint64_t limit_secs) {
  const auto limit = std::chrono::seconds(std::min(limit_secs, kLongestLimit));
  auto run = run_command_for(command, label, limit);
  if (run) return std::move(*run);
  switch (run.error().kind) {
    case RunFault::Kind::start:
      return fail(fmt::format("could not run {}: {}", label, run.error().reason));
    case RunFault::Kind::wait:
      return fail(fmt::format("could not wait on {}: {}", label, run.error().reason));
    case RunFault::Kind::limit:
      break;
  }
  debug_line(fmt::format("{} didn't answer in {} s; stopped it", label, limit_secs));
  return fail(fmt::format("{} didn't answer in {} s and was stopped", label, limit_secs));
}

ScriptOutput script_output_of(ScriptBytes run) {
  return ScriptOutput{lossy_utf8(run.out), run.success, lossy_utf8(run.err), run.exit_code};
}

Result<ScriptOutput> run_script_with_timeout(const Command& command, std::string_view label,
                                             std::uint64_t limit_secs) {
  return script_output_of(TAMLIX_TRY(run_command_bytes(command, label, limit_secs)));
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
