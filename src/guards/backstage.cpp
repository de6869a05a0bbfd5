/*
 * Gives programs a private X display, starts them there and watches that they stay on it.
 * prepare_stage lays out the refusing scripts and a runtime folder and starts Xvfb;
 * backstage_shell_env writes these into the environment map meant for spawn_on_stage, and
 * close_stage ends the server and removes the runtime folder. While the program runs, front_watch
 * polls its process tree and the front window until its stop flag is set. The pids in staged_child
 * and staged_server are shared with the signal handler, so a process holds one stage at a time.
 */
#include "guards/backstage.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "platform/x_desktop.hpp"

extern char** environ;

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

// The refusing stand-ins put first on a staged program's search path: the
// programs that open things on his desktop or drive it from outside any
// display (ydotool writes to the kernel's input device).
constexpr const char* refused_programs[] = {"open", "osascript", "cliclick", "xdg-open", "ydotool"};

// The script notes its own pid and the refused name in the file TAMLIX_BACKSTAGE_LOG names, if
// that is set, then explains itself on stderr and exits with 77.
std::string refusing_script(std::string_view name) {
  return fmt::format(
      "#!/bin/sh\n"
      "[ -n \"$TAMLIX_BACKSTAGE_LOG\" ] && echo \"$$ refused program {0}\" >> \"$TAMLIX_BACKSTAGE_LOG\"\n"
      "echo \"Tamlix backstage: {0} reaches his desktop; a test on the stage doesn't use it. Run the program itself "
      "under --backstage, or wait for him with --backstage --desktop.\" >&2\n"
      "exit 77\n",
      name);
}

// Keeps an unset variable (nullopt) apart from one that is set but empty.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  // Taken as unsigned char: a negative plain char would be sign-extended and flip the upper bits
  // of the hash too.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Everything the stage's folder holds, so that a build that changes any of
// it gets a folder of its own.
std::string stage_content() {
  std::string all;
  // The NUL marks where a name ends and its script begins, so that moving characters from one to
  // the other changes the hashed text.
  for (const char* name : refused_programs) all.append(name).append(1, '\0').append(refusing_script(name));
  return all;
}

// Makes the folder if needed and checks that it is a real folder of ours,
// open to nobody else: the fallback lives in the shared temporary folder.
Result<void> own_private_dir(const fs::path& dir) {
  auto because = [&](std::string_view what, const std::string& sentence) {
    return fail(fmt::format("could not {} {}: {}", what, dir.string(), core::sys::system_reason(sentence)));
  };
  if (auto made = core::sys::make_dir(dir, 0700); !made) return because("create", made.error());
  // O_NOFOLLOW refuses a link in the folder's place. The owner and mode are then read and changed
  // through this descriptor, so they belong to the folder that was opened even if the path is
  // swapped meanwhile.
  auto fd = core::sys::open(dir, {.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW});
  if (!fd) return because("open", fd.error());
  auto st = core::sys::fstat(*fd, dir);
  if (!st) return because("read", st.error());
  if (st->st_uid != ::geteuid()) return fail(fmt::format("{} belongs to someone else", dir.string()));
  // Any bit for group or others counts: 0755 & 077 is 055, so the folder is set to 0700; 0700 &
  // 077 is 0 and nothing is changed.
  if ((st->st_mode & 077) != 0)
    if (auto shut = core::sys::fchmod(*fd, 0700, dir); !shut) return because("make private", shut.error());
  return {};
}

// The pointers lead into the given strings, which must outlive the list and stay unchanged while
// it is used. The closing null is how exec finds the end.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns the two posix_spawn objects for one start. A caller that wants other streams adds its file
// actions to `actions` before it passes this to spawn.
struct SpawnAttr {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // The child starts as the leader of its own group with default signals
    // (this program ignores SIGPIPE).
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means the child's own pid becomes its group id, which is why forward_signal can
    // reach the whole group with the negated pid.
    posix_spawnattr_setpgroup(&attr, 0);
    // posix_spawn ignores the group and the signal set unless their flags are given.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
};

Result<pid_t> spawn(const std::vector<std::string>& argv_in, const EnvMap& env, SpawnAttr& sa) {
  if (argv_in.empty()) return fail("no program");
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> envs = environment_entries(env);
  auto args = c_strings(argv);
  auto envp = c_strings(envs);
  pid_t pid = -1;
  // Raw: the stage's children take their streams and signals from the caller's actions.
  const int rc = ::posix_spawnp(&pid, args[0], &sa.actions, &sa.attr, args.data(), envp.data());
  // posix_spawnp returns the error number itself and does not promise to set errno.
  if (rc != 0) return fail(core::os_error_text(rc));
  return pid;
}

