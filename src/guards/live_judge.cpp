#include "guards/live_judge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/apply_patch.hpp"
#include "guards/command_words.hpp"
#include "guards/live_guard.hpp"
#include "guards/process_lookup.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

const std::string_view copy_hint =
    "Test on a copy instead: copy the program under a new name and run the copy with TAMLIX_INSTANCE=<name> (its "
    "own com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its own pid.";

const std::string_view unnamed_signal_refusal_text =
    "Tamlix guard: his own Tamlix is running and this command signals a process the guard can't name (a variable or "
    "a substitution it can't read). Name your test copy's pid itself, as `kill $(cat <your pid file>)`, or `pkill -f "
    "<your test binary's full path>`. No agent quits, kills or relaunches his app (the owner, 2026-10-24).";

std::string drive_refusal(std::string_view verb) {
  return fmt::format(
      "Tamlix guard: that would {} his own Tamlix. No agent opens, relaunches or drives his app (the owner, "
      "2026-10-24). {} (`TAMLIX_INSTANCE=<name> <copy>` is fine.)",
      verb, copy_hint);
}

std::string signal_refusal(std::uint32_t pid) {
  return fmt::format(
      "Tamlix guard: that would signal his own running Tamlix (pid {}). No agent quits, kills or relaunches his app "
      "(the owner, 2026-10-24); he does that himself. {}",
      pid, copy_hint);
}

namespace {

constexpr int max_nesting = 5;

bool dashed(std::string_view w) { return !w.empty() && w.front() == '-'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string folder_verdict() { return std::string(folder_refusal); }

std::string expand(JudgeContext& c, std::string_view word, const Variables& vars) {
  return c.checks.expand_shell_vars(c, word, vars);
}

bool names_folder(JudgeContext& c, std::string_view word, const Variables& vars) {
  return c.checks.names_data_folder(c, word, vars);
}

bool is_interpreter(std::string_view name) {
  return name.starts_with("python") || core::one_of(name, {"perl", "ruby", "node", "deno", "bun", "swift", "php", "pwsh",
                                                     "powershell", "rscript", "lua", "tclsh"});
}

bool is_shell(std::string_view name) { return core::one_of(name, {"sh", "zsh", "ksh", "bash", "dash", "fish"}); }

bool script_capable(std::string_view name) {
  return is_interpreter(name) || is_shell(name) || core::one_of(name, {".", "eval", "source"});
}

// The file name after the last "/", lower-cased (".exe" kept, unlike the outward checks).
std::string judged_program_name(std::string_view word) { return core::ascii_lower(last_component(word)); }

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(), [&](std::string_view e) { return text.ends_with(e); });
}

std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, std::min(text.find('\n'), text.size()));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A command text given to a shell or to eval, judged as a nested line: its
// assignments and its changes of folder stay inside it.
Refusal judge_nested(JudgeContext& c, std::string_view text, const Variables& vars, int depth) {
  Variables copy = vars;
  const fs::path folder = c.cwd;
  Refusal v = judge_command_line(c, text, copy, depth + 1);
  c.cwd = folder;
  return v;
}

// `cd DIR`: later commands of the line write relative to it.
Refusal change_folder(JudgeContext& c, const std::vector<std::string>& args, const Variables& vars) {
  auto to = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !dashed(a); });
  const std::string dir = to == args.end() ? c.home : expand(c, *to, vars);
  // A folder the guard cannot read leaves the call's folder as it was.
  if (dir.empty() || contains(dir, "$") || contains(dir, "`")) return std::nullopt;
  c.cwd = dir.starts_with('/') ? fs::path(dir) : c.cwd / dir;
  return std::nullopt;
}

// The command xargs runs, with the arguments written after it.
std::vector<std::string> xargs_command(const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size() && dashed(args[i]))
    i += core::one_of(args[i], {"-n", "-I", "-L", "-P", "-s", "-E", "-J"}) ? 2 : 1;
  return i < args.size() ? std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end())
                         : std::vector<std::string>{};
}

