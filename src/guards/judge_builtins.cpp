/*
 * Follows what a shell line does to its own shell, so that a later command is judged in the state
 * it would run in. A builtin's rule gets a ProgramCall, reads its arguments and writes the effect
 * into `line`, the state the commands after it see. Text that would be run, by the builtin or by a
 * program that reads a variable, goes back to the judge, and a Refusal from there ends the rule.
 * What can't be read becomes an unknown value or a question to the owner. Variables are stored
 * through set_var, which also feeds the history judge_arithmetic can search.
 */
#include "guards/judge_builtins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "core/text.hpp"
#include "guards/app_identity.hpp"
#include "guards/command_words.hpp"
#include "guards/judge_paths.hpp"
#include "guards/live_judge.hpp"
#include "guards/shell_lex.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

// Keeps two records: shell.vars holds the value now, values_given what the name was given across
// the call, for judge_arithmetic with `every_value`. The history has to be filled first, since the
// move below empties `value`.
void set_var(JudgeContext& c, ShellState& shell, const std::string& name, ShellVar value) {
  if (value.known) {
    std::vector<std::string>& given = c.values_given[name];
    // The size is tested before the insert, so one array may carry the list past 64: 63 values and
    // an array of 10 make 73, and later ones are dropped.
    if (given.size() < 64) given.insert(given.end(), value.values.begin(), value.values.end());
  }
  shell.vars[name] = std::move(value);
  // Giving a known name a new value doesn't grow the map, so the limit counts names, not
  // assignments. A reason set earlier is kept.
  if (shell.vars.size() > c.limits.variables && !c.exhausted)
    c.exhausted = fmt::format("it sets more than {} variables", c.limits.variables);
}

ShellVar unknown_var() { return ShellVar{{}, false}; }

// Lexes the text between the brackets again and expands it word by word, so `(a b)` gives the
// values a and b. A plain value comes back with `array` false, and with `known` false if it has
// text, so callers must look at `array` first.
ShellVar array_value(JudgeContext& c, const ShellState& shell, const ShellWord& value) {
  ShellVar out{{}, true};
  for (const WordPart& p : value.parts) {
    if (p.kind != WordPart::Kind::array) {
      if (!p.text.empty()) out.known = false;
      continue;
    }
    out.array = true;
    for (const ShellToken& t : lex_shell(p.text)) {
      if (t.kind != ShellToken::Kind::word) {
        // A line break merely separates the words of an array; another operator in there means the
        // list wasn't understood.
        if (t.kind != ShellToken::Kind::control || t.text != "\n") out.known = false;
        continue;
      }
      // [3]=x and ([k]=v) give places the guard does not keep.
      if (t.text.starts_with('[')) out.known = false;
      // One word may expand to several fields or to none, so the values needn't match the written
      // words in number.
      const Expanded e = expand_word(c, shell, ShellWord{t.text, t.parts, std::nullopt}, ExpandMode::words);
      if (e.unknown == Unknown::any) out.known = false;
      out.values.insert(out.values.end(), e.fields.begin(), e.fields.end());
    }
  }
  // A half-read list would pass for the whole one, so an unknown array keeps no values.
  if (out.array && !out.known) out.values.clear();
  return out;
}

