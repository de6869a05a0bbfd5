#pragma once
// A probe of the running system that answers from tables, and records what
// the judgement asked of it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::test {

using tamlix::guards::JudgeContext;
using tamlix::guards::LiveProbe;
using tamlix::guards::ProcessInfo;
using Pids = std::vector<std::uint32_t>;

// A process of the table: its id, its kernel name and its command line.
inline ProcessInfo process(std::uint32_t pid, std::string name, std::string command_line, uid_t uid = 1000) {
  ProcessInfo p;
  p.pid = pid;
  p.ppid = 1;
  p.pgid = pid;
  p.sid = pid;
  p.uid = uid;
  p.name = std::move(name);
  p.command_line = std::move(command_line);
  p.exe = p.command_line.substr(0, p.command_line.find(' '));
  return p;
}

struct ProbeTable {
  Pids copies;  // the running program's ids; empty when it is not running
  std::vector<ProcessInfo> processes;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> env;

  int copies_asked = 0;
  int processes_asked = 0;

  LiveProbe probe() {
    LiveProbe p;
    p.other_copies = [this] {
      ++copies_asked;
      return copies;
    };
    p.processes = [this] {
      ++processes_asked;
      return processes;
    };
    p.read_small_file = [this](const std::string& path) -> std::optional<std::string> {
      auto it = files.find(path);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
    p.env_var = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return p;
  }

  // A context for the owner "/home/o" working in "/work".
  JudgeContext context() {
    JudgeContext c;
    c.home = "/home/o";
    c.data_folder = "/home/o/.local/share/com.tamlix.app";
    c.cwd = "/work";
    c.probe = probe();
    tamlix::guards::start_limits(c);
    return c;
  }
};

// A verdict in a short form a table can hold: "" (none), "folder", "secret",
// "signal <pid>", "unnamed", "drive <verb>", "deep", "ask", or "other: ...".
inline std::string verdict_kind(const std::optional<std::string>& v, const JudgeContext* context = nullptr) {
  using namespace tamlix::guards;
  if (!v) return context && !context->asks.empty() ? "ask" : "";
  if (v->starts_with("Tamlix guard: that writes into his own Tamlix folder")) return "folder";
  if (v->starts_with("Tamlix keeps its own keys")) return "secret";
  if (*v == too_deep_refusal) return "deep";
  if (*v == unnamed_signal_refusal_text) return "unnamed";
  constexpr std::string_view signal = "Tamlix guard: that would signal his own running Tamlix (pid ";
  if (v->starts_with(signal)) {
    const std::string pid = v->substr(signal.size(), v->find(')') - signal.size());
    if (*v == signal_refusal(static_cast<std::uint32_t>(std::stoul(pid)))) return "signal " + pid;
  }
  constexpr std::string_view drive = "Tamlix guard: that would ";
  const auto end = v->find(" his own Tamlix. ");
  if (v->starts_with(drive) && end != std::string::npos) {
    const std::string verb = v->substr(drive.size(), end - drive.size());
    if (*v == drive_refusal(verb)) return "drive " + verb;
  }
  if (v->starts_with("Tamlix guard: this tool call gives its")) return "shape";
  return "other: " + *v;
}

inline std::string verdict_kind(const tamlix::guards::LiveVerdict& v) {
  using Kind = tamlix::guards::LiveVerdict::Kind;
  if (v.kind == Kind::ask) return "ask";
  if (v.kind == Kind::none) return "";
  return verdict_kind(std::optional<std::string>(v.reason));
}

}  // namespace tamlix::test