// The shell rule: `sh -c TEXT`, `bash script.sh`, `. file`, or the text fed on
// standard input.
Refusal judge_shell_program(JudgeContext& c, std::string_view name, const std::vector<std::string>& args,
                            const ShellCommand& command, const ShellCommand* previous, Variables& vars,
                            int depth) {
  const bool sources = name == "." || name == "source";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-c") {
      if (i + 1 >= args.size()) return std::nullopt;
      return judge_nested(c, args[i + 1], vars, depth);
    }
    if (a.starts_with("--")) continue;
    if (dashed(a)) {
      if (a.find('c') != std::string::npos) {
        if (sources) continue;
        if (i + 1 >= args.size()) return std::nullopt;
        return judge_nested(c, args[i + 1], vars, depth);
      }
      continue;
    }
    const std::string script = expand(c, a, vars);
    if (is_own_kit_path(c, script)) return std::nullopt;
    if (auto text = read_small_file(c, script)) return judge_script_text(c, *text, vars, depth);
    return std::nullopt;
  }
  if (command.stdin_text) return judge_nested(c, *command.stdin_text, vars, depth);
  // `cat <<EOF | sh`: the document feeds the command that opens it, and
  // through the pipe the shell.
  if (command.piped && previous && previous->stdin_text) return judge_nested(c, *previous->stdin_text, vars, depth);
  return std::nullopt;
}

// `export NAME=value` and its kin set variables.
Refusal declare_variables(JudgeContext& c, const std::vector<std::string>& args, Variables& vars) {
  for (const std::string& a : args)
    if (auto kv = env_assignment(a)) vars[kv->first] = expand(c, kv->second, vars);
  return std::nullopt;
}

// The files a patch fed to apply_patch adds, updates, deletes or moves: its
// own argument, its standard input, or what the command before it feeds it.
Refusal judge_apply_patch(JudgeContext& c, const std::vector<std::string>& args, const ShellCommand& command,
                          const ShellCommand* previous, const Variables& vars) {
  std::vector<std::string_view> texts(args.begin(), args.end());
  if (command.stdin_text) texts.push_back(*command.stdin_text);
  if (previous) {
    if (previous->stdin_text) texts.push_back(*previous->stdin_text);
    for (const std::string& w : previous->words) texts.push_back(w);
  }
  for (std::string_view text : texts) {
    if (!holds_patch(text)) continue;
    for (const std::string& path : apply_patch_paths(text, std::nullopt))
      if (names_folder(c, path, vars)) return folder_verdict();
  }
  return std::nullopt;
}

bool has_short_flag(const std::vector<std::string>& args, std::string_view flag) {
  const char letter = flag.back();
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    return a == flag || (dashed(a) && !a.starts_with("--") && a.find(letter, 1) != std::string::npos);
  });
}

enum class Write { no, yes, decided_no };

// cp and its kin: the destination is the -t argument or the last operand.
Write destination_rule(JudgeContext& c, const std::vector<std::string>& args, const Variables& vars) {
  std::optional<std::string> last;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-t" || a == "--target-directory") {
      if (i + 1 < args.size() && names_folder(c, args[i + 1], vars)) return Write::yes;
      return Write::no;
    }
    if (a.starts_with("--target-directory=")) {
      return names_folder(c, std::string_view(a).substr(19), vars) ? Write::yes : Write::decided_no;
    }
    if (!dashed(a)) last = a;
  }
  return last && names_folder(c, *last, vars) ? Write::yes : Write::no;
}

bool output_option_rule(JudgeContext& c, const std::vector<std::string>& args, const Variables& vars) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (core::one_of(args[i], {"-o", "--output", "-O", "-P", "-d", "-C", "--directory-prefix"}) &&
        names_folder(c, args[i + 1], vars))
      return true;
  return false;
}

