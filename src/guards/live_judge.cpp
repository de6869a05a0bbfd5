#include "guards/live_judge.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "guards/apply_patch.hpp"
#include "guards/command_words.hpp"
#include "guards/live_guard.hpp"
#include "guards/process_lookup.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

const std::string_view copy_hint =
    "Test on a copy instead: copy the bundle, run its binary under a new name with TAMLIX_INSTANCE=<name> (its own "
    "com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its own pid.";

const std::string_view unnamed_signal_refusal_text =
    "Tamlix guard: his own Tamlix is running and this command signals a process the guard can't name (a variable or "
    "a substitution it can't read). Name your test copy's pid itself, as `kill $(cat <your pid file>)`, or `pkill -f "
    "<your test binary's full path>`. No agent quits, kills or relaunches his app (the owner, 2026-10-24).";

std::string drive_refusal(std::string_view verb) {
  return fmt::format(
      "Tamlix guard: that would {} his own Tamlix. No agent opens, relaunches or drives his app (the owner, "
      "2026-10-24). {} (`open -n -a <copy> --env TAMLIX_INSTANCE=<name>` is fine.)",
      verb, copy_hint);
}

std::string signal_refusal(std::uint32_t pid) {
  return fmt::format(
      "Tamlix guard: that would signal his own running Tamlix (pid {}). No agent quits, kills or relaunches his app "
      "(the owner, 2026-10-24); he does that himself. {}",
      pid, copy_hint);
}

namespace {

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_apply_patch(const std::string& name) { return name == "apply_patch" || name == "applypatch"; }

// The patch an apply_patch command is given: its own argument or standard
// input, or what the command before it writes into the pipe.
Verdict judge_apply_patch(JudgeContext& context, const ShellCommand& c, const ShellCommand* before,
                          const std::vector<std::string>& words, const Variables& variables) {
  std::vector<std::string_view> texts(words.begin() + 1, words.end());
  if (c.stdin_text) texts.push_back(*c.stdin_text);
  if (before) {
    if (before->stdin_text) texts.push_back(*before->stdin_text);
    for (const std::string& w : before->words) texts.push_back(w);
  }
  for (std::string_view text : texts)
    if (holds_patch(text))
      for (const std::string& path : apply_patch_paths(text, std::nullopt))
        if (context.checks.names_data_folder(context, path, variables)) return std::string(folder_refusal);
  return std::nullopt;
}

}  // namespace

const LiveChecks& live_checks() {
  static const LiveChecks checks{expand_shell_vars,   names_data_folder, signal_command,         launches_app_copy,
                                 quits_or_drives_app, desktop_driver,    applescript_drive_verbs};
  return checks;
}

std::optional<std::string> read_small_file(const JudgeContext& context, std::string_view path) {
  if (!context.probe.read_small_file || path.empty()) return std::nullopt;
  std::string full(path);
  if (!full.starts_with('/') && !context.cwd.empty()) full = (context.cwd / full).string();
  return context.probe.read_small_file(full);
}

Verdict judge_command_line(JudgeContext& context, std::string_view text, Variables& variables, int depth) {
  if (depth >= 5) return std::nullopt;
  const SplitCommand split = split_shell_command(text);
  for (const std::string& sub : split.substitutions) {
    Variables copy = variables;
    if (auto v = judge_command_line(context, sub, copy, depth + 1)) return v;
  }
  for (std::size_t k = 0; k < split.commands.size(); ++k) {
    const ShellCommand* previous = split.commands[k].piped && k > 0 ? &split.commands[k - 1] : nullptr;
    if (auto v = judge_shell_command(context, split.commands[k], previous, variables, depth)) return v;
  }
  return std::nullopt;
}

Verdict judge_shell_command(JudgeContext& context, const ShellCommand& c, const ShellCommand* previous,
                            Variables& variables, int depth) {
  const LiveChecks& checks = context.checks;
  for (const std::string& target : c.out_targets)
    if (checks.names_data_folder(context, target, variables)) return std::string(folder_refusal);

  // Assignments in front of the program reach the rest of the line and the
  // program itself; wrappers (sudo, env, nohup ...) come off.
  std::vector<std::string> words = c.words;
  Variables own;
  while (!words.empty()) {
    auto assignment = env_assignment(words.front());
    if (!assignment) break;
    const std::string value = checks.expand_shell_vars(context, assignment->second, variables);
    own[assignment->first] = value;
    variables[assignment->first] = value;
    words.erase(words.begin());
  }
  strip_wrappers(words, own);
  if (words.empty()) return std::nullopt;
  const std::string name = core::lower_text(last_component(words.front()));
  const std::vector<std::string> args(words.begin() + 1, words.end());

  // `tee` writes its file arguments, apply_patch the files of its patch; a
  // shell's -c text is judged as a line.
  if (name == "tee") {
    for (const std::string& a : args)
      if (!a.starts_with('-') && checks.names_data_folder(context, a, variables)) return std::string(folder_refusal);
  } else if (is_apply_patch(name)) {
    return judge_apply_patch(context, c, previous, words, variables);
  } else if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh"})) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i].starts_with('-') && !args[i].starts_with("--") && args[i].find('c') != std::string::npos) {
        Variables copy = variables;
        return judge_command_line(context, args[i + 1], copy, depth + 1);
      }
    if (c.stdin_text) {
      Variables copy = variables;
      return judge_command_line(context, *c.stdin_text, copy, depth + 1);
    }
  } else if (one_of(name, {"kill", "pkill", "killall", "taskkill", "stop-process", "xargs", "launchctl"})) {
    return checks.signal_command(context, name, args, previous, variables, depth);
  } else if (one_of(name, {"open", "start", "xdg-open", "explorer", "explorer.exe", "start-process"})) {
    return checks.launches_app_copy(context, args, own, variables);
  } else if (name == "osascript") {
    return checks.quits_or_drives_app(context, args, c, variables);
  } else if (is_desktop_driver(name)) {
    return checks.desktop_driver(context, name, args, own, variables);
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
