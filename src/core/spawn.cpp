/*
 * Starts child processes, reads process facts from /proc, and stops and reaps children.
 * spawn_session_child opens the three streams, then hands the child its own session, a reset
 * signal state and a working folder. process_stat and process_parents both feed their stat lines
 * to parse_process_stat. check_child, kill_child and stop_child_group share one SharedChild under
 * its mutex: whichever reaps the child sets reaped, and later calls then neither wait for that pid
 * nor signal it.
 */
#include "core/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"

extern char** environ;

namespace tamlix::core {
namespace fs = std::filesystem;

namespace {

// Owns a spawn's attribute and file-action objects.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  // Set only when the matching init succeeded, since destroying an object that was never
  // initialised is undefined.
  bool attr_ok = false;
  bool actions_ok = false;
  SpawnSetup() {
    attr_ok = posix_spawnattr_init(&attr) == 0;
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The result points into texts and ends with the null that exec expects. texts must outlive it and
// stay unchanged, as a resize or an edit can move the characters.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<EnvEdit>& edits) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  // Edits apply in order and each first removes every entry of its name, so the last edit of a
  // name wins and no duplicate remains. An edit without a value just removes the variable.
  for (const EnvEdit& edit : edits) {
    std::erase_if(env, [&](const std::string& e) { return env_entry_name(e) == edit.name; });
    if (edit.value) env.push_back(fmt::format("{}={}", edit.name, *edit.value));
  }
  return env;
}

// The first match wins. "HOME=" gives an empty string, while an entry with no "=" is passed over
// by the size test; substr would throw on it.
std::optional<std::string> env_value_in(const std::vector<std::string>& environment, std::string_view name) {
  for (const std::string& entry : environment)
    if (env_entry_name(entry) == name && entry.size() > name.size()) return entry.substr(name.size() + 1);
  return std::nullopt;
}

Result<pid_t> spawn_session_child(const SessionChild& child) {
  // Opened before the outputs, so a missing input fails without truncating an earlier run's
  // output.
  auto opened = sys::open(child.input, {.flags = O_RDONLY});
  if (!opened) return fail(fmt::format("{}: {}", child.input.string(), sys::system_reason(opened.error())));
  const sys::Fd in = std::move(*opened);
  const sys::Fd out = TAMLIX_TRY(
      sys::open(child.output, {.flags = O_WRONLY | O_CREAT | O_TRUNC, .mode = 0600, .missing_ok = false, .what = "create"}));
  // The same file for both shares one handle, so the two streams interleave
  // instead of overwriting each other.
  const sys::Fd err = child.errors == child.output
                          ? TAMLIX_TRY(sys::dup(out.get()))
                          : TAMLIX_TRY(sys::open(child.errors, {.flags = O_WRONLY | O_CREAT | O_TRUNC, .mode = 0600,
                                                                .missing_ok = false, .what = "create"}));

  SpawnSetup setup;
  if (!setup.attr_ok || !setup.actions_ok) return fail("could not prepare the child's start");
  // A session of its own makes it the leader of its own process group, which
  // is how a run is stopped later.
  if (int rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF);
      rc != 0)
    return fail(os_error_text(rc));
  // A blocked signal stays blocked across exec, and so does an ignored one stay ignored. The empty
  // mask and the full default set keep this process's signal handling out of the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  // File actions run in the child in the order they are added, before the exec. The streams are
  // already open by then, so their paths are not affected by the change of folder below.
  for (auto [fd, target] : {std::pair{in.get(), 0}, std::pair{out.get(), 1}, std::pair{err.get(), 2}})
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, fd, target); rc != 0) return fail(os_error_text(rc));
  if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, child.folder.c_str()); rc != 0)
    return fail(os_error_text(rc));

  // The texts are copied because exec takes writable char pointers and child is const. The
  // program's path serves as argv[0].
  std::vector<std::string> argv_texts;
  argv_texts.push_back(child.program.string());
  argv_texts.insert(argv_texts.end(), child.args.begin(), child.args.end());
  std::vector<std::string> env_texts = child.environment;
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = 0;
  // posix_spawn searches no PATH, and a relative program is looked up from child.folder, since the
  // change of folder comes first. The error is the return value, not errno. After a success the
  // caller has to wait for the pid.
  if (int rc = posix_spawn(&pid, child.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data()); rc != 0)
    return fail(os_error_text(rc));
  return pid;
}

