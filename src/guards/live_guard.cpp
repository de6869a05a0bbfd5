#include "guards/live_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <system_error>

#include "core/agent_tools.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/apply_patch.hpp"
#include "guards/brain_deny.hpp"
#include "guards/command_words.hpp"
#include "guards/live_judge.hpp"
#include "guards/secret_guard.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

bool in_compare_form(const std::string& p, const std::string& a) {
  return p == a || (p.size() > a.size() && p.starts_with(a) && p[a.size()] == '/');
}

const Json& field(const Json& obj, const char* key) {
  static const Json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

// The word in single quotes for the shell.
std::string shell_quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// A shell tool's command: a text (`command`, `cmd`, `CommandLine`), or a
// list of words (Codex's shell tool). None when the call has a command in a
// form the guard does not read; the empty text when it has none at all.
std::optional<std::string> command_of(const Json& input, bool* present) {
  *present = false;
  for (const char* key : {"command", "cmd", "CommandLine", "commandLine", "script"}) {
    const Json& v = field(input, key);
    if (v.is_null()) continue;
    *present = true;
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array() && !v.empty()) {
      std::string line;
      for (const Json& w : v) {
        if (!w.is_string()) return std::nullopt;
        if (!line.empty()) line += ' ';
        line += shell_quoted(w.get_ref<const std::string&>());
      }
      return line;
    }
    return std::nullopt;
  }
  return std::string();
}

bool is_file_tool(const std::string& tool) {
  return core::writes_file(tool);
}

bool is_shell_tool(const std::string& tool) {
  return core::one_of(tool, {"Bash", "shell", "PowerShell", "run_command", "exec_command", "local_shell",
                             "container.exec", "run_shell_command", "execute_command"});
}

// A tool the guard does not know that writes a file all the same: a file
// path with something to write.
// Keys a tool may give a file or folder by.
bool path_key(std::string_view key) {
  const std::string k = core::ascii_lower(key);
  return k.ends_with("path") || k.ends_with("file") || k.ends_with("_dir") || k.ends_with("folder") ||
         k.ends_with("directory") || k.ends_with("paths") || k.ends_with("files") ||
         core::one_of(k, {"target", "destination", "dest", "output", "dir", "filename", "to", "from", "source",
                          "src", "cwd", "workdir", "location"});
}

bool writes_like_a_file_tool(const Json& input) {
  if (!input.is_object()) return false;
  bool target = false, content = false;
  for (auto it = input.begin(); it != input.end(); ++it) {
    target = target || path_key(it.key());
    content = content || core::one_of(it.key(), {"content", "new_string", "edits", "new_source", "contents", "text",
                                                 "data", "code_edit", "diff", "replacement", "body", "old_string",
                                                 "new_str", "file_text", "insert_text"});
  }
  return target && content;
}

// Tools that only read or search what they are given.
bool reads_only_tool(const std::string& tool) {
  return core::one_of(tool, {"Read", "Grep", "Glob", "LS", "NotebookRead", "view", "read_file", "read_many_files",
                             "list_directory", "glob", "search_file_content", "grep_search", "find_by_name",
                             "view_file", "list_dir", "codebase_search", "file_search", "WebFetch", "WebSearch",
                             "TodoWrite", "TodoRead", "Task", "ExitPlanMode", "BashOutput", "KillShell",
                             "web_fetch", "google_web_search", "save_memory", "update_plan", "view_image"});
}

// Tools that search below a folder and print what they find there.
bool searches_contents(const std::string& tool) {
  return core::one_of(tool, {"Grep", "search_file_content", "grep_search", "codebase_search", "read_many_files"});
}

// Every string a path key of the input gives, at any depth.
void path_values(const Json& v, bool under_key, std::vector<std::string>& out, int depth = 0) {
  if (depth > 8 || out.size() > 200) return;
  if (v.is_string()) {
    if (under_key) out.push_back(v.get<std::string>());
  } else if (v.is_array()) {
    for (const Json& e : v) path_values(e, under_key, out, depth + 1);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) path_values(it.value(), path_key(it.key()), out, depth + 1);
  }
}

LiveVerdict deny(std::string reason) { return {LiveVerdict::Kind::deny, std::move(reason), ""}; }

LiveVerdict unreadable_shape(std::string_view what) { return deny(unreadable_shape_refusal(what)); }