// Sorts the name into one of three groups: the value is itself a command line, it names files read
// as code or settings, or it loads a library. Questions are noted in the context and give nullopt;
// a Refusal comes back only for the data folder or from judging the text. Callers run this before
// they set the variable.
Refusal judge_command_variable(JudgeContext& c, const std::string& name, const ShellVar& value,
                               const ShellState& shell, int depth) {
  static constexpr std::string_view commands[] = {
      "PAGER", "GIT_PAGER", "MANPAGER", "SYSTEMD_PAGER", "EDITOR", "VISUAL", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR",
      "GIT_SSH_COMMAND", "GIT_SSH", "GIT_ASKPASS", "SSH_ASKPASS", "SUDO_ASKPASS", "GIT_EXTERNAL_DIFF",
      "GIT_PROXY_COMMAND", "PROMPT_COMMAND", "LESSOPEN", "LESSCLOSE", "BROWSER", "TERMINAL", "FCEDIT",
      "PS0", "PS1", "PS2", "PS4", "MANOPT", "RSYNC_RSH", "RSYNC_CONNECT_PROG", "CVS_RSH", "SHELL"};
  static constexpr std::string_view scripts[] = {"BASH_ENV", "ENV", "ZDOTDIR", "PYTHONSTARTUP", "PERL5OPT",
                                                 "RUBYOPT", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_PARAMETERS",
                                                 "GIT_EXEC_PATH"};
  static constexpr std::string_view libraries[] = {"LD_PRELOAD", "LD_AUDIT", "GCONV_PATH"};
  const bool command = std::find(std::begin(commands), std::end(commands), name) != std::end(commands);
  const bool script = std::find(std::begin(scripts), std::end(scripts), name) != std::end(scripts);
  const bool library = std::find(std::begin(libraries), std::end(libraries), name) != std::end(libraries);
  if (!command && !script && !library) return std::nullopt;
  if (!value.known) {
    ask_owner(c, fmt::format("it sets `{}`, which programs run, to what the guard can't read", name));
    return std::nullopt;
  }
  for (const std::string& v : value.values) {
    if (v.empty()) continue;
    if (library) {
      ask_owner(c, fmt::format("it sets `{}`, which loads code into the programs it starts", name));
      return std::nullopt;
    }
    // The value is judged as a line of its own: `PAGER='less -R'` is read as the command `less
    // -R`. Prompts are the exception, as they are mostly plain text: `PS1='> '` passes, while
    // `PS1='$(date)'` becomes a question.
    if (command) {
      // A prompt runs only what it substitutes.
      if (name.starts_with("PS") && v.find("$(") == std::string::npos && v.find('`') == std::string::npos) continue;
      if (name.starts_with("PS")) {
        ask_owner(c, fmt::format("it sets `{}`, a prompt that runs commands", name));
        return std::nullopt;
      }
      if (Refusal r = judge_nested(c, v, shell, depth)) return r;
      continue;
    }
    // Files other programs read as code or as their settings.
    if (names_data_folder(c, shell, v)) return folder_verdict();
    if (name == "BASH_ENV" || name == "ENV" || name == "PYTHONSTARTUP") {
      // A script the same call writes first may not be on disk yet, so its text can't be judged
      // now and the owner is asked instead.
      if (written_in_call(c, shell, v) && !file_text_now(c, shell, v)) {
        ask_owner(c, fmt::format("it sets `{}` to a script written earlier in the call", name));
        return std::nullopt;
      }
      if (auto text = file_text_now(c, shell, v)) {
        // Python runs PYTHONSTARTUP as Python code; the other two name shell scripts, so their
        // text is judged as shell lines.
        Refusal r = name == "PYTHONSTARTUP" ? judge_code_text(c, *text, shell, depth) : judge_nested(c, *text, shell, depth);
        if (r) return r;
      }
      continue;
    }
    // The script names left over here point at folders, options or settings that aren't read
    // through, so a value that isn't empty is enough for a question.
    ask_owner(c, fmt::format("it sets `{}`, which changes what the programs it starts run", name));
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// `export NAME=value` and its kin; -a, -A and -n make arrays and references
// the guard does not follow.
Refusal declare_refusal(JudgeContext& c, const ShellCommand& command, const Args& args, ShellState& shell, int depth) {
  // Once set, this holds for the words after the option: in `declare -A m=1 n=2` both m and n
  // become unknown. An indexed array from -a stays readable through array_value.
  bool opaque = false;
  for (const Arg& a : args) {
    if (dashed(a.text) && a.unknown == Unknown::none) {
      if (a.text.find_first_of("An") != std::string::npos) opaque = true;
      continue;
    }
    // The written form still shows the name when the value can't be read: `export PAGER=$(cmd)`
    // must be filed under PAGER, so that its question is asked.
    const std::string& text = a.unknown == Unknown::any ? a.written : a.text;
    const auto eq = text.find('=');
    std::string name = text.substr(0, eq);
    if (name.ends_with('+')) name.pop_back();
    if (name.empty() || !env_assignment(name + "=")) continue;
    // `export NAME` without "=" passes on a variable that is already set; its value stays as it
    // was.
    if (eq == std::string::npos) continue;
    // An array counts as unreadable when expanded as an ordinary argument, yet array_value may
    // still read it, so such a word isn't given up here.
    const bool array_word = std::any_of(command.argv.begin(), command.argv.end(), [&](const ShellWord& w) {
      return w.text == a.written && std::any_of(w.parts.begin(), w.parts.end(), [](const WordPart& p) {
               return p.kind == WordPart::Kind::array;
             });
    });
    if (opaque || (a.unknown == Unknown::any && !array_word)) {
      if (Refusal v = judge_command_variable(c, name, unknown_var(), shell, depth)) return v;
      set_var(c, shell, name, unknown_var());
      continue;
    }
    // The word again, read as an assignment (tilde after "=" and ":").
    ShellVar value{{a.text.substr(eq + 1)}, true};
    for (const ShellWord& w : command.argv)
      if (w.text == a.written && w.text.find('=') != std::string::npos) {
        ShellWord rest = w;
        // A word whose "=" stands inside quotes, as in `export 'A=b c'`, skips the second reading
        // and keeps the text after "=", here `b c`.
        if (!rest.parts.empty() && rest.parts.front().kind == WordPart::Kind::text && !rest.parts.front().quoted) {
          const std::string& first = rest.parts.front().text;
          const auto at = first.find('=');
          if (at != std::string::npos) {
            rest.parts.front().text = first.substr(at + 1);
            value = array_value(c, shell, rest);
            // array_value finds out whether this is an array at all; if not, its result is thrown
            // away and the word is expanded as a plain assignment.
            if (!value.array) {
              const Expanded e = expand_word(c, shell, rest, ExpandMode::assignment);
              value = e.unknown == Unknown::any ? unknown_var() : ShellVar{e.fields, true};
            }
          }
        }
        break;
      }
    if (Refusal v = judge_command_variable(c, name, value, shell, depth)) return v;
    set_var(c, shell, name, value);
  }
  return std::nullopt;
}

// `read`, `mapfile`, `readarray` and `printf -v` set variables from what they
// read; `valued` are the builtin's options that take a value.
void read_variables(JudgeContext& c, std::string_view name, const ShellCommand& command, const ShellCommand* previous,
                    const Args& args, WordList valued, ShellState& shell) {
  if (name == "mapfile" || name == "readarray") {
    const auto ops = operands_of(args, valued);
    // The last operand is taken as the array's name. Its lines aren't worked out, so the value is
    // unknown whatever the input was.
    set_var(c, shell, ops.empty() ? "MAPFILE" : ops.back()->text, unknown_var());
    return;
  }
  if (name == "printf") {
    // In `printf -v x '%s' a` the name is the word after -v, and the format and its values begin
    // one further on. A single word that isn't fully known leaves x unknown.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i].text == "-v") {
        std::vector<std::string> rest;
        bool known = true;
        for (std::size_t k = i + 2; k < args.size(); ++k) {
          known = known && args[k].unknown == Unknown::none;
          rest.push_back(args[k].text);
        }
        auto out = known ? printf_output(rest) : std::nullopt;
        set_var(c, shell, args[i + 1].text, out ? ShellVar{{*out}, true} : unknown_var());
      }
    return;
  }
  // read [-r] [-a array] [-d delim] ... NAME...
  bool array = false;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (a == "-a") {
      array = true;
      if (i + 1 < args.size()) names.push_back(args[++i].text);
    } else if (core::one_of(a, valued)) {
      ++i;
    } else if (!dashed(a)) {
      names.push_back(a);
    }
  }
  // Without a name the shell's read puts the line into REPLY.
  if (names.empty()) names.push_back("REPLY");
  std::optional<std::string> input;
  // Sources are tried from the most direct to the least: a here-string, then input text that needs
  // no expansion, then what the command before the pipe would print. If none can be read, the
  // names become unknown rather than keep their old values.
  if (command.here_string) {
    const Expanded e = expand_word(c, shell, *command.here_string, ExpandMode::single);
    if (e.unknown != Unknown::any && !e.fields.empty()) input = e.fields.front();
  } else if (command.stdin_text && !command.stdin_expanded) {
    input = *command.stdin_text;
  } else if (command.piped && previous) {
    const Printed p = command_output(c, shell, *previous);
    if (p.unknown != Unknown::any) input = p.text;
  }
  if (!input || array) {
    for (const std::string& n : names) set_var(c, shell, n, unknown_var());
    return;
  }
  std::string line = input->substr(0, input->find('\n'));
  std::vector<std::string> words;
  std::size_t at = 0;
  // With `read a b` on the line `x y z`, a gets x and the last name takes the rest, so b gets `y
  // z`. Names beyond the last word get empty text: `at` then stands at the line's end, and
  // std::min keeps substr within range.
  for (std::size_t k = 0; k < names.size(); ++k) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (k + 1 == names.size()) {
      std::string rest = line.substr(std::min(at, line.size()));
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
      words.push_back(rest);
    } else {
      const auto end = line.find_first_of(" \t", at);
      words.push_back(line.substr(std::min(at, line.size()), end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? line.size() : end;
    }
  }
  for (std::size_t k = 0; k < names.size(); ++k) set_var(c, shell, names[k], ShellVar{{words[k]}, true});
}

// `cd DIR`, `pushd DIR`, `popd`: later commands of the line work there.
void move_folder(JudgeContext& c, std::string_view name, const Args& args, ShellState& shell) {
  const auto ops = operands_of(args);
  // Left empty, this means the folder is no longer known. Relative paths after it can't be
  // resolved, which is better than resolving them against the wrong folder.
  std::optional<fs::path> target;
  // pushd +N / -N and popd +N / -N turn the stack round: the guard doesn't follow.
  if ((name == "pushd" || name == "popd") && !args.empty() && args.front().text.size() > 1 &&
      (args.front().text[0] == '+' || args.front().text[0] == '-') &&
      std::all_of(args.front().text.begin() + 1, args.front().text.end(), core::is_ascii_digit)) {
    shell.oldpwd = shell.cwd;
    shell.cwd.reset();
    shell.dir_stack.clear();
    return;
  }
  if (name == "popd") {
    // With nothing on the stack popd fails in the shell too, so the folder stays.
    if (shell.dir_stack.empty()) return;
    target = shell.dir_stack.back();
    shell.dir_stack.pop_back();
    shell.oldpwd = shell.cwd;
    shell.cwd = target;
    return;
  }
  if (ops.empty()) {
    // A HOME set earlier on the line decides where a bare `cd` goes; the guard's own home folder
    // stands in when that value can't be told.
    const ShellVar home = lookup_variable(c, shell, "HOME");
    target = home.known && home.values.size() == 1 ? fs::path(home.values.front()) : fs::path(c.home);
  } else if (ops.front()->unknown == Unknown::any) {
    target.reset();
  } else if (ops.front()->text == "-") {
    target = shell.oldpwd;
    if (!target) target.reset();
  } else {
    const std::string dir = ops.front()->text;
    if (dir.starts_with('/')) {
      target = fs::path(dir).lexically_normal();
    } else {
      // CDPATH is searched first for a name that does not begin with "." or "/".
      const ShellVar cdpath = lookup_variable(c, shell, "CDPATH");
      if (!dir.starts_with('.') && cdpath.known && !cdpath.values.empty() && !cdpath.values.front().empty()) {
        std::string_view dirs = cdpath.values.front();
        // Entries are tried in order and the first folder that exists wins: with
        // `CDPATH=/srv:/opt`, `cd app` looks at /srv/app, then /opt/app. An empty entry stands for
        // the current folder.
        while (!dirs.empty() && !target) {
          const auto colon = dirs.find(':');
          const std::string base(dirs.substr(0, colon));
          dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
          fs::path candidate = base.empty() ? fs::path(dir) : fs::path(base) / dir;
          if (candidate.is_relative() && shell.cwd) candidate = *shell.cwd / candidate;
          std::error_code ec;
          // count_lookup comes first so that the disk isn't touched once a limit is passed.
          if (count_lookup(c) && fs::is_directory(candidate, ec)) target = candidate.lexically_normal();
        }
      }
      // Reached by names starting with "." and by those CDPATH didn't find. If the current folder
      // is unknown, a relative step leaves it unknown.
      if (!target && shell.cwd) target = (*shell.cwd / dir).lexically_normal();
    }
  }
  // The folder being left is pushed even when unknown, so the matching popd brings back that same
  // uncertainty.
  if (name == "pushd") shell.dir_stack.push_back(shell.cwd);
  shell.oldpwd = shell.cwd;
  shell.cwd = target;
}

}  // namespace