// Programs that write their arguments, given that one names the data folder.
Write writer_rule(JudgeContext& c, std::string_view name, const std::vector<std::string>& args,
                  const Variables& vars) {
  auto any = [&](auto pred) { return std::any_of(args.begin(), args.end(), pred); };
  if (core::one_of(name, {"rm", "mv", "ln", "rd", "srm", "del", "tee", "move", "rmdir", "touch", "mkdir", "chmod", "chown",
                    "shred", "trash", "erase", "unlink", "chflags", "sqlite3", "truncate", "new-item", "out-file",
                    "copy-item", "move-item", "remove-item", "set-content", "add-content"}))
    return Write::yes;
  if (core::one_of(name, {"sed", "gsed"}))
    return any([](const std::string& a) {
             return a.starts_with("-i") || a == "--in-place" || a.starts_with("--in-place=");
           })
               ? Write::yes
               : Write::no;
  if (core::one_of(name, {"perl", "ruby"}))
    return any([](const std::string& a) {
             return a.size() >= 2 && (a.starts_with("-i") || (a.starts_with("-p") && contains(a, "i")));
           })
               ? Write::yes
               : Write::no;
  if (name == "find")
    return any([](const std::string& a) { return core::one_of(a, {"-delete", "-exec", "-execdir", "-ok", "-okdir"}); })
               ? Write::yes
               : Write::no;
  if (name == "xattr")
    return has_short_flag(args, "-w") || has_short_flag(args, "-d") || has_short_flag(args, "-c") ? Write::yes
                                                                                                   : Write::no;
  if (name == "plutil")
    return any([](const std::string& a) {
             return core::one_of(a, {"-insert", "-remove", "-create", "-replace", "-convert"});
           })
               ? Write::yes
               : Write::no;
  if (name == "defaults")
    return !args.empty() && core::one_of(args.front(), {"write", "delete", "import", "rename"}) ? Write::yes : Write::no;
  if (name == "dd")
    return any([&](const std::string& a) {
             return a.starts_with("of=") && names_folder(c, std::string_view(a).substr(3), vars);
           })
               ? Write::yes
               : Write::no;
  if (core::one_of(name, {"cp", "gcp", "scp", "copy", "rsync", "ditto", "xcopy", "install", "robocopy"}))
    return destination_rule(c, args, vars);
  if (core::one_of(name, {"curl", "wget", "unzip", "bsdtar", "tar", "git"})) {
    if (output_option_rule(c, args, vars)) return Write::yes;
    if (name == "git" && !args.empty() && core::one_of(args.front(), {"init", "clone"})) return Write::yes;
  }
  return Write::no;
}

// An interpreter's code: standard input, inline code options, or the script
// file and the arguments after it.
Refusal judge_interpreter(JudgeContext& c, const std::vector<std::string>& args, const ShellCommand& command,
                          const Variables& vars) {
  std::string code = command.stdin_text.value_or("");
  bool inline_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (core::one_of(a, {"-c", "-e", "-E", "-p", "-r", "--eval", "--print", "-Command", "-command"})) {
      if (i + 1 < args.size()) code.append(args[i + 1]).push_back('\n');
      inline_seen = true;
      ++i;
      continue;
    }
    if (dashed(a) || inline_seen) continue;
    if (auto text = read_small_file(c, expand(c, a, vars))) code += *text;
    for (std::size_t k = i + 1; k < args.size(); ++k) code.append(" ").append(args[k]);
    break;
  }
  return judge_code_text(c, expand(c, code, vars), vars);
}

// A program named by its path: a script of the agent's, judged by its "#!" line.
Refusal judge_program_path(JudgeContext& c, const std::string& word, const Variables& vars, int depth) {
  std::string path = expand(c, word, vars);
  if (!path.starts_with('/'))
    while (path.starts_with("./")) path.erase(0, 2);
  if (is_own_kit_path(c, path)) return std::nullopt;
  auto text = read_small_file(c, path);
  if (!text || !text->starts_with("#!")) return std::nullopt;
  const std::string line = core::lower_text(first_line(*text));
  for (std::string_view shell : {"sh", "bash", "zsh", "dash", "ksh"})
    if (line.ends_with(fmt::format("/{}", shell)) || line.ends_with(fmt::format(" {}", shell)))
      return judge_script_text(c, *text, vars, depth);
  return judge_code_text(c, *text, vars);
}

// A here-document written to a script file: judged as the script it is, or,
// for a PowerShell script, kept until a later command runs it.
enum class Next { verdict, go_on };

