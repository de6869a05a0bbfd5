/*
 * Runs a GUI program off the owner's desktop on a private stage, or on his real display once his
 * hardware has been idle long enough. The command line is parsed into one of two runs, and both
 * start a child and turn its wait status into the exit code. Code 75 means the desktop was not
 * free or he came back, and 78 means the stage's watch thread acted. The stage entry is a second
 * way in: it re-executes this program through the same switch, and environment variables tell the
 * new process where it already stands.
 */
#include "shell/backstage_mode.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/threads.hpp"
#include "guards/app_identity.hpp"
#include "guards/backstage.hpp"
#include "core/text.hpp"
#include "platform/x_desktop.hpp"
#include "shell/modes.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view usage_text =
    "usage:\n"
    "  tamlix --backstage -- <program> [args]            run a GUI program off his desktop\n"
    "  tamlix --backstage --desktop [--idle <secs>] [--max-wait <secs>] -- <program> [args]\n"
    "                                                    wait until he is idle, then on the real desktop, one at a "
    "time; stopped when he is back (exit 75)\n"
    "  tamlix --backstage --idle                         seconds since his last key, click or move\n";

int usage() {
  say(usage_text);
  return 2;
}

// The whole text has to be digits after at most one plus sign: "+90" gives 90, while "", "+",
// "-5", "90s" and a number too large for 64 bits give none.
std::optional<std::uint64_t> read_seconds(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A wait that itself fails is reported as 1, which the caller cannot tell from a program that
// ended with 1.
int wait_child(pid_t pid) {
  const auto status = core::sys::wait(pid);
  return status ? guards::wait_status_code(*status) : 1;
}

// An unset variable reads as empty, since a std::string must not be built from a null pointer.
std::string owner_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The refusals of the run's log, each once, in order.
void report_refusals(const fs::path& log) {
  if (auto text = core::read_file_head(log, 16 * 1024 * 1024)) {
    // The set drops repeats and sorts, so the report is in alphabetical order, not in the order
    // the refusals happened.
    std::set<std::string> refused;
    for (std::string_view line : core::split_lines(*text)) {
      const auto space = line.find(' ');
      // The first word of a line is cut off before the test: "412 refused open" is kept as
      // "refused open". A line without a space is skipped.
      if (space == std::string_view::npos) continue;
      const std::string_view rest = line.substr(space + 1);
      if (rest.size() >= 7 && rest.starts_with("refused")) refused.emplace(rest);
    }
    if (!refused.empty()) {
      std::string joined;
      for (const auto& r : refused) {
        if (!joined.empty()) joined.append("; ");
        joined.append(r);
      }
      say(fmt::format("Tamlix backstage: this run tried, and was refused: {}\n", joined));
    }
  }
  std::error_code ec;
  fs::remove(log, ec);
}

// Gives 1 when there is no stage, 127 when the program could not start, 78 when the watch acted,
// and otherwise the program's own status.
int stage_run(const std::vector<std::string>& program) {
  auto stage = guards::prepare_stage();
  if (!stage) {
    say(fmt::format("Tamlix backstage: no stage folder: {}\n", stage.error()));
    return 1;
  }
  guards::EnvMap env = guards::current_environment();
  guards::backstage_shell_env(env, *stage);
  std::optional<fs::path> own_log;
  // A log already named in the environment belongs to whoever set it, so this run then neither
  // reports from it nor deletes it. Even an empty value counts as set.
  if (!std::getenv("TAMLIX_BACKSTAGE_LOG")) {
    own_log = stage->folder / fmt::format("refused-{}.log", ::getpid());
    // Owner-only from the start; a log left by an earlier process of this id goes.
    std::error_code ec;
    // The removal has to come first, because O_EXCL refuses to open a file that already exists.
    fs::remove(*own_log, ec);
    (void)core::sys::open(*own_log, {.flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, .mode = 0600});
    env["TAMLIX_BACKSTAGE_LOG"] = own_log->string();
  }
  auto child = guards::spawn_on_stage(program, env, stage->server);
  if (!child) {
    say(fmt::format("Tamlix backstage: could not start {}: {}\n", program.front(), child.error()));
    // The stage is already prepared here, so this early return must close it just as the normal
    // end does.
    guards::close_stage(*stage);
    return 127;
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> acted{false};
  const std::string display = owner_env("DISPLAY");
  const std::string wayland = owner_env("WAYLAND_DISPLAY");
  // The thread uses these locals by reference, so it must be joined before the function returns.
  // If it cannot be started, the program still runs, only unwatched.
  auto watcher = core::start_thread("backstage-watch", [&, pid = *child] {
    acted.store(guards::front_watch(pid, stop, display, wayland, guards::live_watch_probe()));
  });
  const int status = wait_child(*child);
  // Set only after the child has ended, to tell the watch to finish; the join then comes before
  // `acted` is read for the exit code.
  stop.store(true);
  if (watcher) watcher->join();
  if (own_log) report_refusals(*own_log);
  guards::close_stage(*stage);
  return acted.load() ? 78 : status;
}

int desktop_run(std::uint64_t idle_threshold, std::uint64_t max_wait, const std::vector<std::string>& program) {
  // Two minutes is the floor: `--idle 30` still waits for 120 s, while the default of 300 stays as
  // it is.
  const std::uint64_t threshold = std::max<std::uint64_t>(idle_threshold, 120);
  const fs::path folder = guards::backstage_caches_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path lease_path = folder / "desktop.lock";
  // The file is shared between runs and stays in place, hence no O_EXCL. The handle lives until
  // the function returns, so the lock also covers giving the front window back.
  const auto lease = core::sys::open(lease_path, {.flags = O_WRONLY | O_CREAT | O_NOFOLLOW, .mode = 0600});
  if (!lease) {
    say("Tamlix backstage: no lease file\n");
    return 1;
  }
  const auto start = Clock::now();
  bool held = false;
  bool first = true;
  while (true) {
    // Once taken, the lock is kept while waiting for him to go idle, so other desktop tests queue
    // behind this one. An error in locking counts as not held and is tried again a second later.
    if (!held) held = core::sys::try_lock(*lease, lease_path).value_or(false);
    // A display that cannot tell the idle time never counts as idle.
    const double idle = platform::seconds_since_input(platform::InputSource::hardware).value_or(0.0);
    if (held && idle >= static_cast<double>(threshold)) break;
    // Checked after the idle test, so `--max-wait 0` still gets one try. The limit covers waiting
    // for the lock and for idleness together.
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    if (static_cast<std::uint64_t>(waited) >= max_wait) {
      say(fmt::format("Tamlix backstage: he was not idle for {} s in {} s; nothing ran.\n", threshold, max_wait));
      return 75;
    }
    if (first) {
      say(fmt::format("Tamlix backstage: waiting until he has been idle {} s (now {} s){}.\n", threshold,
                      static_cast<std::uint64_t>(idle), held ? "" : ", behind another desktop test"));
      first = false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  guards::EnvMap env = guards::current_environment();
  // stage_entry returns at once when it sees this variable, so a copy of this program started here
  // stays on the desktop.
  env["TAMLIX_DESKTOP_LEASE"] = std::string("1");
  // On his real display: nothing of a stage it may have been called from.
  for (const char* name : {"TAMLIX_BACKSTAGE", "TAMLIX_BACKSTAGE_DISPLAY"}) env.erase(name);
  // Read before the program starts, since afterwards the front window could be the program's own.
  const auto front = platform::front_window();
  auto child = guards::spawn_on_stage(program, env, -1);
  if (!child) {
    say(fmt::format("Tamlix backstage: could not start {}: {}\n", program.front(), child.error()));
    return 127;
  }
  const auto started = Clock::now();
  int result = 1;
  while (true) {
    // Two layers: an empty outer value means the wait failed, an empty inner one that the child
    // still runs, and a filled inner one holds its status.
    const auto done = core::sys::wait_nohang(*child);
    if (!done) {
      result = 1;
      break;
    }
    if (*done) {
      result = guards::wait_status_code(**done);
      break;
    }
    const double running = std::chrono::duration<double>(Clock::now() - started).count();
    const auto idle = platform::seconds_since_input(platform::InputSource::hardware);
    // Without input since the start, the idle time is at least the running time. After 10 s, an
    // idle time of 130 goes on, but a key pressed at 9 s leaves idle at 1, and 10 > 1.25 stops the
    // run. An unreadable idle time stops it too.
    if (!idle || running > *idle + 0.25) {
      say(fmt::format("Tamlix backstage: he is back; stopping this desktop test (exit {}), try again later.\n", 75));
      (void)core::sys::kill_group(*child, SIGTERM);
      // The program's group gets 200 ms to end by itself before SIGKILL; the wait after that
      // collects the child so no zombie is left.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)core::sys::kill_group(*child, SIGKILL);
      (void)core::sys::wait(*child);
      result = 75;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (front) platform::set_front_window(*front);
  return result;
}

bool xvfb_available() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty PATH entries are skipped, though a shell would read them as the current folder.
    if (!dir.empty() && core::sys::access(fs::path(std::string(dir)) / "Xvfb", X_OK)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

int backstage_main(const std::vector<std::string>& args) {
  bool desktop = false;
  std::uint64_t idle = 300;
  std::uint64_t max_wait = 14400;
  std::optional<std::vector<std::string>> program;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything after the first `--` belongs to the program, even words that look like switches
      // of this one.
      program.emplace(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--idle") {
      // Without a number, `--idle` is a question: it prints the seconds and returns, even if a
      // program follows `--`. After `--desktop` the number is required.
      if (i + 1 == args.size() || args[i + 1] == "--") {
        if (desktop) return usage();
        auto seconds = platform::seconds_since_input(platform::InputSource::any);
        if (!seconds) {
          say("Tamlix backstage: no X display answers how long he has been idle.\n");
          return 1;
        }
        std::printf("%.1f\n", *seconds);
        return 0;
      }
      auto n = read_seconds(args[i + 1]);
      if (!n) return usage();
      idle = *n;
      ++i;
    } else if (a == "--desktop") {
      desktop = true;
    } else if (a == "--max-wait") {
      auto n = i + 1 < args.size() ? read_seconds(args[i + 1]) : std::nullopt;
      if (!n) return usage();
      max_wait = *n;
      ++i;
    } else {
      return usage();
    }
  }
  if (!program || program->empty()) return usage();
  return desktop ? desktop_run(idle, max_wait, *program) : stage_run(*program);
}

std::optional<int> stage_entry(const std::vector<std::string>& args) {
  if (auto lease = guards::env_nonempty("TAMLIX_DESKTOP_LEASE")) return std::nullopt;
  const char* instance = std::getenv("TAMLIX_INSTANCE");
  const bool agent_test_copy = guards::first_agent_marker() && instance && core::bundle_id_for(instance);
  if (!guards::backstage_enabled() && !agent_test_copy) return std::nullopt;
  // This also lets the re-executed process through, because its first argument is `--backstage`.
  if (!args.empty() && args[0].starts_with("--") && args[0] != "--route") return std::nullopt;
  if (guards::on_private_display()) return std::nullopt;

  const std::string pid = std::to_string(::getpid());
  // execve keeps the process id, so a match means this very process has already been through the
  // exec below. A value inherited from a parent holds another id and does not match.
  if (guards::env_nonempty("TAMLIX_BACKSTAGE_ENTERED") == pid) {
    say("Tamlix backstage: this run was sent onto the stage and is still not on it, so it does not start beside "
        "his desktop.\n");
    return 3;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When something the stage needs is missing, the run goes on here instead of failing.
  if (ec || exe.empty() || !xvfb_available() || !guards::stage_bin()) return std::nullopt;

  // A run with `--route x` becomes `<exe> --backstage -- <exe> --route x`, so the arguments reach
  // the inner copy unchanged.
  std::vector<std::string> argv{exe.string(), "--backstage", "--", exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  guards::EnvMap env = guards::current_environment();
  env["TAMLIX_BACKSTAGE_ENTERED"] = pid;
  std::vector<std::string> entries = guards::environment_entries(env);
  std::vector<char*> c_argv, c_env;
  // The pointers lead into `argv` and `entries`, so neither may change from here until execve,
  // which wants both arrays closed by a null.
  for (auto& a : argv) c_argv.push_back(a.data());
  c_argv.push_back(nullptr);
  for (auto& e : entries) c_env.push_back(e.data());
  c_env.push_back(nullptr);
  // Raw: this process becomes the stage's run, and nothing comes back to wrap.
  ::execve(exe.c_str(), c_argv.data(), c_env.data());
  // Reached only when execve failed. Returning a status instead of none keeps the program from
  // starting on his desktop after all.
  say(fmt::format("Tamlix backstage: could not re-execute onto the stage: {}\n", core::os_error_text(errno)));
  return 3;
}

}  // namespace tamlix::shell