// Splits a word into name and value while keeping the value's parts, so that it can still be
// expanded. `A=x$Y` gives A and a word whose first part is `x`, followed by the part for $Y. The
// "=" must be in the unquoted first part: the shell takes `'A=1'` for a program name.
std::optional<std::pair<std::string, ShellWord>> assignment_word(const ShellWord& w) {
  if (w.process || w.parts.empty()) return std::nullopt;
  const WordPart& first = w.parts.front();
  if (first.kind != WordPart::Kind::text || first.quoted) return std::nullopt;
  const auto eq = first.text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  std::string name = first.text.substr(0, eq);
  if (name.ends_with('+')) name.pop_back();
  if (!env_assignment(name + "=")) return std::nullopt;
  ShellWord value;
  value.text = w.text.substr(w.text.find('=') + 1);
  value.parts = w.parts;
  // Only the first part holds the name, so it alone is cut; the later parts keep their quoting and
  // expansions.
  value.parts.front().text = first.text.substr(eq + 1);
  return std::pair{name, value};
}

// Sums and array indexes are judged before the values are stored, since evaluating them can run
// commands. `a[i]=1` counts because its "[" comes before the "=", while the bracket in `a=x[1]`
// belongs to the value.
Ruling declare_variables(ProgramCall& p) {
  // With -i every value is a sum, evaluated as one.
  const bool sums = std::any_of(p.args.begin(), p.args.end(), [](const Arg& a) {
    return a.text.starts_with('-') && !a.text.starts_with("--") && a.text.find('i') != std::string::npos;
  });
  for (const Arg& a : p.args)
    if (!a.text.starts_with('-') && (sums || a.text.find('[') < a.text.find('=')))
      if (Refusal v = judge_arithmetic(p.context, p.here, a.unknown == Unknown::any ? a.written : a.text, p.depth))
        return answer(v);
  // This second pass reads the same words as assignments and writes them into the line's state.
  return answer(declare_refusal(p.context, p.command, p.args, p.line, p.depth));
}

