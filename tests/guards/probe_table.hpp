#pragma once
// A probe of the running system that answers from tables, and records what
// the judgement asked of it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "guards/live_judge.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::test {

using tamlix::guards::JudgeContext;
using tamlix::guards::LiveProbe;
using Pids = std::vector<std::uint32_t>;

struct ProbeTable {
  Pids copies;  // the running program's ids; empty when it is not running
  // pgrep's answers by argument list; a list not in the table matches nothing.
  std::map<std::vector<std::string>, std::optional<Pids>> pgrep;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> env;
  // Script texts and what they print; a script not in the table fails.
  std::map<std::string, std::string> shell;

  int copies_asked = 0;
  std::vector<std::vector<std::string>> pgrep_asked;
  std::vector<std::string> shell_asked;

  LiveProbe probe() {
    LiveProbe p;
    p.other_copies = [this] {
      ++copies_asked;
      return copies;
    };
    p.pgrep = [this](const std::vector<std::string>& args) -> std::optional<Pids> {
      pgrep_asked.push_back(args);
      auto it = pgrep.find(args);
      return it == pgrep.end() ? std::optional<Pids>(Pids{}) : it->second;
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
    p.run_shell = [this](const std::string& script) -> std::optional<std::string> {
      shell_asked.push_back(script);
      auto it = shell.find(script);
      if (it == shell.end()) return std::nullopt;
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
    return c;
  }
};

// A verdict in a short form a table can hold: "" (none), "folder",
// "signal <pid>", "unnamed", or "drive <verb>".
inline std::string verdict_kind(const std::optional<std::string>& v) {
  using namespace tamlix::guards;
  if (!v) return "";
  if (v->starts_with("Tamlix guard: that writes into his own Tamlix folder")) return "folder";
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
  return "other: " + *v;
}

}  // namespace tamlix::test