std::pair<Next, Refusal> judge_written_script(JudgeContext& c, const ShellCommand& command, const Variables& vars,
                                              int depth) {
  const std::string& text = *command.stdin_text;
  std::vector<std::string> targets;
  for (const std::string& t : command.out_targets) targets.push_back(core::ascii_lower(t));
  const bool shebang = text.starts_with("#!");
  const bool is_script = shebang || std::any_of(targets.begin(), targets.end(), [](const std::string& t) {
                           return ends_with_any(t, {".py", ".sh", ".js", ".mjs", ".rb", ".pl", ".swift", ".scpt",
                                                    ".applescript", ".ps1", ".ts"});
                         });
  if (!shebang) {
    const bool all_ps1 = std::all_of(targets.begin(), targets.end(),
                                     [](const std::string& t) { return t.size() > 3 && t.ends_with(".ps1"); });
    if (all_ps1) {
      for (const std::string& t : command.out_targets)
        c.registered_scripts.emplace_back(judged_program_name(expand(c, t, vars)), text);
      return {Next::go_on, std::nullopt};
    }
    if (!is_script) return {Next::go_on, std::nullopt};
  }
  Refusal v;
  if (text.size() >= 7 && text.starts_with("#!/bin/") && !contains(first_line(text), "python")) {
    v = judge_script_text(c, text, vars, depth);
  } else if (std::any_of(targets.begin(), targets.end(),
                         [](const std::string& t) { return t.size() > 2 && t.ends_with(".sh"); })) {
    v = judge_script_text(c, text, vars, depth);
  } else {
    v = judge_code_text(c, text, vars);
  }
  return {v ? Next::verdict : Next::go_on, v};
}

}  // namespace

const LiveChecks& live_checks() {
  static const LiveChecks checks{expand_shell_vars,   names_data_folder, signal_command,         launches_app_copy,
                                 quits_or_drives_app, desktop_driver,    applescript_drive_verbs};
  return checks;
}

LiveProbe file_reading_probe() {
  LiveProbe probe;
  probe.read_small_file = [](const std::string& path) -> std::optional<std::string> {
    constexpr std::uintmax_t limit = 1 << 20;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > limit || ec) return std::nullopt;
    return core::read_file_head(path, limit);
  };
  return probe;
}

std::optional<std::string> read_small_file(const JudgeContext& context, std::string_view path) {
  if (!context.probe.read_small_file || path.empty()) return std::nullopt;
  std::string full(path);
  if (!full.starts_with('/') && !context.cwd.empty()) full = (context.cwd / full).string();
  return context.probe.read_small_file(full);
}

bool is_own_kit_path(const JudgeContext& context, std::string_view path) {
  fs::path full(path);
  if (full.is_relative() && !context.cwd.empty()) full = context.cwd / full;
  std::error_code ec;
  fs::path real = fs::canonical(full, ec);
  const std::string p = ec ? std::string(path) : real.string();
  if (contains(p, "/.viviro/scripts/") || contains(p, "/.viviro/hooks/")) return true;
  for (std::string_view own : {"Dovrin", "Tamlix"})
    if (p.starts_with(fmt::format("{}/{}/bin/", context.home, own))) return true;
  return false;
}

Refusal judge_command_line(JudgeContext& context, std::string_view text, Variables& variables, int depth) {
  if (depth >= max_nesting) return std::nullopt;
  const SplitCommand split = split_shell_command(text);
  for (const std::string& sub : split.substitutions)
    if (auto v = judge_nested(context, sub, variables, depth)) return v;
  for (std::size_t k = 0; k < split.commands.size(); ++k) {
    const ShellCommand& command = split.commands[k];
    const ShellCommand* previous = command.piped && k > 0 ? &split.commands[k - 1] : nullptr;
    if (auto v = judge_shell_command(context, command, previous, variables, depth)) return v;
  }
  return std::nullopt;
}