Ruling reading_builtin(ProgramCall& p) {
  read_variables(p.context, p.name, p.command, p.previous, p.args, p.family.valued, p.line);
  return answer(std::nullopt);
}

Ruling judge_printf(ProgramCall& p) {
  if (std::none_of(p.args.begin(), p.args.end(), [](const Arg& a) { return a.text == "-v"; })) return goes_on();
  // The name of -v may be an array element, whose index is a sum.
  for (std::size_t k = 0; k + 1 < p.args.size(); ++k)
    if (p.args[k].text == "-v")
      if (Refusal v = judge_arithmetic(p.context, p.here, p.args[k + 1].unknown == Unknown::any ? p.args[k + 1].written
                                                                                                 : p.args[k + 1].text,
                                       p.depth))
        return answer(v);
  return reading_builtin(p);
}

Ruling change_folder(ProgramCall& p) {
  move_folder(p.context, p.name, p.args, p.line);
  return answer(std::nullopt);
}

// The words are joined into one line before they run, so one that can't be read spoils the whole
// text: `eval ls $X` may hold a second command in X. The rule then asks and judges nothing of it.
Ruling judge_eval(ProgramCall& p) {
  for (const Arg& a : p.args)
    if (a.unknown == Unknown::any) {
      ask_owner(p.context, fmt::format("it evals text the guard can't read ({})", a.why));
      return answer(std::nullopt);
    }
  // eval runs in this very shell: its cd, its variables and its functions
  // hold for the commands after it.
  return answer(judge_command_line(p.context, joined_args(p.args), p.line, p.depth + 1));
}