// Whether a file tool's target, as the agent wrote it, lands in a kept
// folder: the home folder written out, a relative target taken from the
// call's working folder.
bool writes_inside(std::string_view target, const JudgeContext& at) {
  std::string expanded = expand_home_path(target, at.home);
  if (expanded.empty()) return false;
  if (expanded.front() != '/') expanded = (at.cwd / expanded).string();
  for (const fs::path& folder : kept_folders(at))
    if (inside_app_folder(expanded, folder)) return true;
  return false;
}

bool writes_guard_file(std::string_view target, const JudgeContext& at) {
  std::string expanded = expand_home_path(target, at.home);
  if (expanded.empty()) return false;
  if (expanded.front() != '/') expanded = (at.cwd / expanded).string();
  for (const fs::path& f : at.guarded_files)
    if (inside_app_folder(expanded, f)) return true;
  return false;
}

// The files a patch adds, updates, deletes or moves.
std::optional<std::string> judge_patch(std::string_view patch, const JudgeContext& at) {
  for (const std::string& path : apply_patch_paths(patch, std::nullopt)) {
    if (writes_inside(path, at)) return std::string(folder_refusal);
    if (writes_guard_file(path, at)) return std::string(guarded_file_refusal);
  }
  return std::nullopt;
}

LiveVerdict verdict_of(const JudgeContext& c, const Refusal& refusal) {
  if (refusal) return deny(*refusal);
  if (c.exhausted) return deny(limit_refusal(*c.exhausted));
  if (c.asks.empty()) return {};
  const std::string& first = c.asks.front();
  return {LiveVerdict::Kind::ask, unread_command_question(first), unread_command_why(first)};
}

}  // namespace

std::string expand_home_path(std::string_view path, const std::string& home) {
  std::string p(core::trim_text(path));
  if (p == "~") p = home;
  else if (p.starts_with("~/")) p = home + p.substr(1);
  for (std::string_view var : {std::string_view("${HOME}"), std::string_view("$HOME")}) p = core::replace_all(p, var, home);
  return p;
}

std::string path_compare_form(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.back() == '/') p.pop_back();
  return core::lower_text(p);
}

fs::path resolve_path(const fs::path& path) {
  if (path.is_relative()) return path.lexically_normal();
  std::deque<std::string> todo;
  for (const auto& part : path.relative_path()) todo.push_back(part.string());
  fs::path done = "/";
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.has_relative_path() ? done.parent_path() : done;
      continue;
    }
    const fs::path next = done / part;
    const auto looked = core::sys::stat(next, false);
    if (!looked) {
      // Nothing there yet: the rest is placed under what does exist.
      fs::path rest = next;
      for (const std::string& r : todo) rest /= r;
      return rest.lexically_normal();
    }
    if (S_ISLNK(looked->st_mode)) {
      if (++links > 40) return next.lexically_normal();
      std::error_code ec;
      const fs::path target = fs::read_symlink(next, ec);
      if (ec) return next.lexically_normal();
      std::vector<std::string> parts;
      for (const auto& p : target.relative_path()) parts.push_back(p.string());
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if (target.is_absolute()) done = "/";
      continue;
    }
    done = next;
  }
  return done;
}

bool inside_app_folder(const fs::path& path, const fs::path& data_folder) {
  if (in_compare_form(path_compare_form(path.string()), path_compare_form(data_folder.string()))) return true;
  if (path.is_relative()) return false;
  const fs::path resolved = resolve_path(path);
  const fs::path data = resolve_path(data_folder);
  return in_compare_form(path_compare_form(resolved.string()), path_compare_form(data.string()));
}

std::optional<LiveGuardSetup> hook_setup(const std::optional<fs::path>& data) {
  // Without HOME the account's home folder still says where his folder is: a
  // hook started with HOME cleared is judged all the same.
  auto home = core::owner_home_dir();
  if (!home) return std::nullopt;
  LiveGuardSetup setup;
  setup.home = *home;
  if (const char* dir = std::getenv("TAMLIX_CONFIG_DIR"); dir && *dir) setup.more_data_folders.emplace_back(dir);
  if (data) setup.more_data_folders.push_back(*data);
  setup.secrets_of = data ? data : core::config_dir();
  std::error_code ec;
  setup.cwd = fs::current_path(ec);
  return setup;
}