// Read by forward_signal, which may interrupt this process at any point, hence atomics. 0 stands
// for no process.
std::atomic<pid_t> staged_child{0};
std::atomic<pid_t> staged_server{0};

// A signal handler: raw calls only, none that allocates.
void forward_signal(int sig) {
  const pid_t child = staged_child.load();
  // The negative pid addresses the child's whole group, so what the program started in that group
  // gets the signal too. For SIGTERM (15) this process then exits with 143.
  if (child > 0) ::kill(-child, sig);
  const pid_t server = staged_server.load();
  if (server > 0) ::kill(server, SIGTERM);
  ::_exit(128 + sig);
}

// Starts Xvfb on a free display; it tells its display number on a pipe.
Result<std::pair<pid_t, std::string>> start_display_server() {
  auto ends = TAMLIX_TRY(core::sys::reason_only(core::sys::pipe()));
  // Keep the write end off descriptor 3, where the server expects it.
  auto write_end = core::sys::dup(ends.write.get(), 10);
  // This process gives up both write ends, this one here and the duplicate after the spawn: with
  // one still open, the pipe would not read as ended when Xvfb dies early, and the loop would wait
  // out its deadline.
  ends.write = {};
  if (!write_end) return fail(std::string(core::sys::system_reason(write_end.error())));
  SpawnAttr sa;
  posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
  // The copy that dup2 makes on 3 has no close-on-exec flag, so it is still open once Xvfb runs.
  posix_spawn_file_actions_adddup2(&sa.actions, write_end->get(), 3);
  auto pid = spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
                   current_environment(), sa);
  *write_end = {};
  if (!pid) return fail(fmt::format("could not start Xvfb: {}", pid.error()));
  std::string number;
  // One deadline for the whole answer: ten seconds in all, not ten for each piece read.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The number can arrive in pieces; only the newline says that it is complete.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{ends.read.get(), POLLIN, 0};
    // A timeout or a failed poll goes back to the deadline check, which decides whether to try
    // again.
    if (core::sys::poll({&p, 1}, static_cast<int>(left.count())).value_or(0) <= 0) continue;
    char buf[32];
    const auto n = core::sys::read_some(ends.read, buf, sizeof buf, "Xvfb's display number");
    // Zero bytes mean the pipe has ended. What came before is still judged by the digit check
    // below.
    if (!n || *n == 0) break;
    number.append(buf, *n);
  }
  ends.read = {};
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // "99\n" has become "99" here and is returned as ":99". With anything but digits, or nothing,
  // the server is killed and also waited for, so that it does not stay as a zombie.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    (void)core::sys::kill(*pid, SIGKILL);
    (void)core::sys::wait(*pid);
    return fail("Xvfb did not say which display it opened");
  }
  return std::pair{*pid, ":" + number};
}

// ":0.0" and ":0" are one display.
std::string display_id(std::string d) {
  // Only a dot after the last colon starts a screen number: "host.lan:0.0" becomes "host.lan:0",
  // while the dot in "host.lan:0" belongs to the host and stays.
  const auto colon = d.rfind(':');
  const auto dot = d.rfind('.');
  if (colon != std::string::npos && dot != std::string::npos && dot > colon) d.resize(dot);
  return d;
}

