/*
 * Judges shell text by walking it: a line is split into commands, each command's substitutions,
 * redirections and assignments are judged, then its words are expanded, wrappers are taken off and
 * the program's table row picks the rules to run. The first refusal ends the walk and is returned;
 * questions gather in the context instead, so a refusal found later still wins. ShellState carries
 * variables, functions and the working folder from one command to the next, while JudgeContext
 * holds limits and knowledge of written files for the whole call. Nested text comes back through
 * judge_command_line one level deeper, and the limits must be started before the first call.
 */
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

// The outermost line has depth 0 and judge_command_line refuses at depth 5, so a line and four
// levels of text nested in it are read; anything deeper is refused, not passed unread.
constexpr int max_nesting = 5;

// Declared ahead of its body because judge_words, just below, ends in it.
Refusal judge_args(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, ShellState& shell,
                   int depth, Args args, OwnAssignments own);

}  // namespace

// A command text given to a shell or to eval, judged as a nested line: its
// assignments and its changes of folder stay inside it.
Refusal judge_nested(JudgeContext& c, std::string_view text, const ShellState& shell, int depth,
                     std::optional<std::vector<std::string>> positional) {
  // The shell state alone is copied. The context is still shared, so questions, files written and
  // commands counted inside the nested text go on counting for the rest of the call.
  ShellState copy = shell;
  // Without a list the nested text keeps the caller's $1 and on; an empty list, by contrast,
  // clears them.
  if (positional) copy.positional = std::move(positional);
  return judge_command_line(c, text, copy, depth + 1);
}

// Runs the words as a command of their own (what a wrapper, xargs or find -exec runs).
Refusal judge_words(JudgeContext& c, const ShellCommand& command, ShellState& shell, int depth, Args words,
                    OwnAssignments own) {
  // Carries just the expanded words: the outer command's redirections and substitutions are dealt
  // with in judge_shell_command before any program is looked at.
  ShellCommand inner;
  for (const Arg& w : words) inner.words.push_back(w.text);
  inner.piped = false;
  (void)command;
  // The depth stays the same, since no new text is parsed. A chain of wrappers still adds to
  // commands_judged at every step.
  return judge_args(c, inner, nullptr, shell, depth, std::move(words), std::move(own));
}

namespace {

// Takes words already expanded and goes from wrapper to program to rules. No refusal as the result
// doesn't mean no objection: a question may have been left in the context on the way.
Refusal judge_args(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, ShellState& shell,
                   int depth, Args args, OwnAssignments own) {
  ++c.commands_judged;
  if (!within_limits(c)) return limit_refusal(*c.exhausted);
  // Kept so that the loop below sees what unwrapping added or changed. With A=1 env A=1 B=2 prog,
  // A is equal in both maps and was judged as a prefix already, so B alone is judged here.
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
    // Asking doesn't end the matter: check_read still runs on the same path, and its refusal
    // outweighs the question.
    if (reaches_data_folder(c, shell, r.text)) {
      ask_owner(c, "it binds or roots the Tamlix folder somewhere else");
    }
    if (auto v = check_read(c, shell, r, true)) return v;
  }
  if (!u.attach.empty()) {
    std::vector<KillTarget> targets;
    // Processes a wrapper attaches to are judged as if they were signalled. A word that can't be
    // fully expanded goes in as it was written.
    for (const Arg& p : u.attach)
      targets.push_back(resolve_kill_target(c, {KillTarget::Kind::named, p.unknown == Unknown::none ? p.text : p.written, {}}, shell));
    if (auto v = signal_verdict(c, targets)) return v;
  }
  // A wrapper's change of folder holds for the program it starts and no longer. It goes into a
  // copy, so the next command on the line still sees the old folder; both states are handed to the
  // program's own rule below.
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
  // With a shell reading its standard input, a here-document is the script itself and is judged as
  // a nested line.
  if (u.shell_on_stdin && command.stdin_text) return judge_nested(c, *command.stdin_text, *sh, depth);
  // Also guards the index: a wrapper with nothing after it leaves start at the end of args, and
  // the next line reads args[u.start].
  if (u.stop || u.start >= args.size()) return std::nullopt;