namespace {

// The signals whose trap runs between the line's own commands.
bool traps_between_commands(const Args& signals) {
  // A signal that can't be read might be one of these, so it counts as one. Names are lowered
  // first, so DEBUG and SIGDEBUG both match.
  return std::any_of(signals.begin(), signals.end(), [](const Arg& s) {
    return s.unknown == Unknown::any || core::one_of(core::ascii_lower(s.text), {"debug", "return", "err", "sigdebug",
                                                                                 "sigreturn", "sigerr"});
  });
}

// Whether shell text changes what the commands after it run in: the folder,
// aliases, functions, variables or options.
bool changes_the_shell(std::string_view text) {
  // Looks at how the commands begin and doesn't judge them. It errs on the wide side: a plain
  // printf counts, and so does `X=1 cmd`, as a mistake here costs no more than a question.
  const SplitCommand split = split_shell_command(text);
  if (!split.functions.empty()) return true;
  return std::any_of(split.commands.begin(), split.commands.end(), [](const ShellCommand& c) {
    if (c.words.empty()) return false;
    const std::string first = judged_program_name(c.words.front());
    return first.find('=') != std::string::npos ||
           core::one_of(first, {"cd", "pushd", "popd", "alias", "hash", "eval", "source", ".", "export", "declare",
                                "typeset", "local", "readonly", "set", "shopt", "unset", "enable", "read", "mapfile",
                                "readarray", "printf", "let", "trap", "builtin", "command"});
  });
}

}  // namespace