std::optional<std::string> environ_value(const std::string& environ_text, std::string_view name) {
  std::size_t start = 0;
  while (start < environ_text.size()) {
    std::size_t end = environ_text.find('\0', start);
    // The last entry may have no NUL after it, as when the text was cut at a size limit; it then
    // runs to the end.
    if (end == std::string::npos) end = environ_text.size();
    std::string_view entry(environ_text.data() + start, end - start);
    // The "=" must follow the name directly, or a search for DISPLAY would also match DISPLAY_X=1.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

void say_on_stderr(const std::string& line) { (void)core::sys::write_fd(STDERR_FILENO, line); }

}  // namespace

EnvMap current_environment() {
  EnvMap env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // Split at the first "=", so "A=b=c" gives A the value "b=c". emplace keeps the first entry
    // when a name occurs twice.
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::vector<std::string> environment_entries(const EnvMap& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

fs::path backstage_caches_dir() {
  fs::path home;
  // An empty HOME counts as unset; the password database is asked next, and the temporary folder
  // is the last resort.
  if (auto h = env_value("HOME"); h && !h->empty()) home = *h;
  else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  else home = fs::temp_directory_path();
  auto xdg = env_value("XDG_CACHE_HOME");
  // A relative or empty XDG_CACHE_HOME is ignored, as the folder would otherwise depend on the
  // current directory.
  const fs::path cache = xdg && xdg->starts_with('/') ? fs::path(*xdg) : home / ".cache";
  return cache / "com.tamlix.backstage";
}

bool backstage_enabled() { return env_value("TAMLIX_BACKSTAGE") == "1"; }

bool on_private_display() {
  auto stage_display = env_value("TAMLIX_BACKSTAGE_DISPLAY");
  // backstage_shell_env sets both variables to the same display, so a DISPLAY changed since then
  // makes this false.
  return backstage_enabled() && stage_display && !stage_display->empty() && env_value("DISPLAY") == stage_display;
}

bool belongs_to_run(pid_t pid, pid_t ancestor, const std::map<pid_t, pid_t>& parents) {
  pid_t at = pid;
  // With parents 30→20 and 20→10, pid 30 reaches ancestor 10 on the third look. The limit also
  // ends the walk should the parent map hold a loop.
  for (int step = 0; step < 64; ++step) {
    if (at == ancestor) return true;
    const auto parent = parents.find(at);
    if (parent == parents.end() || parent->second < 2) return false;
    at = parent->second;
  }
  return false;
}

Result<fs::path> backstage_bin_dir(const fs::path& base) {
  std::error_code ec;
  // An error here is left to own_private_dir below, which cannot make `base` without its parent
  // and reports why.
  if (auto parent = base.parent_path(); !parent.empty()) fs::create_directories(parent, ec);
  TAMLIX_TRY(own_private_dir(base));
  // A changed script gives another hash and so another folder, which is why scripts already in
  // place need no comparison.
  const fs::path folder = base / fmt::format("{:016x}", fnv1a(stage_content()));
  TAMLIX_TRY(own_private_dir(folder));
  const fs::path bin = folder / "bin";
  TAMLIX_TRY(own_private_dir(bin));
  // A script already there stays: the folder's name vouches for its content.
  // Several runs may lay the folder out at once; each writes a temporary
  // sibling and renames it into place.
  for (const char* name : refused_programs)
    if (!core::exists_no_follow(bin / name)) TAMLIX_TRY(core::write_file_atomic(bin / name, refusing_script(name), 0755));
  return folder;
}

Result<fs::path> stage_bin() {
  auto folder = backstage_bin_dir(backstage_caches_dir());
  if (folder) return folder;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The user id in the name gives each user a folder of their own in the shared temporary folder,
  // where own_private_dir would refuse another user's.
  return backstage_bin_dir(temp / fmt::format("com.tamlix.backstage.{}", ::getuid()));
}

Result<Stage> prepare_stage() {
  Stage stage;
  stage.folder = TAMLIX_TRY(stage_bin());
  stage.bin = stage.folder / "bin";
  // The folder above is shared by runs of the same build; the process id keeps their runtime
  // folders apart.
  stage.runtime_dir = stage.folder / fmt::format("run-{}", ::getpid());
  // A folder left by an earlier process of this id is not reused.
  std::error_code ec;
  fs::remove_all(stage.runtime_dir, ec);
  TAMLIX_TRY(own_private_dir(stage.runtime_dir));
  auto server = start_display_server();
  if (!server) {
    // Only this run's part is undone; the folder with the scripts stays for other runs.
    fs::remove_all(stage.runtime_dir, ec);
    return fail(server.error());
  }
  stage.server = server->first;
  stage.display = server->second;
  staged_server.store(stage.server);
  return stage;
}

void close_stage(Stage& stage) {
  if (stage.server > 0) {
    // Cleared before the server is reaped: its pid may be given to another process afterwards,
    // which a late signal would then hit.
    staged_server.store(0);
    (void)core::sys::kill(stage.server, SIGTERM);
    (void)core::sys::wait(stage.server);
    // Makes a second call skip the server.
    stage.server = -1;
  }
  std::error_code ec;
  if (!stage.runtime_dir.empty()) fs::remove_all(stage.runtime_dir, ec);
}

void backstage_shell_env(EnvMap& env, const Stage& stage) {
  env["DISPLAY"] = stage.display;
  // A second copy, which on_private_display compares with DISPLAY.
  env["TAMLIX_BACKSTAGE_DISPLAY"] = stage.display;
  env["TAMLIX_BACKSTAGE"] = std::string("1");
  // Without the owner's Wayland socket, session bus and sound server (all in
  // his runtime folder), the program reaches only the private display.
  env["XDG_RUNTIME_DIR"] = stage.runtime_dir.string();
  env.erase("WAYLAND_DISPLAY");
  env.erase("DBUS_SESSION_BUS_ADDRESS");
  std::string path = stage.bin.string();
  // The refusing scripts come first, so "/usr/bin" becomes "<bin>:/usr/bin" and a lookup of
  // xdg-open finds the script before the real program.
  if (auto old = env.find("PATH"); old != env.end()) path.append(":").append(old->second);
  env["PATH"] = std::move(path);
}

Result<pid_t> spawn_in_group(const std::vector<std::string>& argv, const EnvMap& env) {
  SpawnAttr sa;
  return spawn(argv, env, sa);
}

Result<pid_t> spawn_on_stage(const std::vector<std::string>& argv, const EnvMap& env, pid_t display_server) {
  const pid_t pid = TAMLIX_TRY(spawn_in_group(argv, env));
  // Stored before the handlers are installed below, so that forward_signal has a child to pass the
  // signal to from its first call.
  staged_child.store(pid);
  if (display_server > 0) staged_server.store(display_server);
  struct sigaction sa {};
  sa.sa_handler = forward_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
  return pid;
}

WatchProbe live_watch_probe() {
  WatchProbe probe;
  probe.front_window = platform::front_window;
  probe.window_pid = platform::window_pid;
  probe.set_front_window = platform::set_front_window;
  probe.parents = core::process_parents;
  probe.display_environment = [](pid_t pid) -> std::optional<EnvMap> {
    // /proc shows the environment a process was started with, not what it has set for itself
    // since. A process that has ended or may not be read gives no answer.
    auto env = core::read_file_head(fs::path("/proc") / std::to_string(pid) / "environ", 1024 * 1024);
    if (!env) return std::nullopt;
    EnvMap out;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
      if (auto v = environ_value(*env, name)) out[name] = *v;
    return out;
  };
  probe.kill = [](pid_t pid) { (void)core::sys::kill(pid, SIGKILL); };
  probe.say = say_on_stderr;
  probe.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  return probe;
}

bool front_watch(pid_t child, const std::atomic<bool>& stop, const std::string& owner_display,
                 const std::string& owner_wayland, const WatchProbe& probe) {
  bool stopped = false;
  const std::string owner = owner_display.empty() ? "" : display_id(owner_display);
  // Without a front window to compare against, only the display check runs.
  std::optional<std::uint64_t> front = probe.front_window();
  // Decided once at the start: if there is no front window now, one that appears later does not
  // turn this check on.
  const bool watch_front = front.has_value();
  while (!stop.load()) {
    probe.pause();
    // Looked at again after the pause, so that a stop set meanwhile ends the watch without another
    // round of checks and kills.
    if (stop.load()) break;
    // One snapshot per round serves both the ancestry check and the walk down from the child.
    const auto parents = probe.parents();

    if (watch_front) {
      auto now = probe.front_window();
      if (now && *now != *front) {
        const auto pid = probe.window_pid(*now);
        if (pid && belongs_to_run(*pid, child, parents)) {
          probe.say(fmt::format("Tamlix backstage: pid {} of this run took his screen and was stopped. Leave DISPLAY "
                                "as the stage sets it, and open no display of his by name.\n",
                                *pid));
          probe.kill(*pid);
          probe.set_front_window(*front);
          stopped = true;
        }
        // Also set to a window that was just stopped. Say the front goes from 5 to the run's 9:
        // 9's process is killed, 5 is brought back and 9 is kept here; the next round sees 5,
        // finds it outside the run and keeps 5 again.
        front = now;
      }
    }

    // The child and every process below it, pointed at his display.
    std::vector<pid_t> run{child};
    // Goes by index because `run` grows during the loop: children are appended and later have
    // their own children looked up. A process listed as its own parent is not added again.
    for (std::size_t i = 0; i < run.size(); ++i)
      for (const auto& [pid, ppid] : parents)
        if (ppid == run[i] && pid != run[i]) run.push_back(pid);
    for (pid_t pid : run) {
      auto env = probe.display_environment(pid);
      // Nothing can be said of a process whose environment cannot be read; the next round asks
      // again.
      if (!env) continue;
      const auto display = env->find("DISPLAY");
      const auto wayland = env->find("WAYLAND_DISPLAY");
      // With ":0" as the owner's display, a process with ":0.0" or ":0.1" counts as reaching it.
      // An empty owner value turns its half of the test off, and the Wayland name must match
      // exactly.
      const bool reaches = (!owner.empty() && display != env->end() && display_id(display->second) == owner) ||
                           (!owner_wayland.empty() && wayland != env->end() && wayland->second == owner_wayland);
      if (!reaches) continue;
      probe.say(fmt::format(
          "Tamlix backstage: pid {} of this run was pointed at his own screen and was stopped. Leave DISPLAY and "
          "WAYLAND_DISPLAY as the stage sets them.\n",
          pid));
      probe.kill(pid);
      stopped = true;
    }
  }
  return stopped;
}

int wait_status_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137, the way shells report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace tamlix::guards