  const Arg& program = args[u.start];
  const Args rest(args.begin() + static_cast<std::ptrdiff_t>(u.start) + 1, args.end());
  if (program.unknown == Unknown::any) {
    // The operands are checked before asking, so a secret named in plain sight is refused even
    // though the program is unknown.
    for (const Arg& a : rest)
      if (auto v = check_read(c, *sh, a, false)) return v;
    ask_owner(c, fmt::format("the program it runs is one the guard can't name ({})", program.why));
    return std::nullopt;
  }
  const std::string name = judged_program_name(program.text);
  // Its row of the program table; a program of no row is one the judgement knows nothing of.
  const ProgramFamily* known = family_of(name);
  static const ProgramFamily unknown_family{};
  const ProgramFamily& family = known ? *known : unknown_family;
  if (family.keyword) return std::nullopt;

  // A function defined earlier: its body, with these words as $1 and on.
  if (program.text.find('/') == std::string::npos)
    if (auto f = sh->functions.find(program.text); f != sh->functions.end()) {
      if (depth + 1 >= max_nesting) return std::string(too_deep_refusal);
      ShellState copy = *sh;
      copy.positional = arg_texts(rest);
      const std::string body = f->second;
      // The inner call then finds no function of that name and is judged as an ordinary program.
      // Functions calling each other in a circle end the same way, as each copy is made from the
      // one before.
      copy.functions.erase(program.text);  // a function that calls itself is read once
      return judge_command_line(c, body, copy, depth + 1);
    }

  // A PowerShell script written earlier in the call, run now.
  std::string operand;
  // Finds the first word that isn't an option; an empty word counts as one and ends the search.
  // Lower case, so that Run.PS1 and run.ps1 compare equal.
  for (const Arg& a : rest)
    if (a.text.empty() || !dashed(a.text)) {
      operand = core::ascii_lower(a.text);
      break;
    }
  // A copy, because judging a body works on the same context and may register further scripts
  // while this loop runs.
  const auto registered = c.registered_scripts;
  for (const auto& [script, body] : registered) {
    // PowerShell is taken to run every script registered so far, whatever its arguments say. Other
    // programs with a language need a link to the script: their first operand, their input file,
    // or a word of the command piping into them, as in cat run.ps1 | sh.
    bool applies = name == "pwsh" || name == "powershell" || name == script;
    if (!applies && family.language != Language::none) {
      applies = contains(operand, script) || (command.in_file && contains(core::ascii_lower(*command.in_file), script));
      if (!applies && previous)
        applies = std::any_of(previous->words.begin(), previous->words.end(),
                              [&](const std::string& w) { return contains(core::ascii_lower(w), script); });
    }
    if (!applies) continue;
    // The body is read twice, as shell lines and then as code, since either reading can find what
    // the other misses.
    Refusal v = judge_script_text(c, body, *sh, depth);
    if (!v) v = judge_code_text(c, body, *sh, depth);
    if (v) return v;
  }

  ProgramCall call{c, family, name, rest, command, previous, shell, *sh, own, depth};

  // Writers first: a write into the folder is refused as such.
  if (family.writes())
    if (Refusal v = family.write_rule ? family.write_rule(call) : shaped_writes(call)) return v;

  // What it reads: the program's secrets are never read.
  if (family.reads != Reads::names) {
    // Decides what an operand of unknown value means. For a program that reads contents it goes on
    // to check_read; for the others it is refused when its written form mentions a protected place
    // and is otherwise passed over without a question.
    const bool asks_unknown = family.reads == Reads::contents;
    // Where a copy goes is written, not read.
    std::optional<std::size_t> destination;
    if (family.destination) destination = destination_index(rest, nullptr);
    for (std::size_t k = 0; k < rest.size(); ++k) {
      const Arg& a = rest[k];
      if (destination && k == *destination) continue;
      if (a.unknown == Unknown::any && !asks_unknown) {
        if (c.secrets &&
            (mentions_protected(a.written, *c.secrets) || mentions_relocated_path(a.written, secrets_index(c))))
          return std::string(secret_message);
        continue;
      }
      if (auto v = check_read(c, *sh, a, true)) return v;
    }
    // Searches that read the folder they work in when given none.
    if (c.secrets && sh->cwd && family.searches.in(rest) && operands_of(rest, family.valued).size() <= 1 &&
        holds_secrets(c, *sh->cwd))
      return std::string(secret_message);
  }