Ruling judge_trap(ProgramCall& p) {
  const Args& rest = p.args;
  if (rest.empty() || core::one_of(rest.front().text, {"-l", "-p", "-", "--"})) return answer(std::nullopt);
  if (rest.front().unknown == Unknown::any) {
    ask_owner(p.context, fmt::format("it sets a trap the guard can't read ({})", rest.front().why));
    return answer(std::nullopt);
  }
  const std::string& text = rest.front().text;
  const Args signals(rest.begin() + 1, rest.end());
  // A trap that runs between commands and changes the shell changes what
  // every command after it runs in, at a time the guard can't follow.
  if (traps_between_commands(signals) && changes_the_shell(text))
    ask_owner(p.context, fmt::format("it sets a trap that changes the shell between commands (`{}`)", shown(text)));
  // It runs later, in the state the line is in then: judged again at its end.
  p.line.traps.push_back(text);
  // The signal may also arrive while the line is still running, so the text has to pass in the
  // present state as well.
  return answer(judge_nested(p.context, text, p.here, p.depth));
}

Ruling judge_alias(ProgramCall& p) {
  for (const Arg& a : p.args) {
    const auto eq = a.text.find('=');
    if (a.text.starts_with('-') || eq == std::string::npos || eq == 0) continue;
    const std::string name = a.text.substr(0, eq);
    // An entry without text marks a name that is an alias for something unreadable, which differs
    // from a name with no entry. `alias ll='ls -l'` stores `ls -l` under ll, and a bare `alias ll`
    // sets nothing.
    if (a.unknown == Unknown::any) p.line.aliases[name] = std::nullopt;
    else p.line.aliases[name] = a.text.substr(eq + 1);
  }
  return answer(std::nullopt);
}

Ruling judge_unalias(ProgramCall& p) {
  for (const Arg& a : p.args) {
    if (a.text == "-a") p.line.aliases.clear();
    else p.line.aliases.erase(a.text);
  }
  return answer(std::nullopt);
}

// Files the path as an alias of the names after it, so it is found the same way as one. Aliases
// hold shell text, hence the quoting: a path with a space must stay one word.
Ruling judge_hash(ProgramCall& p) {
  const Args& args = p.args;
  // The bound adds to both sides because `args.size() - 2` would wrap round to a huge number when
  // there are fewer than two words.
  for (std::size_t k = 0; k + 2 < args.size() + 1; ++k) {
    if (args[k].text != "-p" || k + 2 >= args.size()) continue;
    const Arg& path = args[k + 1];
    for (std::size_t n = k + 2; n < args.size(); ++n)
      p.line.aliases[args[n].text] =
          path.unknown == Unknown::any ? std::nullopt : std::optional<std::string>(shell_quoted(path.text));
    break;
  }
  return answer(std::nullopt);
}

// Works through a growing list of texts: the expression, then the values of the names found in it.
// With `n='m+1'` and `m=3`, judging `n` reads `n`, then `m+1`, then `3`. A name is followed once,
// so `x=y; y=x` comes to an end, and no more than 64 texts are read.
Refusal judge_arithmetic(JudgeContext& c, const ShellState& shell, std::string_view expr, int depth,
                         bool every_value) {
  std::vector<std::string> texts{std::string(expr)};
  std::set<std::string> named;
  for (std::size_t k = 0; k < texts.size() && k < 64; ++k) {
    // Must be a copy: the inserts below may move the vector's strings while this text is still
    // being scanned.
    const std::string text = texts[k];
    // The echo in front makes the expression a whole command line, so the nested judge comes upon
    // its substitutions as it would in a real command.
    if (text.find("$(") != std::string::npos || text.find('`') != std::string::npos)
      if (Refusal v = judge_nested(c, "echo " + text, shell, depth)) return v;
    for (std::size_t at = 0; at < text.size();) {
      if (!(std::isalpha(static_cast<unsigned char>(text[at])) || text[at] == '_')) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      const std::string name = text.substr(at, end - at);
      at = end;
      if (!named.insert(name).second) continue;
      const ShellVar v = lookup_variable(c, shell, name);
      if (v.known) texts.insert(texts.end(), v.values.begin(), v.values.end());
      // A loop or a function may run the expression while the name holds a value from elsewhere in
      // the call, so the earlier ones are searched too.
      if (every_value)
        if (auto given = c.values_given.find(name); given != c.values_given.end())
          texts.insert(texts.end(), given->second.begin(), given->second.end());
    }
  }
  return std::nullopt;
}

