#include "guards/live_guard.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/command_words.hpp"
#include "guards/shell_split.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string_view folder_refusal =
    "Tamlix guard: that writes into his own Tamlix folder (com.tamlix.app): his settings, timers, runs and the rest "
    "are his app's alone (the owner, 2026-10-24). Reading it is fine, and so is copying a file out of it (cp <file> "
    "<your test folder>). Write to a test copy's own com.tamlix.<name> folder instead (TAMLIX_INSTANCE=<name>). "
    "(Only editing a file that mentions the folder? Use the Edit tool.)";

namespace {

const std::string& string_of(const Json& obj, const char* key) {
  static const std::string empty;
  if (!obj.is_object()) return empty;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (auto l : list)
    if (s == l) return true;
  return false;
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
  for (char& c : p)
    if (c == '\\') c = '/';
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

std::optional<std::string> judge_command_line(std::string_view text, const fs::path& home,
                                              const fs::path& data_folder, int depth) {
  if (depth >= 5) return std::nullopt;
  const SplitCommand split = split_shell_command(text);
  for (const std::string& sub : split.substitutions)
    if (auto v = judge_command_line(sub, home, data_folder, depth + 1)) return v;
  const std::string home_text = home.string();
  auto writes_inside = [&](const std::string& target) {
    const std::string expanded = expand_home_path(target, home_text);
    return !expanded.empty() && inside_app_folder(expanded, data_folder);
  };
  for (const ShellCommand& c : split.commands) {
    for (const std::string& target : c.out_targets)
      if (writes_inside(target)) return std::string(folder_refusal);
    // `tee` writes its file arguments; a shell's -c text is judged as a line.
    std::vector<std::string> words = c.words;
    std::map<std::string, std::string> env;
    while (!words.empty() && env_assignment(words.front())) words.erase(words.begin());
    strip_wrappers(words, env);
    if (words.empty()) continue;
    const std::string name = last_component(words.front());
    if (name == "tee") {
      for (std::size_t i = 1; i < words.size(); ++i)
        if (!words[i].starts_with('-') && writes_inside(words[i])) return std::string(folder_refusal);
    } else if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh"})) {
      for (std::size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i].starts_with('-') && !words[i].starts_with("--") && words[i].find('c') != std::string::npos)
          return judge_command_line(words[i + 1], home, data_folder, depth + 1);
      if (c.stdin_text)
        if (auto v = judge_command_line(*c.stdin_text, home, data_folder, depth + 1)) return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string> live_guard_hook(const Json& call, const fs::path& home) {
  const std::string& tool = string_of(call, "tool_name");
  const Json empty;
  const Json& input = call.is_object() && call.contains("tool_input") ? call["tool_input"] : empty;
  const fs::path data = app_data_dir_path(home);
  if (one_of(tool, {"Edit", "Write", "MultiEdit", "NotebookEdit"})) {
    std::string target = string_of(input, "file_path");
    if (target.empty() || !input.contains("file_path") || !input["file_path"].is_string())
      target = string_of(input, "notebook_path");
    const std::string expanded = expand_home_path(target, home.string());
    if (!expanded.empty() && inside_app_folder(expanded, data)) return std::string(folder_refusal);
    return std::nullopt;
  }
  if (one_of(tool, {"Bash", "shell", "PowerShell", "run_command", "exec_command"})) {
    std::string command = string_of(input, "command");
    if (!(input.is_object() && input.contains("command") && input["command"].is_string()))
      command = string_of(input, "CommandLine");
    return judge_command_line(command, home, data, 0);
  }
  return std::nullopt;
}

std::optional<std::string> live_guard_entry(std::string_view input_text) {
  auto call = core::json::parse_text(input_text);
  if (!call) return std::nullopt;
  auto home = home_from_env();
  if (!home) return std::nullopt;
  return live_guard_hook(*call, *home);
}

std::optional<std::string> refuse_inside_agent(std::string_view action) {
  if (core::instance_name() != "com.tamlix.app") return std::nullopt;
  auto marker = first_agent_marker();
  if (!marker) return std::nullopt;
  return fmt::format(
      "Tamlix: refused to {} on his own Tamlix folder ({}) from inside an agent ({} is set). No agent opens, "
      "relaunches, drives or writes his app (the owner, 2026-10-24). {} If he is locked out (the Dock says Tamlix "
      "\"is not open anymore\"): `tamlix {}` opens it, only in that state.",
      action, "com.tamlix.app", *marker,
      "Test on a copy instead: copy the bundle, run its binary under a new name with TAMLIX_INSTANCE=<name> (its own "
      "com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its own pid.",
      "--unstick-dock");
}

}  // namespace tamlix::guards