  // What it runs: commands given in its options, and its own rule.
  if (Refusal v = judge_option_commands(call)) return v;
  // A settled ruling ends the judgement even when it holds no refusal; an unsettled one leaves the
  // steps below to run.
  if (family.runs)
    if (Ruling r = family.runs(call); r.settled) return r.refusal;

  // A script written with a here-document.
  if (!command.out_targets.empty() && command.stdin_text && family.language != Language::code) {
    // Interpreters of code are left out above because a here-document given to them is their
    // program, which judge_interpreter sees further down.
    auto [next, v] = judge_written_script(c, command, command.out_targets, *sh, depth);
    if (next == Next::verdict) return v;
  }

  // For a writer whose row asks for nothing more, the rules above were the whole judgement; going
  // on would treat it as an unknown program.
  if (family.writes() && !family.judged_on) return std::nullopt;

  if (family.language == Language::code) return judge_interpreter(call);
  // Comes before the test for programs that merely print: a file such as ./echo need not be the
  // echo the table describes, so the file itself is looked at.
  if (program.text.find('/') != std::string::npos) {
    if (Refusal v = judge_program_path(c, program, *sh, depth)) return v;
    if (!is_own_kit_path(c, program.text)) unknown_program(c, *sh, name, rest);
    return std::nullopt;
  }
  if (family.prints) return std::nullopt;
  unknown_program(c, *sh, name, rest);
  return std::nullopt;
}

}  // namespace

// Built once and handed out by reference, so callers may hold on to it. The initialisers go by
// position and must keep the order of the struct's fields.
const LiveChecks& live_checks() {
  static const LiveChecks checks{signal_command, launches_app_copy, quits_or_drives_app, desktop_driver,
                                 applescript_drive_verbs};
  return checks;
}

// A context may bring its own checks; a null pointer means the live ones.
const LiveChecks& checks_of(const JudgeContext& context) { return context.checks ? *context.checks : live_checks(); }

// Sets the file reader and leaves the probe's other members at their defaults.
LiveProbe file_reading_probe() {
  LiveProbe probe;
  probe.read_small_file = [](const std::string& path) { return guards::read_small_file(fs::path(path)); };
  return probe;
}

// Relative paths are taken from the call's working folder, not the shell state's: after a cd in
// the line the caller has to pass an absolute path. No reader or an empty path gives no text, the
// same as a file that can't be read.
std::optional<std::string> read_small_file(const JudgeContext& context, std::string_view path) {
  if (!context.probe.read_small_file || path.empty()) return std::nullopt;
  std::string full(path);
  if (!full.starts_with('/') && !context.cwd.empty()) full = (context.cwd / full).string();
  return context.probe.read_small_file(full);
}

// Links are followed first, so a link placed in a kit folder is judged by where it leads; a path
// that can't be resolved is compared as given. The slash closing each folder name keeps a
// neighbour such as bin-old from matching bin.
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

// HOME is the context's, so $HOME in a command expands to the same home the protected places are
// built from. Without a working folder in the context, cwd stays unset.
ShellState shell_at_start(const JudgeContext& context) {
  ShellState shell;
  shell.vars["HOME"] = ShellVar{{context.home}, true};
  if (!context.cwd.empty()) shell.cwd = context.cwd;
  return shell;
}