Refusal judge_shell_command(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous,
                            Variables& vars, int depth) {
  // Whatever the program, a redirection into the folder writes there.
  for (const std::string& target : command.out_targets)
    if (names_folder(c, target, vars)) return folder_verdict();

  // Assignments in front of the program, and the variable of a for loop
  // (whose body comes as the line's later commands).
  std::vector<std::string> words = command.words;
  Variables own;
  while (!words.empty()) {
    if (auto kv = env_assignment(words.front())) {
      const std::string value = expand(c, kv->second, vars);
      own[kv->first] = value;
      vars[kv->first] = value;
      words.erase(words.begin());
      continue;
    }
    if (words.size() >= 3 && words[0] == "for" && words[2] == "in") {
      std::string joined;
      for (std::size_t i = 3; i < words.size(); ++i) {
        if (i > 3) joined += ' ';
        joined += expand(c, words[i], vars);
      }
      vars[words[1]] = joined;
      return std::nullopt;
    }
    break;
  }

  strip_wrappers(words, own);
  if (words.empty()) return std::nullopt;

  const std::string name = judged_program_name(words.front());
  const std::vector<std::string> args(words.begin() + 1, words.end());
  std::string operand;
  for (const std::string& a : args)
    if (a.empty() || !dashed(a)) {
      operand = core::ascii_lower(a);
      break;
    }

  // A PowerShell script written earlier in the call, run now.
  const auto registered = c.registered_scripts;
  for (const auto& [script, body] : registered) {
    bool applies = name == "pwsh" || name == "powershell" || name == script;
    if (!applies && script_capable(name)) {
      applies = contains(operand, script) || (command.in_file && contains(core::ascii_lower(*command.in_file), script));
      if (!applies && previous)
        applies = std::any_of(previous->words.begin(), previous->words.end(),
                              [&](const std::string& w) { return contains(core::ascii_lower(w), script); });
    }
    if (!applies) continue;
    Refusal v = judge_script_text(c, body, vars, depth);
    if (!v) v = judge_code_text(c, expand(c, body, vars), vars);
    if (v) return v;
  }

  // Programs with a rule of their own.
  if (core::one_of(name, {".", "sh", "zsh", "ksh", "bash", "dash", "fish", "source"}))
    return judge_shell_program(c, name, args, command, previous, vars, depth);
  if (name == "eval") return judge_nested(c, fmt::format("{}", fmt::join(args, " ")), vars, depth);
  if (core::one_of(name, {"local", "export", "declare", "typeset", "readonly"})) return declare_variables(c, args, vars);
  if (core::one_of(name, {"kill", "pkill", "killall", "taskkill", "stop-process", "xargs", "launchctl"})) {
    Refusal v = c.checks.signal_command(c, name, args, previous, vars, depth);
    if (v || name != "xargs") return v;
    // Whatever else xargs runs is judged as that command: `xargs rm <the folder>`.
    ShellCommand inner;
    inner.words = xargs_command(args);
    if (inner.words.empty() || core::one_of(judged_program_name(inner.words.front()), {"kill", "pkill", "killall"}))
      return std::nullopt;
    return judge_shell_command(c, inner, nullptr, vars, depth);
  }
  if (core::one_of(name, {"cd", "pushd"})) return change_folder(c, args, vars);
  if (core::one_of(name, {"open", "start", "xdg-open", "explorer", "explorer.exe", "start-process"}))
    return c.checks.launches_app_copy(c, args, own, vars);
  if (name == "osascript") return c.checks.quits_or_drives_app(c, args, command, vars);
  if (is_desktop_driver(name)) return c.checks.desktop_driver(c, name, args, own, vars);
  if (name == "apply_patch" || name == "applypatch") return judge_apply_patch(c, args, command, previous, vars);

  // A script written with a here-document.
  if (!command.out_targets.empty() && command.stdin_text && !is_interpreter(name)) {
    auto [next, v] = judge_written_script(c, command, vars, depth);
    if (next == Next::verdict) return v;
  }

  // Writers whose arguments name the folder.
  if (std::any_of(args.begin(), args.end(), [&](const std::string& a) { return names_folder(c, a, vars); })) {
    switch (writer_rule(c, name, args, vars)) {
      case Write::yes: return folder_verdict();
      case Write::decided_no: return std::nullopt;
      case Write::no: break;
    }
  }

  if (is_interpreter(name)) return judge_interpreter(c, args, command, vars);
  if (contains(words.front(), "/")) return judge_program_path(c, words.front(), vars, depth);
  return std::nullopt;
}

Refusal judge_script_text(JudgeContext& c, std::string_view text, const Variables& vars, int depth) {
  const std::string lower = core::lower_text(text);
  bool naming = false;
  for (std::string_view line : core::split_lines(lower)) {
    bool names_app = contains(line, "tam lix");
    for (auto at = line.find("tamlix"); !names_app && at != std::string_view::npos; at = line.find("tamlix", at + 1)) {
      auto edge = [](char ch) { return !core::is_ascii_alnum(ch) && ch != '-' && ch != '.' && ch != '_'; };
      const bool before = at == 0 || edge(line[at - 1]);
      const bool after = at + 6 >= line.size() || edge(line[at + 6]);
      names_app = before && after;
    }
    if (names_app && (contains(line, "pgrep") || contains(line, "pidof") || contains(line, "pkill") ||
                      contains(line, "killall"))) {
      naming = true;
      break;
    }
  }
  const std::optional<bool> remembered = c.naming;
  c.naming = naming;
  Refusal v = judge_nested(c, text, vars, depth);
  c.naming = remembered;
  return v;
}

}  // namespace tamlix::guards
