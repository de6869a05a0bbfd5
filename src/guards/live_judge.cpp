#include "guards/live_judge.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "guards/focus_probe.hpp"
#include "guards/judge_builtins.hpp"
#include "guards/judge_find.hpp"
#include "guards/judge_interpreters.hpp"
#include "guards/judge_paths.hpp"
#include "guards/judge_shells.hpp"
#include "guards/judge_wrappers.hpp"
#include "guards/judge_writers.hpp"
#include "guards/process_lookup.hpp"
#include "guards/program_families.hpp"
#include "guards/secret_guard.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

constexpr int max_nesting = 5;

Refusal judge_args(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, ShellState& shell,
                   int depth, Args args, OwnAssignments own);

}  // namespace

// A command text given to a shell or to eval, judged as a nested line: its
// assignments and its changes of folder stay inside it.
Refusal judge_nested(JudgeContext& c, std::string_view text, const ShellState& shell, int depth,
                     std::optional<std::vector<std::string>> positional) {
  ShellState copy = shell;
  if (positional) copy.positional = std::move(positional);
  return judge_command_line(c, text, copy, depth + 1);
}

// Runs the words as a command of their own (what a wrapper, xargs or find -exec runs).
Refusal judge_words(JudgeContext& c, const ShellCommand& command, ShellState& shell, int depth, Args words,
                    OwnAssignments own) {
  ShellCommand inner;
  for (const Arg& w : words) inner.words.push_back(w.text);
  inner.piped = false;
  (void)command;
  return judge_args(c, inner, nullptr, shell, depth, std::move(words), std::move(own));
}

namespace {

Refusal judge_args(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, ShellState& shell,
                   int depth, Args args, OwnAssignments own) {
  ++c.commands_judged;
  if (!within_limits(c)) return limit_refusal(*c.exhausted);
  const OwnAssignments before_unwrap = own;
  Unwrapped u = unwrap(c, args, own, shell);
  // env NAME=VALUE sets what programs run, as a prefix assignment does.
  for (const auto& [key, value] : own)
    if (auto it = before_unwrap.find(key); it == before_unwrap.end() || it->second != value)
      if (Refusal v = judge_command_variable(c, key, ShellVar{{value}, true}, shell, depth)) return v;
  for (const Arg& w : u.writes)
    if (auto v = check_write(c, shell, w, "writes")) return v;
  for (const Arg& r : u.reads_at) {
    if (r.unknown == Unknown::any) {
      ask_owner(c, fmt::format("it binds or roots a folder the guard can't name ({})", r.why));
      continue;
    }
    if (reaches_data_folder(c, shell, r.text)) {
      ask_owner(c, "it binds or roots the Tamlix folder somewhere else");
    }
    if (auto v = check_read(c, shell, r, true)) return v;
  }
  if (!u.attach.empty()) {
    std::vector<KillTarget> targets;
    for (const Arg& p : u.attach)
      targets.push_back(resolve_kill_target(c, {KillTarget::Kind::named, p.unknown == Unknown::none ? p.text : p.written, {}}, shell));
    if (auto v = signal_verdict(c, targets)) return v;
  }
  ShellState moved;
  ShellState* sh = &shell;
  if (u.chdir) {
    moved = shell;
    moved.cwd = *u.chdir;
    sh = &moved;
  }
  if (u.command_text) {
    if (u.command_text->unknown == Unknown::any) {
      ask_owner(c, fmt::format("it runs shell text the guard can't read ({})", u.command_text->why));
      return std::nullopt;
    }
    return judge_nested(c, u.command_text->text, *sh, depth);
  }
  if (u.shell_on_stdin && command.stdin_text) return judge_nested(c, *command.stdin_text, *sh, depth);
  if (u.stop || u.start >= args.size()) return std::nullopt;

  const Arg& program = args[u.start];
  const Args rest(args.begin() + static_cast<std::ptrdiff_t>(u.start) + 1, args.end());
  if (program.unknown == Unknown::any) {
    for (const Arg& a : rest)
      if (auto v = check_read(c, *sh, a, false)) return v;
    ask_owner(c, fmt::format("the program it runs is one the guard can't name ({})", program.why));
    return std::nullopt;
  }
  const std::string name = judged_program_name(program.text);
  if (shell_keyword(name)) return std::nullopt;

  // A function defined earlier: its body, with these words as $1 and on.
  if (program.text.find('/') == std::string::npos)
    if (auto f = sh->functions.find(program.text); f != sh->functions.end()) {
      if (depth + 1 >= max_nesting) return std::string(too_deep_refusal);
      ShellState copy = *sh;
      copy.positional = arg_texts(rest);
      const std::string body = f->second;
      copy.functions.erase(program.text);  // a function that calls itself is read once
      return judge_command_line(c, body, copy, depth + 1);
    }

  // A PowerShell script written earlier in the call, run now.
  std::string operand;
  for (const Arg& a : rest)
    if (a.text.empty() || !dashed(a.text)) {
      operand = core::ascii_lower(a.text);
      break;
    }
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
    Refusal v = judge_script_text(c, body, *sh, depth);
    if (!v) v = judge_code_text(c, body, *sh, depth);
    if (v) return v;
  }