LiveVerdict live_guard_hook(const Json& call, const LiveGuardSetup& setup, LiveProbe probe) {
  const std::string& tool = core::json::text_of(call, "tool_name");
  const Json& input = field(call, "tool_input");
  JudgeContext c;
  c.home = setup.home.string();
  c.data_folder = app_data_dir_path(setup.home);
  for (const fs::path& f : setup.more_data_folders)
    if (f != c.data_folder) c.more_data_folders.push_back(f);
  // Relative paths are the call's; without a working folder in the call, the
  // hook's own, where the agent started it.
  std::string cwd_text = core::json::text_of(call, "cwd");
  for (const char* key : {"workdir", "cwd"})
    if (const std::string& w = core::json::text_of(input, key); w.starts_with('/')) cwd_text = w;
  c.cwd = cwd_text.starts_with('/') ? fs::path(cwd_text) : setup.cwd;
  c.probe = std::move(probe);
  c.guarded_files = {agy_hooks_json_path(setup.home), agy_guard_script_path(setup.home)};
  std::vector<ProtectedItem> items;
  if (setup.secrets_of) {
    items = protected_items(*setup.secrets_of, setup.home);
    // The owner's own folder's secrets, when the call names another.
    if (*setup.secrets_of != c.data_folder)
      for (ProtectedItem& item : protected_items(c.data_folder, setup.home)) items.push_back(std::move(item));
    // And those of every other folder kept like it (TAMLIX_CONFIG_DIR's).
    for (const fs::path& f : c.more_data_folders)
      if (f != *setup.secrets_of)
        for (ProtectedItem& item : protected_items(f, setup.home)) items.push_back(std::move(item));
    c.secrets = &items;
  }
  start_limits(c);

  // A patch names its files inside its text: the apply_patch tool's input.
  for (const char* key : {"input", "patch"}) {
    const std::string& patch = core::json::text_of(input, key);
    if (holds_patch(patch))
      if (auto v = judge_patch(patch, c)) return deny(*v);
  }
  if (is_file_tool(tool) || (!is_shell_tool(tool) && !reads_only_tool(tool) && writes_like_a_file_tool(input))) {
    // Every key that can name the file: a tool may read any of them.
    for (const char* key : {"file_path", "notebook_path", "path"}) {
      const Json& v = field(input, key);
      if (v.is_null()) continue;
      if (!v.is_string()) return unreadable_shape("file path");
    }
    std::vector<std::string> targets;
    path_values(input, false, targets);
    for (const std::string& target : targets) {
      if (writes_inside(target, c)) return deny(std::string(folder_refusal));
      if (writes_guard_file(target, c)) return deny(std::string(guarded_file_refusal));
    }
    if (c.secrets && touches_protected_path(input, std::nullopt, *c.secrets, c.home))
      return deny(std::string(secret_message));
    return {};
  }
  // A search below a folder that holds the secrets reads them.
  if (c.secrets && searches_contents(tool)) {
    std::vector<std::string> roots;
    path_values(input, false, roots);
    for (const std::string& root : roots) {
      const fs::path p = root.starts_with('/') ? fs::path(root) : c.cwd / root;
      if (search_reaches_secrets(c, p)) return deny(std::string(secret_message));
    }
  }
  bool present = false;
  const std::optional<std::string> command = command_of(input, &present);
  if (is_shell_tool(tool) || present) {
    if (!command) return unreadable_shape("command");
    if (c.secrets && touches_protected_path(input, *command, *c.secrets, c.home))
      return deny(std::string(secret_message));
    ShellState shell = shell_at_start(c);
    const Refusal v = judge_command_line(c, *command, shell, 0);
    return verdict_of(c, v);
  }
  if (c.secrets && touches_protected_path(input, std::nullopt, *c.secrets, c.home))
    return deny(std::string(secret_message));
  // A tool the guard does not know, given a path in the kept folders.
  if (!reads_only_tool(tool)) {
    std::vector<std::string> targets;
    path_values(input, false, targets);
    for (const std::string& target : targets)
      if (writes_inside(target, c) || writes_guard_file(target, c))
        return {LiveVerdict::Kind::ask, unknown_tool_question(tool, target), std::string(unknown_tool_why)};
  }
  return {};
}

LiveVerdict live_guard_hook(const Json& call, const LiveGuardSetup& setup) {
  return live_guard_hook(call, setup, live_probe());
}

LiveVerdict live_guard_entry(std::string_view input_text, const LiveGuardSetup& setup) {
  auto call = core::json::parse_text(input_text);
  if (!call) return {};
  return live_guard_hook(*call, setup, live_probe());
}

std::optional<std::string> refuse_inside_agent(std::string_view action) {
  if (core::instance_name() != "com.tamlix.app") return std::nullopt;
  auto marker = first_agent_marker();
  if (!marker) return std::nullopt;
  return inside_agent_refusal(action, *marker);
}

}  // namespace tamlix::guards