std::optional<ProcessStat> parse_process_stat(std::string_view line, std::int64_t boot_time, long ticks_per_sec) {
  // The command name sits in parentheses and may itself hold ") ": the fields
  // start after the last one.
  const auto close = line.rfind(')');
  // The tick rate is a divisor below, so zero or less is refused here.
  if (close == std::string_view::npos || ticks_per_sec <= 0) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields 3 (state) onwards; the parent is field 4, the start time field 22.
  std::vector<std::string_view> fields;
  // Collects fields 3 to 22, so field n sits at index n - 3: the parent at 1, the start time at
  // 19. A shorter line is refused.
  while (fields.size() < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (fields.size() < 20) return std::nullopt;
  std::uint32_t parent = 0;
  std::uint64_t ticks = 0;
  // The whole field must be digits: "12x" stops early and "-1" does not parse as unsigned, and
  // both fail.
  const auto number = [](std::string_view text, auto& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  if (!number(fields[1], parent) || !number(fields[19], ticks)) return std::nullopt;
  // Ticks count from boot and are cut to whole seconds: boot time 1000 with 250 ticks at 100 per
  // second gives 1002.
  return ProcessStat{parent, boot_time + static_cast<std::int64_t>(ticks / static_cast<std::uint64_t>(ticks_per_sec))};
}

std::optional<ProcessStat> process_stat(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  auto line = read_file_head(fs::path("/proc") / std::to_string(pid) / "stat", 4096);
  if (!line) return std::nullopt;
  // Read each time: the boot time moves with the wall clock when it is set.
  auto table = read_file_head("/proc/stat", 1 << 20);
  if (!table) return std::nullopt;
  // The leading newline ties the match to the start of a line. The pattern is 7 characters long,
  // hence the + 7 below to reach the digits.
  const auto at = table->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  std::int64_t boot = 0;
  const char* from = table->data() + at + 7;
  const char* to = table->data() + table->size();
  // Only the error is tested, because more lines follow the number.
  if (auto [end, ec] = std::from_chars(from, to, boot); ec != std::errc()) return std::nullopt;
  return parse_process_stat(*line, boot, ::sysconf(_SC_CLK_TCK));
}

std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  // increment(ec) reports a failure instead of throwing; the loop then ends and what was gathered
  // so far is returned.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::uint32_t pid = 0;
    // Only names that are a number from end to end are processes; "self" and "meminfo" are
    // skipped.
    if (auto [at, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        err != std::errc() || at != name.data() + name.size() || pid == 0)
      continue;
    const auto line = read_file_head(it->path() / "stat", 4096);
    if (!line) continue;  // gone since the listing
    // Only the parent is used, so the boot time is 0 and the tick rate 1, just enough to pass the
    // divisor test.
    if (const auto stat = parse_process_stat(*line, 0, 1))
      parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(stat->parent);
  }
  return parents;
}

// Direct children only, in ascending pid order. Each call walks /proc anew, so a search for deeper
// descendants does better with one process_parents map.
std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& [pid, of] : process_parents())
    if (of == parent) out.push_back(pid);
  return out;
}

bool process_exists(std::uint32_t pid) {
  // A value above the limit would turn negative in the cast to pid_t.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return sys::process_there(static_cast<pid_t>(pid), true);
}

SpawnAttrs::SpawnAttrs(short flags) {
  posix_spawnattr_init(&attr_);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr_, &none);
  posix_spawnattr_setsigdefault(&attr_, &all);  // an ignored SIGPIPE here must not reach the child
  // The two signal sets above take effect only with these bits, so they are added to whatever the
  // caller asked for.
  posix_spawnattr_setflags(&attr_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // Group 0 means a new group named by the child's own pid, which is what a later kill by group
  // needs.
  if (flags & POSIX_SPAWN_SETPGROUP) posix_spawnattr_setpgroup(&attr_, 0);
}

SpawnAttrs::~SpawnAttrs() { posix_spawnattr_destroy(&attr_); }

std::vector<char*> c_string_list(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

ChildEnd check_child(SharedChild& child) {
  std::lock_guard lock(child.mutex);
  if (!child.reaped) {
    auto looked = sys::wait_nohang(child.pid);
    // The wait worked but brought no status: the child still runs, and nothing is recorded.
    if (looked && !*looked) return {};
    // From here on the stored status answers, since a reaped pid may be given to another process.
    child.reaped = true;
    child.status = looked ? **looked : -1;
  }
  // -1 stands for a wait that failed. An exit with 3 gives {true, 3}; an end by a signal gives
  // {true, nullopt}.
  if (child.status != -1 && WIFEXITED(child.status)) return {true, WEXITSTATUS(child.status)};
  return {true, std::nullopt};
}

void kill_child(SharedChild& child) {
  std::lock_guard lock(child.mutex);
  // For a group kill 0 means the caller's own group, and 1 negated means every process it may
  // signal.
  if (child.reaped || child.pid <= 1) return;
  (void)sys::kill_group(child.pid, SIGKILL);
  (void)sys::kill(child.pid, SIGKILL);
  child.reaped = true;
  child.status = sys::wait(child.pid).value_or(0);
}

// Asks with SIGTERM, looks every 10 ms until the grace is over, then kills. The mutex is held
// throughout, so a check_child on another thread can block for the whole grace.
void stop_child_group(SharedChild& child, std::chrono::milliseconds grace) {
  std::lock_guard lock(child.mutex);
  if (child.reaped || child.pid <= 1) return;
  (void)sys::kill_group(child.pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  auto looked = sys::wait_nohang(child.pid);
  // Ends when the wait fails, the child has ended or time is up. The SIGKILL to the group follows
  // in each case and reaches members that outlived the child.
  while (looked && !*looked && std::chrono::steady_clock::now() < until) {
    ::usleep(10'000);
    looked = sys::wait_nohang(child.pid);
  }
  (void)sys::kill_group(child.pid, SIGKILL);
  // Still running after the grace: the child is also killed by pid, and the wait may block because
  // SIGKILL cannot be ignored.
  if (looked && !*looked) {
    (void)sys::kill(child.pid, SIGKILL);
    auto status = sys::wait(child.pid);
    looked = status ? Result<std::optional<int>>(std::optional<int>(*status)) : fail(status.error());
  }
  child.reaped = true;
  // looked now holds either a status or an error, never an empty optional, so the double
  // dereference has a value.
  child.status = looked ? **looked : -1;
}

}  // namespace tamlix::core