  // Writers first: a write into the folder is refused as such.
  Refusal written;
  const bool writer = writer_rule(c, *sh, name, rest, written);
  if (written) return written;

  // What it reads: the program's secrets are never read.
  if (!names_only(name) && !is_shell_name(name) && name != "eval" && name != "." && name != "source") {
    const bool asks_unknown = reads_contents(name);
    // Where a copy goes is written, not read.
    std::optional<std::size_t> destination;
    if (core::one_of(name, {"cp", "gcp", "scp", "rsync", "install", "mv", "ln", "ditto"}))
      destination = destination_index(rest, nullptr);
    for (std::size_t k = 0; k < rest.size(); ++k) {
      const Arg& a = rest[k];
      if (destination && k == *destination) continue;
      if (a.unknown == Unknown::any && !asks_unknown) {
        if (c.secrets && (mentions_protected(a.written, *c.secrets) || mentions_relocated_path(a.written, *c.secrets)))
          return std::string(secret_message);
        continue;
      }
      if (auto v = check_read(c, *sh, a, true)) return v;
    }
    // Searches that read the folder they work in when given none.
    if (c.secrets && sh->cwd && core::one_of(name, {"rg", "ag", "ack", "grep", "egrep"}) &&
        (name != "grep" || has_short_flag(rest, 'r') || has_short_flag(rest, 'R') ||
         has_option(rest, {"--recursive", "--dereference-recursive"})) &&
        operands_of(rest, {"-e", "-f", "-m", "-A", "-B", "-C", "-g", "-t", "-T", "--glob", "--type"}).size() <= 1 &&
        holds_secrets(c, *sh->cwd))
      return std::string(secret_message);
  }

