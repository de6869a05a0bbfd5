#include "guards/live_guard.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/apply_patch.hpp"
#include "guards/command_words.hpp"
#include "guards/live_judge.hpp"
#include "core/hq_folders.hpp"
#include "guards/shell_split.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string_view folder_refusal =
    "Tamlix guard: that writes into his own Tamlix folder (com.tamlix.app): his settings, timers, runs and the rest "
    "are his app's alone (the owner, 2026-10-24). Reading it is fine, and so is copying a file out of it (cp <file> "
    "<your test folder>). Write to a test copy's own com.tamlix.<name> folder instead (TAMLIX_INSTANCE=<name>). "
    "(Only editing a file that mentions the folder? Use the Edit tool.)";

namespace {

bool has_string(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_string();
}

bool in_compare_form(const std::string& p, const std::string& a) {
  return p == a || (p.size() > a.size() && p.starts_with(a) && p[a.size()] == '/');
}

// The path with links resolved as far as it exists, the missing rest appended.
std::optional<fs::path> resolve_existing(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> names;
  while (true) {
    std::error_code ec;
    fs::path real = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = names.rbegin(); it != names.rend(); ++it) real /= *it;
      return real;
    }
    fs::path name = current.filename();
    if (name.empty()) return std::nullopt;
    names.push_back(name);
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return std::nullopt;
    current = parent;
  }
}

// Whether a file tool's target, as the agent wrote it, lands in the data
// folder: the home folder written out, a relative target taken from the
// call's working folder.
bool writes_inside(std::string_view target, const JudgeContext& at) {
  std::string expanded = expand_home_path(target, at.home);
  if (expanded.empty()) return false;
  if (expanded.front() != '/') expanded = (at.cwd / expanded).string();
  return inside_app_folder(expanded, at.data_folder);
}

// The files a patch adds, updates, deletes or moves.
Refusal judge_patch(std::string_view patch, const JudgeContext& at) {
  for (const std::string& path : apply_patch_paths(patch, std::nullopt))
    if (writes_inside(path, at)) return std::string(folder_refusal);
  return std::nullopt;
}

}  // namespace

std::string expand_home_path(std::string_view path, const std::string& home) {
  std::string p(core::trim_text(path));
  if (p == "~") p = home;
  else if (p.starts_with("~/")) p = home + p.substr(1);
  for (std::string_view var : {std::string_view("${HOME}"), std::string_view("$HOME")}) {
    for (auto at = p.find(var); at != std::string::npos; at = p.find(var, at + home.size()))
      p.replace(at, var.size(), home);
  }
  return p;
}

std::string path_compare_form(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  return core::lower_text(p);
}

bool inside_app_folder(const fs::path& path, const fs::path& data_folder) {
  if (in_compare_form(path_compare_form(path.string()), path_compare_form(data_folder.string()))) return true;
  auto resolved = resolve_existing(path);
  if (!resolved) return false;
  std::error_code ec;
  fs::path data = fs::canonical(data_folder, ec);
  if (ec) data = data_folder;
  return in_compare_form(path_compare_form(resolved->string()), path_compare_form(data.string()));
}

std::optional<std::string> live_guard_hook(const Json& call, const fs::path& home, LiveProbe probe) {
  const std::string& tool = core::json::text_of(call, "tool_name");
  const Json empty;
  const Json& input = call.is_object() && call.contains("tool_input") ? call["tool_input"] : empty;
  // Relative paths are the call's; without a working folder in the call, the
  // hook's own, where the agent started it.
  const std::string& cwd_text = core::json::text_of(call, "cwd");
  std::error_code ec;
  const fs::path cwd = cwd_text.starts_with('/') ? fs::path(cwd_text) : fs::current_path(ec);
  JudgeContext context;
  context.home = home.string();
  context.data_folder = app_data_dir_path(home);
  context.cwd = cwd;
  context.probe = std::move(probe);

  // A patch names its files inside its text: the apply_patch tool's input.
  for (const char* key : {"input", "patch"}) {
    const std::string& patch = core::json::text_of(input, key);
    if (holds_patch(patch))
      if (auto v = judge_patch(patch, context)) return v;
  }
  if (core::one_of(tool, {"Edit", "Write", "MultiEdit", "NotebookEdit"})) {
    const std::string& target = has_string(input, "file_path") ? core::json::text_of(input, "file_path")
                                                               : core::json::text_of(input, "notebook_path");
    if (writes_inside(target, context)) return std::string(folder_refusal);
    return std::nullopt;
  }
  if (core::one_of(tool, {"Bash", "shell", "PowerShell", "run_command", "exec_command"})) {
    const std::string& command = has_string(input, "command") ? core::json::text_of(input, "command")
                                                              : core::json::text_of(input, "CommandLine");
    Variables variables{{"HOME", context.home}};
    return judge_command_line(context, command, variables, 0);
  }
  return std::nullopt;
}

std::optional<std::string> live_guard_hook(const Json& call, const fs::path& home) {
  return live_guard_hook(call, home, live_probe());
}

std::optional<std::string> live_guard_entry(std::string_view input_text) {
  auto call = core::json::parse_text(input_text);
  if (!call) return std::nullopt;
  // Without HOME the account's home folder still says where his folder is: a
  // hook started with HOME cleared is judged all the same.
  auto home = core::owner_home_dir();
  if (!home) return std::nullopt;
  return live_guard_hook(*call, *home, live_probe());
}

std::optional<std::string> refuse_inside_agent(std::string_view action) {
  if (core::instance_name() != "com.tamlix.app") return std::nullopt;
  auto marker = first_agent_marker();
  if (!marker) return std::nullopt;
  return fmt::format(
      "Tamlix: refused to {} on his own Tamlix folder ({}) from inside an agent ({} is set). No agent opens, "
      "relaunches, drives or writes his app (the owner, 2026-10-24). {}",
      action, "com.tamlix.app", *marker, copy_hint);
}

}  // namespace tamlix::guards
