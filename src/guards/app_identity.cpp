/*
 * Recognises the owner's running window copies of this program and gathers facts about other
 * processes from /proc and the environment. Process ids come from one listing that leaves out the
 * calling process; each is then judged by its executable's file name, its mode switches and its
 * test-copy name. A process can end between two reads, so a failed read leads to absent facts, a
 * fallback or a skipped entry and not to an error. The live probe wraps these functions and keeps
 * each process list after its first use.
 */
#include "guards/app_identity.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/focus_probe.hpp"
#include "guards/judge_context.hpp"
#include "guards/live_judge.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

// A /proc file whole (they report no size, so read to the end).
std::optional<std::string> read_proc(const fs::path& path) {
  auto fd = core::sys::open(path, {.flags = O_RDONLY});
  if (!fd) return std::nullopt;
  auto text = core::sys::read_all(*fd, 4 * small_file_limit, path);
  if (!text) return std::nullopt;
  return *text;
}

// A closing NUL adds no empty part at the end, while an empty argument between two others is kept,
// so the positions of the arguments stay right.
std::vector<std::string> nul_separated(std::string_view bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    parts.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Every process id /proc lists, lowest first, without this process.
std::vector<Pid> running_pids() {
  std::vector<Pid> pids;
  auto names = core::sys::list_dir("/proc");
  if (!names) return pids;
  const Pid self = static_cast<Pid>(::getpid());
  for (const std::string& name : *names) {
    auto pid = parse_pid(name);
    // Names such as "self" are not numbers and drop out here. parse_pid accepts a leading "+",
    // which a process folder does not have, so that form is turned away separately.
    if (pid && !name.starts_with('+') && *pid != self) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string_view> first_agent_marker() {
  for (const char* m : agent_markers)
    if (env_nonempty(m)) return std::string_view(m);
  return std::nullopt;
}

std::filesystem::path app_data_dir_path(const std::filesystem::path& home) {
  return core::data_folder_in(home, "com.tamlix.app");
}

bool is_app_binary_path(std::string_view path) {
  std::string p(path);
  // Backslashes are turned before the last name is cut off, so "C:/Apps/Tamlix.exe" gives
  // "tamlix.exe" with either kind of slash. The folders' names do not count.
  std::replace(p.begin(), p.end(), '\\', '/');
  p = core::lower_text(p);
  const std::string last = base_name(p);
  return last.size() >= 6 && last.starts_with("tamlix");
}

bool runs_windowless_mode(std::string_view command_line) {
  std::size_t start = command_line.find(' ');
  if (start == std::string_view::npos) return false;
  ++start;
  // In "tamlix --backstage" the first word tested is "--backstage". Two spaces in a row make an
  // empty word that uses up one of the three turns, and a switch further back is taken for
  // ordinary argument text.
  for (int n = 0; n < 3 && start <= command_line.size(); ++n) {
    std::size_t end = command_line.find(' ', start);
    if (end == std::string_view::npos) end = command_line.size();
    const std::string_view word = command_line.substr(start, end - start);
    if (std::find(windowless_mode_switches.begin(), windowless_mode_switches.end(), word) !=
        windowless_mode_switches.end())
      return true;
    if (end == command_line.size()) break;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> home_from_env() { return env_nonempty("HOME"); }

std::optional<Pid> parse_pid(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow on a long run of digits:
    // 4294967295 passes and 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<Pid>(value);
}

std::optional<ProcessFacts> process_facts(Pid pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  auto cmdline = read_proc(dir / "cmdline");
  if (!cmdline || cmdline->empty()) return std::nullopt;
  ProcessFacts facts;
  facts.pid = pid;
  const std::vector<std::string> args = nul_separated(*cmdline);
  if (args.empty()) return std::nullopt;
  facts.program = core::lossy_utf8(args.front());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) facts.command_line += ' ';
    facts.command_line += core::lossy_utf8(args[i]);
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink(dir / "exe", ec);
  if (!ec) {
    // A program replaced while it runs keeps running under its old path.
    std::string text = exe.string();
    // The kernel adds these ten characters to the link's target once the running file has been
    // removed from its folder.
    if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
    facts.exe = core::lossy_utf8(text);
  } else {
    facts.exe = facts.program;
  }
  // An environment that cannot be read leaves the instance unset, and the process is then judged
  // as one without a test-copy name. The 16 below is the length of "TAMLIX_INSTANCE=".
  if (auto environ = read_proc(dir / "environ"))
    for (const std::string& entry : nul_separated(*environ))
      if (entry.starts_with("TAMLIX_INSTANCE=")) facts.instance = entry.substr(16);
  return facts;
}

// An instance name exempts a process only when bundle_id_for accepts it; with a name it turns
// down, the copy still counts as the owner's.
bool is_owner_window_copy(const ProcessFacts& facts) {
  if (!is_app_binary_path(facts.exe)) return false;
  if (core::trim_text(facts.command_line).empty()) return false;
  if (runs_windowless_mode(facts.command_line)) return false;
  // A named test copy has its own data folder and may be stopped by anyone.
  return !(facts.instance && core::bundle_id_for(*facts.instance));
}

std::vector<Pid> other_app_copies() {
  std::vector<Pid> copies;
  for (Pid pid : running_pids()) {
    // Most processes are told apart by their executable alone.
    std::error_code ec;
    const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    // A link that cannot be read is no reason to skip the process: process_facts then falls back
    // on the first argument, and the full test decides.
    if (!ec && !is_app_binary_path(exe.string())) continue;
    if (auto facts = process_facts(pid); facts && is_owner_window_copy(*facts)) copies.push_back(pid);
  }
  return copies;
}

std::vector<ProcessInfo> running_processes() {
  std::vector<ProcessInfo> out;
  for (Pid pid : running_pids()) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    auto stat = read_proc(dir / "stat");
    if (!stat) continue;
    // "pid (name) state ppid pgrp session ...", the name may hold anything but
    // ends at the last ")".
    const auto open = stat->find('(');
    // For "12 (a) b) S 1 12 12" the first "(" and the last ")" give the name "a) b", and the
    // fields after it begin with "S".
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessInfo p;
    p.pid = pid;
    p.name = core::lossy_utf8(stat->substr(open + 1, close - open - 1));
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    while (!rest.empty()) {
      while (rest.starts_with(' ')) rest.remove_prefix(1);
      const auto sp = rest.find(' ');
      fields.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    // After the name: state(0) ppid(1) pgrp(2) session(3) ... starttime(19).
    if (fields.size() > 19) {
      p.ppid = parse_pid(fields[1]).value_or(0);
      p.pgid = parse_pid(fields[2]).value_or(0);
      p.sid = parse_pid(fields[3]).value_or(0);
      // The start time counts clock ticks since boot, so two processes that were given the same id
      // one after the other can be told apart.
      std::uint64_t start = 0;
      for (char ch : fields[19]) start = start * 10 + static_cast<std::uint64_t>(ch - '0');
      p.started = start;
    }
    if (auto st = core::sys::stat(dir, true)) p.uid = st->st_uid;
    // A process without a command line, such as a kernel thread, stays in the list with its name
    // and ids but gets no command line or executable.
    if (auto facts = process_facts(pid)) {
      p.command_line = facts->command_line;
      p.exe = facts->exe;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::string> env_var_text(const std::string& name) {
  // Unlike env_nonempty, this returns a variable that is set to an empty text as that empty text.
  const char* v = std::getenv(name.c_str());
  if (!v || !core::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

LiveProbe live_probe() {
  // The shared pointer lets copies of the probe use one cache. The optional inside tells "not read
  // yet" from a list that was read and came out empty, which would otherwise be gathered again at
  // each call.
  auto copies = std::make_shared<std::optional<std::vector<Pid>>>();
  LiveProbe probe;
  probe.other_copies = [copies] {
    if (!*copies) *copies = other_app_copies();
    return **copies;
  };
  auto table = std::make_shared<std::optional<std::vector<ProcessInfo>>>();
  // This list is filled at its own first call, apart from the copies above, so a process may
  // appear in one and be gone from the other.
  probe.processes = [table] {
    if (!*table) *table = running_processes();
    return **table;
  };
  probe.read_small_file = [](const std::string& path) { return read_small_file(fs::path(path)); };
  probe.env_var = env_var_text;
  return probe;
}

}  // namespace tamlix::guards