  // Programs with a rule of their own.
  if (name == "." || name == "source" || is_shell_name(name))
    return judge_shell_program(c, name, rest, command, previous, *sh, depth);
  if (name == "eval") {
    for (const Arg& a : rest)
      if (a.unknown == Unknown::any) {
        ask_owner(c, fmt::format("it evals text the guard can't read ({})", a.why));
        return std::nullopt;
      }
    return judge_nested(c, joined_args(rest), *sh, depth);
  }
  if (name == "trap") {
    if (!rest.empty() && !in_list(rest.front().text, {"-l", "-p", "-", "--"})) {
      if (rest.front().unknown == Unknown::any) {
        ask_owner(c, fmt::format("it sets a trap the guard can't read ({})", rest.front().why));
        return std::nullopt;
      }
      return judge_nested(c, rest.front().text, *sh, depth);
    }
    return std::nullopt;
  }
  // Commands a program runs from its options: zip's test command, man's
  // pager, less's and more's "+!command".
  {
    std::vector<Arg> runs;
    if (name == "zip") runs = option_values(rest, {"-TT"}, {"--unzip-command"});
    if (name == "man") {
      runs = option_values(rest, {"-P"}, {"--pager"});
      for (const Arg& a : option_values(rest, {}, {"--html"})) runs.push_back(a);
    }
    if (name == "less" || name == "more" || name == "most")
      for (const Arg& a : rest)
        if (a.text.starts_with('+'))
          if (const auto bang = a.text.find_first_of("!|"); bang != std::string::npos)
            runs.push_back({a.text.substr(bang + 1), a.unknown, a.why, a.written});
    for (const Arg& run : runs) {
      if (run.unknown == Unknown::any) {
        ask_owner(c, fmt::format("{} runs a command the guard can't read ({})", name, run.why));
        continue;
      }
      if (Refusal v = judge_nested(c, run.text, *sh, depth)) return v;
    }
  }
  if (name == "shopt") {
    bool setting = false;
    for (const Arg& a : rest) {
      if (a.unknown == Unknown::none && a.text.starts_with('-')) {
        setting = a.text.find('s') != std::string::npos;
        continue;
      }
      if (a.unknown == Unknown::any ||
          (setting && core::one_of(a.text, {"dotglob", "globstar", "extglob", "nocaseglob", "globasciiranges"})))
        shell.globs_widened = true;
    }
    return std::nullopt;
  }
  if (name == "at" || name == "batch" || name == "crontab") return judge_later(c, name, rest, command, previous, *sh, depth);
  if (core::one_of(name, {"make", "gmake", "bmake", "pmake"})) return judge_make(c, rest, command, previous, *sh, depth);
  if (core::one_of(name, {"local", "export", "declare", "typeset", "readonly"}))
    return declare_variables(c, command, rest, shell, depth);
  if (core::one_of(name, {"read", "mapfile", "readarray"}) ||
      (name == "printf" && std::any_of(rest.begin(), rest.end(), [](const Arg& a) { return a.text == "-v"; })))
    return reading_builtin(c, name, command, previous, rest, shell);
  if (name == "unset") {
    bool functions = false;
    for (const Arg& a : rest) {
      if (a.text == "-f") functions = true;
      else if (!dashed(a.text)) {
        if (functions) shell.functions.erase(a.text);
        else set_var(c, shell, a.text, ShellVar{{""}, true});
      }
    }
    return std::nullopt;
  }
  if (name == "set") {
    std::size_t k = 0;
    while (k < rest.size() && dashed(rest[k].text) && rest[k].text != "--") ++k;
    if (k < rest.size() && rest[k].text == "--") ++k;
    if (k < rest.size() || (k > 0 && rest[k - 1].text == "--")) {
      bool known = std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.end(),
                               [](const Arg& a) { return a.unknown != Unknown::any; });
      if (known) shell.positional = arg_texts(rest, k);
      else shell.positional.reset();
    }
    return std::nullopt;
  }
  if (name == "shift") {
    if (shell.positional) {
      const std::size_t n = rest.empty() ? 1 : static_cast<std::size_t>(parse_pid(rest.front().text).value_or(1));
      shell.positional->erase(shell.positional->begin(),
                              shell.positional->begin() + static_cast<std::ptrdiff_t>(std::min(n, shell.positional->size())));
    }
    return std::nullopt;
  }
  if (name == "enable" && has_option(rest, {"-f"})) {
    ask_owner(c, "it loads a builtin from a library");
    return std::nullopt;
  }
  if (core::one_of(name, {"cd", "pushd", "popd"})) return change_folder(c, name, rest, shell);
  if (is_signal_program(name)) {
    Refusal v = checks_of(c).signal_command(c, name, rest, previous, *sh, depth);
    if (v || name != "gdb") return v;
    unknown_program(c, *sh, name, rest);
    return std::nullopt;
  }
  if (core::one_of(name, {"open", "start", "xdg-open", "explorer", "explorer.exe", "start-process"}))
    return checks_of(c).launches_app_copy(c, rest, own, *sh);
  if (name == "osascript") return checks_of(c).quits_or_drives_app(c, rest, command, *sh);
  if (is_desktop_driver(name)) return checks_of(c).desktop_driver(c, name, rest, own, *sh);
  if (name == "apply_patch" || name == "applypatch") return judge_apply_patch(c, rest, command, previous, *sh);
  if (name == "xargs") return judge_xargs(c, command, previous, rest, *sh, depth);
  if (name == "parallel") {
    // parallel CMD ::: words
    Args run;
    std::size_t k = 0;
    for (; k < rest.size() && rest[k].text != ":::" && rest[k].text != "::::"; ++k) run.push_back(rest[k]);
    if (run.empty()) return std::nullopt;
    if (k == rest.size()) run.push_back({"$parallel_input", Unknown::any, "the words parallel reads", "$parallel_input"});
    for (++k; k < rest.size(); ++k) run.push_back(rest[k]);
    return judge_words(c, command, *sh, depth, run);
  }
  if (name == "find") return judge_find(c, command, rest, *sh, depth);

  // A script written with a here-document.
  if (!command.out_targets.empty() && command.stdin_text && !is_interpreter(name)) {
    auto [next, v] = judge_written_script(c, command, command.out_targets, *sh, depth);
    if (next == Next::verdict) return v;
  }

  if (writer) return std::nullopt;

  if (is_interpreter(name)) return judge_interpreter(c, name, rest, command, previous, *sh, depth);
  if (program.text.find('/') != std::string::npos) {
    if (Refusal v = judge_program_path(c, program, *sh, depth)) return v;
    if (!is_own_kit_path(c, program.text)) unknown_program(c, *sh, name, rest);
    return std::nullopt;
  }
  if (prints_only(name)) return std::nullopt;
  unknown_program(c, *sh, name, rest);
  return std::nullopt;
}

}  // namespace