// Changes the given shell as it goes, so in cd a; echo x > b the second command is judged with the
// first one's effect.
Refusal judge_command_line(JudgeContext& context, std::string_view text, ShellState& shell, int depth) {
  if (depth >= max_nesting) return std::string(too_deep_refusal);
  if (!within_limits(context)) return limit_refusal(*context.exhausted);
  const SplitCommand split = split_shell_command(text);
  // Registered before any command is judged, so a call is matched to its body wherever on the line
  // the definition stands; of two with one name, the later body stays.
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
      // What the file will hold is known just for a plain overwrite of a known name: an append
      // keeps older text the guard may not have seen.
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
      // Stored after check_write has passed, under the absolute path. A later read of the file in
      // the same call can then be answered without the disk, where the command hasn't run yet.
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
    // All the loop's words become values of one variable, so for f in a b; do rm $f; done has its
    // body judged once with both. Without "in" the shell loops over the positional words, which
    // may be unknown.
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
    // An empty list still gives one empty value, so code that takes the first value finds one.
    if (values.values.empty()) values.values.push_back("");
    set_var(c, shell, argv[1].text, values);
    return std::nullopt;
  }
  for (; i < argv.size(); ++i) {
    auto assignment = assignment_word(argv[i]);
    if (!assignment) break;
    const std::string& first = argv[i].parts.front().text;
    // True when the first "+=" holds the word's first "=". In A+=b they stand at 1 and 2, and 1 <
    // 3; in A=x+=y they stand at 3 and 1, and 3 < 2 fails, so that "+=" is part of the value.
    const bool adds = first.find("+=") != std::string::npos && first.find("+=") < first.find('=') + 1;
    ShellVar value = array_value(c, shell, assignment->second);
    if (!value.array) {
      const Expanded e = expand_word(c, shell, assignment->second, ExpandMode::assignment);
      value = e.unknown == Unknown::any ? unknown_var() : ShellVar{e.fields, true};
    }
    if (adds) {
      // Appending needs both halves: if either is unknown, the whole value is. Otherwise A=x
      // followed by A+=y gives xy, and adding (c) to (a b) gives a b c.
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
    // Judged after the append, so the check sees the full value and not just the added piece.
    if (Refusal v = judge_command_variable(c, assignment->first, value, shell, depth)) return v;
    set_var(c, shell, assignment->first, value);
  }
  // Nothing but assignments or redirections, so there is no program to judge. The limit is asked
  // about again because expanding the values may have used it up.
  if (i == argv.size()) {
    if (c.exhausted) return limit_refusal(*c.exhausted);
    return std::nullopt;
  }

  Args args;
  // One word can give several arguments or none: an unquoted empty variable vanishes and the next
  // word becomes the program. Each argument keeps its word as written, for messages and for checks
  // on unknown values.
  for (; i < argv.size(); ++i) {
    const Expanded e = expand_word(c, shell, argv[i], ExpandMode::words);
    for (const std::string& f : e.fields) args.push_back({f, e.unknown, e.why, argv[i].text});
  }
  // Asked before the empty test, so that an expansion cut short by a limit is refused and not
  // mistaken for a command without words.
  if (!within_limits(c)) return limit_refusal(*c.exhausted);
  if (args.empty()) return std::nullopt;
  return judge_args(c, command, previous, shell, depth, std::move(args), std::move(own));
}

// Judges a script body while c.naming tells the checks whether one of its lines both names the app
// and looks up or kills processes by name. The two must share a line; apart they don't count.
Refusal judge_script_text(JudgeContext& c, std::string_view text, const ShellState& shell, int depth) {
  const std::string lower = core::lower_text(text);
  bool naming = false;
  for (std::string_view line : core::split_lines(lower)) {
    bool names_app = contains(line, "tam lix");
    for (auto at = line.find("tamlix"); !names_app && at != std::string_view::npos; at = line.find("tamlix", at + 1)) {
      // A letter, digit, hyphen, dot or underscore beside the name makes it part of a longer one,
      // such as a bundle identifier. Line ends count as edges: with the six-letter name at 6 in a
      // line of 12, at + 6 reaches the size.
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
  // Put back after the judgement, refused or not, so a script run from within another doesn't
  // leave its own answer behind for the outer one.
  const std::optional<bool> remembered = c.naming;
  c.naming = naming;
  Refusal v = judge_nested(c, text, shell, depth);
  c.naming = remembered;
  return v;
}

}  // namespace tamlix::guards