Ruling judge_let(ProgramCall& p) {
  for (const Arg& a : p.args)
    if (Refusal v = judge_arithmetic(p.context, p.here, a.unknown == Unknown::any ? a.written : a.text, p.depth))
      return answer(v);
  return answer(std::nullopt);
}

Ruling judge_double_bracket(ProgramCall& p) {
  const Args& args = p.args;
  for (std::size_t k = 0; k < args.size(); ++k) {
    // These tests evaluate both sides as sums: for `[[ x -eq 3 ]]` the operands are x and 3. The
    // -v test takes just the name after it, whose index may be a sum.
    const bool test = core::one_of(args[k].text, {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"});
    std::vector<const Arg*> operands;
    if (test && k > 0) operands.push_back(&args[k - 1]);
    if ((test || args[k].text == "-v") && k + 1 < args.size()) operands.push_back(&args[k + 1]);
    for (const Arg* a : operands)
      if (Refusal v = judge_arithmetic(p.context, p.here, a->unknown == Unknown::any ? a->written : a->text, p.depth))
        return answer(v);
  }
  return goes_on();
}

Ruling judge_shopt(ProgramCall& p) {
  bool setting = false;
  for (const Arg& a : p.args) {
    if (a.unknown == Unknown::none && a.text.starts_with('-')) {
      // Each option word decides anew for the names that follow it.
      setting = a.text.find('s') != std::string::npos;
      continue;
    }
    // A word that can't be read might name one of these options, so it widens the globs even
    // without -s. Nothing here narrows them again, not even `shopt -u`.
    if (a.unknown == Unknown::any ||
        (setting && core::one_of(a.text, {"dotglob", "globstar", "extglob", "nocaseglob", "globasciiranges"})))
      p.line.globs_widened = true;
  }
  return answer(std::nullopt);
}

// -f applies to the words after it, turning them from variable names into function names.
Ruling judge_unset(ProgramCall& p) {
  bool functions = false;
  for (const Arg& a : p.args) {
    if (a.text == "-f") functions = true;
    else if (!dashed(a.text)) {
      if (functions) p.line.functions.erase(a.text);
      else set_var(p.context, p.line, a.text, ShellVar{{""}, true});
    }
  }
  return answer(std::nullopt);
}

Ruling judge_set(ProgramCall& p) {
  const Args& rest = p.args;
  std::size_t k = 0;
  while (k < rest.size() && dashed(rest[k].text) && rest[k].text != "--") ++k;
  if (k < rest.size() && rest[k].text == "--") ++k;
  // `set -- a b` makes the positional words a and b, and a bare `set --` empties them, which the
  // second half of the test catches. With options alone, as in `set -e`, they stay as they were.
  if (k < rest.size() || (k > 0 && rest[k - 1].text == "--")) {
    // An unreadable word may expand to several words or to none and so shift the ones after it;
    // the whole list is then unknown, not just one place.
    bool known = std::all_of(rest.begin() + static_cast<std::ptrdiff_t>(k), rest.end(),
                             [](const Arg& a) { return a.unknown != Unknown::any; });
    if (known) p.line.positional = arg_texts(rest, k);
    else p.line.positional.reset();
  }
  return answer(std::nullopt);
}

Ruling judge_shift(ProgramCall& p) {
  ShellState& shell = p.line;
  if (shell.positional) {
    // A count that isn't a number is read as 1. Taking the smaller of count and size keeps the
    // erase inside the list: `shift 2` on a, b, c leaves c.
    const std::size_t n = p.args.empty() ? 1 : static_cast<std::size_t>(parse_pid(p.args.front().text).value_or(1));
    const auto count = static_cast<std::ptrdiff_t>(std::min(n, shell.positional->size()));
    shell.positional->erase(shell.positional->begin(), shell.positional->begin() + count);
  }
  return answer(std::nullopt);
}

Ruling judge_enable(ProgramCall& p) {
  if (!has_option(p.args, {"-f"})) return goes_on();
  ask_owner(p.context, "it loads a builtin from a library");
  return answer(std::nullopt);
}

}  // namespace tamlix::guards