const LiveChecks& live_checks() {
  static const LiveChecks checks{signal_command, launches_app_copy, quits_or_drives_app, desktop_driver,
                                 applescript_drive_verbs};
  return checks;
}

const LiveChecks& checks_of(const JudgeContext& context) { return context.checks ? *context.checks : live_checks(); }

LiveProbe file_reading_probe() {
  LiveProbe probe;
  probe.read_small_file = [](const std::string& path) { return guards::read_small_file(fs::path(path)); };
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

ShellState shell_at_start(const JudgeContext& context) {
  ShellState shell;
  shell.vars["HOME"] = ShellVar{{context.home}, true};
  if (!context.cwd.empty()) shell.cwd = context.cwd;
  return shell;
}

Refusal judge_command_line(JudgeContext& context, std::string_view text, ShellState& shell, int depth) {
  if (depth >= max_nesting) return std::string(too_deep_refusal);
  if (!within_limits(context)) return limit_refusal(*context.exhausted);
  const SplitCommand split = split_shell_command(text);
  for (const ShellFunction& f : split.functions) shell.functions[f.name] = f.body;
  for (std::size_t k = 0; k < split.commands.size(); ++k) {
    const ShellCommand& command = split.commands[k];
    const ShellCommand* previous = command.piped && k > 0 ? &split.commands[k - 1] : nullptr;
    if (auto v = judge_shell_command(context, command, previous, shell, depth)) return v;
  }
  return std::nullopt;
}

Refusal judge_shell_command(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous,
                            ShellState& shell, int depth) {
  if (!within_limits(c)) return limit_refusal(*c.exhausted);
  // Its substitutions run first, with the shell as it is now.
  for (const std::string& sub : command.substitutions)
    if (auto v = judge_nested(c, sub, shell, depth)) return v;
  for (const ShellWord& w : command.argv)
    if (w.process)
      if (auto v = judge_nested(c, *w.process, shell, depth)) return v;

  // Whatever the program, a redirection into the folder writes there.
  for (std::size_t k = 0; k < command.outputs.size(); ++k) {
    const ShellWord& out = command.outputs[k];
    const Expanded e = expand_word(c, shell, out, ExpandMode::single);
    for (const std::string& f : e.fields) {
      if (auto v = check_write(c, shell, {f, e.unknown, e.why, out.text}, "writes")) return v;
      if (e.unknown != Unknown::none || (k < command.appends.size() && command.appends[k])) continue;
      auto abs = absolute_in(shell, f);
      if (!abs) continue;
      // What the file holds afterwards, where the guard can tell: a
      // document fed to cat, or what the command prints (echo 123 > app.pid).
      std::optional<std::string> text;
      if (command.stdin_text && !command.stdin_expanded &&
          (command.words.empty() || judged_program_name(command.words.front()) == "cat"))
        text = *command.stdin_text;
      else if (!command.words.empty())
        if (const Printed p = command_output(c, shell, command, true); p.unknown == Unknown::none) text = p.text + "\n";
      if (text) {
        c.written.erase(abs->string());
        c.written_text[abs->string()] = *text;
      }
    }
  }
  if (command.input) {
    const Expanded e = expand_word(c, shell, *command.input, ExpandMode::single);
    for (const std::string& f : e.fields)
      if (auto v = check_read(c, shell, {f, e.unknown, e.why, command.input->text}, false)) return v;
  }

  // Assignments in front of the program, and the variable of a for loop
  // (whose body comes as the line's later commands).
  std::size_t i = 0;
  OwnAssignments own;
  const auto& argv = command.argv;
  if (argv.size() >= 2 && !argv[0].process && (argv[0].text == "for" || argv[0].text == "select") &&
      argv[0].parts.size() == 1 && !argv[0].parts[0].quoted) {
    ShellVar values{{}, true};
    if (argv.size() >= 3 && argv[2].text == "in") {
      for (std::size_t k = 3; k < argv.size(); ++k) {
        const Expanded e = expand_word(c, shell, argv[k], ExpandMode::words);
        if (e.unknown == Unknown::any) values.known = false;
        values.values.insert(values.values.end(), e.fields.begin(), e.fields.end());
      }
    } else if (shell.positional) {
      values.values = *shell.positional;
    } else {
      values.known = false;
    }
    if (values.values.empty()) values.values.push_back("");
    set_var(c, shell, argv[1].text, values);
    return std::nullopt;
  }
  for (; i < argv.size(); ++i) {
    auto assignment = assignment_word(argv[i]);
    if (!assignment) break;
    const std::string& first = argv[i].parts.front().text;
    const bool adds = first.find("+=") != std::string::npos && first.find("+=") < first.find('=') + 1;
    ShellVar value = array_value(c, shell, assignment->second);
    if (!value.array) {
      const Expanded e = expand_word(c, shell, assignment->second, ExpandMode::assignment);
      value = e.unknown == Unknown::any ? unknown_var() : ShellVar{e.fields, true};
    }
    if (adds) {
      const ShellVar before = lookup_variable(c, shell, assignment->first);
      if (!before.known || !value.known) {
        value = unknown_var();
      } else if (value.array) {
        value.values.insert(value.values.begin(), before.values.begin(), before.values.end());
      } else {
        value.values = {(before.values.empty() ? std::string() : before.values.front()) +
                        (value.values.empty() ? std::string() : value.values.front())};
        value.array = before.array;
      }
    }
    if (value.known && value.values.size() == 1 && !value.array) own[assignment->first] = value.values.front();
    if (Refusal v = judge_command_variable(c, assignment->first, value, shell, depth)) return v;
    set_var(c, shell, assignment->first, value);
  }
  if (i == argv.size()) {
    if (c.exhausted) return limit_refusal(*c.exhausted);
    return std::nullopt;
  }

  Args args;
  for (; i < argv.size(); ++i) {
    const Expanded e = expand_word(c, shell, argv[i], ExpandMode::words);
    for (const std::string& f : e.fields) args.push_back({f, e.unknown, e.why, argv[i].text});
  }
  if (!within_limits(c)) return limit_refusal(*c.exhausted);
  if (args.empty()) return std::nullopt;
  return judge_args(c, command, previous, shell, depth, std::move(args), std::move(own));
}

Refusal judge_script_text(JudgeContext& c, std::string_view text, const ShellState& shell, int depth) {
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
  Refusal v = judge_nested(c, text, shell, depth);
  c.naming = remembered;
  return v;
}

}  // namespace tamlix::guards
