/*
 * Finds the shell text that a command will run, wherever it comes from, and hands it to the nested
 * judge, so a command inside another is held to the same rules. The text may be an argument, a
 * script, standard input, a schedule, a makefile recipe or an option's value. Text that is known
 * to exist but can't be read becomes a question to the owner, and the first refusal ends the
 * judging. The finders share one way to learn what standard input holds, and pass the depth along
 * with each nested text. A file written earlier in the call counts as unreadable when its present
 * text isn't known.
 */
#include "guards/judge_shells.hpp"

#include <fmt/format.h>

#include <functional>

#include "core/text.hpp"
#include "guards/judge_paths.hpp"
#include "guards/live_judge.hpp"

namespace tamlix::guards {

using Unknown = Expanded::Unknown;

namespace {

// Shell text fed on standard input, judged; asked about when it can't be read.
Refusal judge_fed_shell_text(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous,
                             ShellState& shell, int depth, std::string_view who) {
  // No value means that nothing is fed, so there is nothing to judge. That differs from a value
  // marked unknown, which is text that exists but can't be read.
  const std::optional<Printed> fed = fed_text(c, shell, command, previous);
  if (!fed) return std::nullopt;
  if (fed->unknown == Unknown::any) {
    ask_owner(c, fmt::format("{} runs shell text the guard can't read ({})", who, fed->why));
    return std::nullopt;
  }
  return judge_nested(c, fed->text, shell, depth);
}


// at, batch and crontab keep shell text to run later, as this shell would.
Refusal later_refusal(ProgramCall& p) {
  JudgeContext& c = p.context;
  const std::string_view name = p.name;
  const Args& args = p.args;
  ShellState& shell = p.here;
  const int depth = p.depth;
  if (name == "crontab" && (has_option(args, {"-l", "-r", "-i"}) || has_short_flag(args, 'l'))) return std::nullopt;
  if (name == "crontab" && has_option(args, {"-e"})) {
    ask_owner(c, "it edits his table of commands run on a schedule");
    return std::nullopt;
  }
  if (name != "crontab" && has_option(args, {"-l", "-r", "-d", "-c", "-V"})) return std::nullopt;
  std::optional<Printed> text;
  std::vector<Arg> files = option_values(args, {"-f"}, {"--file"});
  if (name == "crontab") {
    // Only crontab takes its file as an operand. The operands of at are a time, so there the file
    // can come from -f alone.
    auto ops = operands_of(args, p.family.valued);
    if (!ops.empty() && !names_standard_input(ops.front()->text)) files.push_back(*ops.front());
  }
  if (!files.empty() && !names_standard_input(files.front().text)) {
    const Arg& f = files.front();
    // What is on disk may not be what the later run will read if an earlier command writes the
    // file, so such a file is asked about unless its new text is known.
    if (f.unknown == Unknown::any || (written_in_call(c, shell, f.text) && !file_text_now(c, shell, f.text)))
      text = Printed{"", Unknown::any, fmt::format("the file `{}`", shown(f.unknown == Unknown::any ? f.written : f.text))};
    else
      text = Printed{file_text_now(c, shell, f.text).value_or(""), Unknown::none, ""};
  } else {
    text = fed_text(c, shell, p.command, p.previous);
  }
  if (!text) return std::nullopt;
  if (text->unknown == Unknown::any) {
    ask_owner(c, fmt::format("{} keeps commands the guard can't read to run later ({})", name, text->why));
    return std::nullopt;
  }
  // For at and batch the whole input is one shell script; only crontab's has to be taken apart
  // line by line.
  if (name != "crontab") return judge_nested(c, text->text, shell, depth);
  // A crontab line: five time fields (or one @word), then the command.
  for (std::string_view line : core::split_lines(text->text)) {
    line = core::trim_text(line);
    if (line.empty() || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    // The equals sign must come before the first blank. "PATH=/bin" is skipped, while in "* * * *
    // * A=1 run" the first blank comes earlier, so the line is read as a command.
    if (eq != std::string_view::npos && line.find_first_of(" \t") > eq) continue;  // NAME=value
    // Each round steps over one field and the blanks after it. "0 5 * * 1 run" takes five rounds
    // and ends at position 10, where "run" starts; "@daily run" takes one and ends at 7.
    std::size_t fields = line.starts_with('@') ? 1 : 5, at = 0;
    for (std::size_t k = 0; k < fields && at != std::string_view::npos; ++k) {
      at = line.find_first_of(" \t", at);
      if (at != std::string_view::npos) at = line.find_first_not_of(" \t", at);
    }
    // A line that runs out before its fields do holds no command.
    if (at == std::string_view::npos) continue;
    if (Refusal v = judge_nested(c, line.substr(at), shell, depth)) return v;
  }
  return std::nullopt;
}

// make runs its makefile's recipes (and $(shell ...) calls) as shell text:
// each is judged with the makefile's simple variables put in, and what the
// guard cannot put in standing as a plain word.
Refusal make_refusal(JudgeContext& c, const Args& args, const ShellCommand& command, const ShellCommand* previous,
                     ShellState& shell, int depth) {
  // A copy, so that -C moves the folder for make alone and the commands after it still work where
  // they did.
  ShellState in = shell;
  std::vector<Arg> files;
  std::map<std::string, std::string> vars;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    // Takes an option's value in its three spellings: "-f x", "-fx" and "--file=x". The first
    // moves the index on, so the value isn't read again as a word of its own.
    auto value = [&](std::string_view opt) -> std::optional<Arg> {
      if (a.text == opt && i + 1 < args.size()) return args[++i];
      if (opt.size() == 2 && a.text.starts_with(opt) && a.text.size() > 2)
        return Arg{a.text.substr(2), a.unknown, a.why, a.written};
      if (opt.size() > 2 && a.text.starts_with(std::string(opt) + "="))
        return Arg{a.text.substr(opt.size() + 1), a.unknown, a.why, a.written};
      return std::nullopt;
    };
    std::optional<Arg> v;
    if ((v = value("-C")) || (v = value("--directory"))) {
      if (v->unknown == Unknown::any) {
        ask_owner(c, fmt::format("make works in a folder the guard can't name ({})", v->why));
        return std::nullopt;
      }
      // Resolved from the folder reached so far, so "-C a -C b" ends in a/b, as make does it.
      in.cwd = absolute_in(in, v->text);
    } else if ((v = value("-f")) || (v = value("--file")) || (v = value("--makefile"))) {
      files.push_back(*v);
    } else if (!dashed(a.text) && a.text.find('=') != std::string::npos) {
      // A variable set on the command line. An unknown value becomes a plain word, so the recipes
      // that use it can still be judged.
      vars[a.text.substr(0, a.text.find('='))] = a.unknown == Unknown::any ? "MAKEVAR" : a.text.substr(a.text.find('=') + 1);
    }
  }
  if (!in.cwd) {
    ask_owner(c, "make works in a folder the guard can't follow");
    return std::nullopt;
  }
  // Must come after the options, since -C may have changed the folder that is checked and recorded
  // here.
  if (auto v = check_cwd(c, in, "builds")) return v;
  if (files.empty())
    for (const char* name : {"GNUmakefile", "makefile", "Makefile"})
      if (written_in_call(c, in, name) || file_text_now(c, in, name)) {
        // GNU make tries the three names in this order and reads the first it finds, so the search
        // stops there.
        files.push_back(plain_arg(name));
        break;
      }
  std::string text;
  for (const Arg& f : files) {
    if (names_standard_input(f.text)) {
      const std::optional<Printed> fed = fed_text(c, in, command, previous);
      if (fed && fed->unknown == Unknown::any) {
        ask_owner(c, fmt::format("make reads a makefile the guard can't read ({})", fed->why));
        return std::nullopt;
      }
      if (fed) text += fed->text + "\n";
      continue;
    }
    if (f.unknown == Unknown::any || (written_in_call(c, in, f.text) && !file_text_now(c, in, f.text))) {
      ask_owner(c, fmt::format("make reads a makefile the guard can't read (`{}`)", shown(f.written)));
      return std::nullopt;
    }
    // All makefiles are joined into one text, so a variable set in one is known in the recipes of
    // another.
    text += file_text_now(c, in, f.text).value_or("") + "\n";
  }
  // Lines joined where they end in a backslash.
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(text)) {
    if (!lines.empty() && lines.back().ends_with('\\')) {
      // The next line is trimmed before it is added, so "cc \" and a tabbed "x.c" become one line,
      // and the second half isn't taken for a recipe of its own.
      lines.back().pop_back();
      lines.back() += ' ';
      lines.back() += core::trim_text(line);
    } else {
      lines.emplace_back(line);
    }
  }
  std::vector<std::string> shell_texts;
  // $(NAME) and ${NAME} put in; $(shell ...) kept to judge; the rest a word.
  std::function<std::string(std::string_view, int)> put_in = [&](std::string_view s, int rounds) {
    // `rounds` counts how deep values are nested. From the eighth on a name is no longer put in,
    // so a variable defined through itself comes to an end.
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k] != '$' || k + 1 >= s.size()) {
        out += s[k];
        continue;
      }
      const char next = s[k + 1];
      if (next == '$') {
        // Two dollar signs are make's way to write one for the shell: "$$HOME" reaches it as
        // "$HOME".
        out += '$';
        ++k;
        continue;
      }
      if (next != '(' && next != '{') {
        // One-character variables such as $@ or $< depend on the rule being run, so a word stands
        // in for them.
        out += "MAKEVAR";
        ++k;
        continue;
      }
      const char close = next == '(' ? ')' : '}';
      int level = 0;
      // Starts on the opening bracket, so the level is 1 at once and inner pairs are counted: in
      // "$(shell ls $(D))" the first closing bracket only brings it from 2 back to 1.
      std::size_t end = k + 1;
      for (; end < s.size(); ++end) {
        if (s[end] == next) ++level;
        else if (s[end] == close && --level == 0) break;
      }
      // For "$(CC) x" with k at 0, the end is 4 and the inner text "CC". Moving k to the end lets
      // the loop go on after the bracket.
      const std::string inner(s.substr(k + 2, end - k - 2));
      k = end;
      if (inner.starts_with("shell ")) {
        // The call is kept as a command to judge. Its output isn't known here, so the plain word
        // takes its place in the line around it.
        shell_texts.push_back(put_in(inner.substr(6), rounds + 1));
        out += "MAKEVAR";
      } else if (auto it = vars.find(inner); it != vars.end() && rounds < 8) {
        out += put_in(it->second, rounds + 1);
      } else {
        out += "MAKEVAR";
      }
    }
    return out;
  };
  // All assignments are gathered before any recipe is read, because a recipe may use a variable
  // that is set further down. Values are stored as written and put in when used.
  for (const std::string& line : lines) {
    if (line.starts_with('\t')) continue;
    std::string_view l = core::trim_text(line);
    if (l.empty() || l.starts_with('#')) continue;
    // The longer operators are tried first, since each of them contains "=": for "CC := gcc" a
    // search for "=" alone would give the name as "CC :".
    for (std::string_view op : {"::=", ":=", "?=", "+=", "!=", "="}) {
      const auto at = l.find(op);
      if (at == std::string_view::npos || at == 0) continue;
      const std::string name(core::trim_text(l.substr(0, at)));
      // A left side that isn't a plain name, as in the rule "all: X=1", makes the line no
      // assignment.
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) {
            return core::is_ascii_alnum(ch) || ch == '_' || ch == '.' || ch == '-';
          }))
        break;
      const std::string value(core::trim_text(l.substr(at + op.size())));
      if (op == "!=") shell_texts.push_back(put_in(value, 0));
      // "?=" keeps a value set before, and "+=" adds to it after a blank: "-O" and then "+= -g"
      // gives "-O -g".
      if (!vars.contains(name) || op != "?=") vars[name] = op == "+=" ? vars[name] + " " + value : value;
      break;
    }
  }
  for (const std::string& line : lines) {
    if (!line.starts_with('\t')) {
      (void)put_in(line, 0);  // a $(shell ...) in a rule's line runs too
      continue;
    }
    std::string_view recipe = core::trim_text(line);
    // These are marks for make itself and not part of the command: "@-rm x" runs "rm x".
    while (!recipe.empty() && (recipe.front() == '@' || recipe.front() == '-' || recipe.front() == '+'))
      recipe.remove_prefix(1);
    shell_texts.push_back(put_in(recipe, 0));
  }
  // Judged in the copied shell, so relative paths in a recipe count from the folder make works in.
  for (const std::string& t : shell_texts)
    if (Refusal v = judge_nested(c, t, in, depth)) return v;
  return std::nullopt;
}

Refusal shell_refusal(JudgeContext& c, std::string_view name, const Args& args, const ShellCommand& command,
                      const ShellCommand* previous, ShellState& shell, int depth) {
  const bool sources = name == "." || name == "source";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    // Finds -c inside joined letters too, as in -ec or -lc. Long options are left out, since
    // "--rcfile" also has a c in it.
    const bool dash_c = a == "-c" || (!sources && dashed(a) && !a.starts_with("--") && a.find('c') != std::string::npos);
    if (dash_c) {
      if (i + 1 >= args.size()) return std::nullopt;
      const Arg& text = args[i + 1];
      std::vector<std::string> positional;
      // The word after the text is $0, so $1 is the third word from the option: in "sh -c TEXT
      // name f" the first positional is f.
      for (std::size_t k = i + 3; k < args.size(); ++k) positional.push_back(args[k].text);
      if (text.unknown == Unknown::any) {
        ask_owner(c, fmt::format("it runs shell text the guard can't read ({})", text.why));
        return std::nullopt;
      }
      return judge_nested(c, text.text, shell, depth, positional);
    }
    if (a.starts_with("--") || (dashed(a) && args[i].unknown == Unknown::none) || a == "-") {
      if (a == "--") continue;
      // These options take the next word as their value; it is stepped over so that it isn't
      // mistaken for the script.
      if (a == "-o" || a == "+o" || a == "-O" || a == "+O" || a == "--rcfile" || a == "--init-file") ++i;
      // Both say that the script comes on standard input, so the search ends and the fed text is
      // judged below.
      if (a == "-s" || a == "-") break;
      continue;
    }
    // The first operand is the script; its words follow as $1 and on.
    std::vector<std::string> positional;
    for (std::size_t k = i + 1; k < args.size(); ++k) positional.push_back(args[k].text);
    const Arg& script = args[i];
    if (script.unknown == Unknown::any) {
      const std::string written = script.written;
      // bash <(…): a script another command makes on the spot.
      if (written.starts_with("<(")) {
        // Cuts the two opening characters and the closing bracket: "<(echo hi)" has 10 characters,
        // and the 7 from position 2 are "echo hi".
        const Printed made = substitution_output(c, shell, std::string_view(written).substr(2, written.size() - 3));
        if (made.unknown != Unknown::any) return judge_script_text(c, made.text, shell, depth);
      }
      ask_owner(c, fmt::format("it runs a script the guard can't read ({})", script.why));
      return std::nullopt;
    }
    if (names_standard_input(script.text)) return judge_fed_shell_text(c, command, previous, shell, depth, "it");
    if (is_own_kit_path(c, script.text)) return std::nullopt;
    if (written_in_call(c, shell, script.text) && !file_text_now(c, shell, script.text)) {
      ask_owner(c, fmt::format("it runs `{}`, a script written earlier in the call", shown(script.text)));
      return std::nullopt;
    }
    if (auto text = file_text_now(c, shell, script.text)) {
      // Sourced text runs in the calling shell, so it is judged with that shell's own state and
      // what it changes stays. A script runs in a process of its own and gets a copy.
      if (sources) return judge_sourced_text(c, *text, shell, depth);
      ShellState copy = shell;
      copy.positional = positional;
      const std::optional<bool> remembered = c.naming;
      Refusal v = judge_script_text(c, *text, copy, depth);
      // The context is shared with the commands that follow, so this value is put back once the
      // script has been judged.
      c.naming = remembered;
      return v;
    }
    return std::nullopt;
  }
  // Without an operand there is no file to source, and standard input isn't read in its place.
  if (sources) return std::nullopt;
  // `cat <<EOF | sh`, `echo 'rm x' | bash`, `sh < file`: what it is fed.
  return judge_fed_shell_text(c, command, previous, shell, depth, "it");
}

}  // namespace

// A here-document is looked at first, then a pipe, then a redirected file. None is returned when
// the command has none of these.
std::optional<Printed> fed_text(JudgeContext& c, const ShellState& shell, const ShellCommand& command,
                                const ShellCommand* previous) {
  if (command.stdin_text) return Printed{*command.stdin_text, Unknown::none, ""};
  if (command.piped && previous) {
    // A bare cat passes its here-document on unchanged, so the text is known exactly. With more
    // words it might read files too, and the general way below is taken.
    if (previous->stdin_text && previous->words.size() == 1 && judged_program_name(previous->words[0]) == "cat")
      return Printed{*previous->stdin_text, Unknown::none, ""};
    return command_output(c, shell, *previous);
  }
  if (command.input) {
    const Expanded e = expand_word(c, shell, *command.input, ExpandMode::single);
    // The redirection must come out as exactly one file name; otherwise there is no telling which
    // file is read.
    if (e.unknown == Unknown::any || e.fields.size() != 1)
      return Printed{"", Unknown::any, fmt::format("the file `{}`", shown(command.input->text))};
    if (written_in_call(c, shell, e.fields.front()) && !file_text_now(c, shell, e.fields.front()))
      return Printed{"", Unknown::any, fmt::format("`{}`, written earlier in the call", shown(e.fields.front()))};
    return Printed{file_text_now(c, shell, e.fields.front()).value_or(""), Unknown::none, ""};
  }
  return std::nullopt;
}

bool names_standard_input(std::string_view path) {
  return core::one_of(path, {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"});
}

Ruling judge_later(ProgramCall& p) { return answer(later_refusal(p)); }

// The words left after the options are judged in two ways, since it isn't settled here whether
// they are text typed into a window or a program with its arguments. A refusal in either reading
// counts.
Ruling judge_multiplexer(ProgramCall& p) {
  const Args& args = p.args;
  std::size_t k = 0;
  auto skip_options = [&] {
    // A word with an unknown part ends the skipping, so it stays among the words the owner is
    // asked about.
    while (k < args.size() && dashed(args[k].text) && args[k].unknown == Unknown::none) {
      const std::string& o = args[k].text;
      // A valued option, alone or last of a cluster (-dmS NAME).
      const bool valued = core::one_of(o, p.family.valued) ||
                          (o.size() > 2 && !o.starts_with("--") && core::one_of(std::string{'-', o.back()}, p.family.valued));
      k += valued ? 2 : 1;
    }
  };
  skip_options();
  // tmux COMMAND [its options] ...
  if (p.name == "tmux" && k < args.size()) {
    ++k;
    skip_options();
  }
  // A valued option at the very end moves k one past the last word, so it is held to the size
  // before the range is cut.
  const Args words(args.begin() + static_cast<std::ptrdiff_t>(std::min(k, args.size())), args.end());
  for (const Arg& a : words) {
    if (a.unknown == Unknown::any) {
      ask_owner(p.context, fmt::format("{} is given text the guard can't read ({})", p.name, a.why));
      continue;
    }
    // Each word as the text of a command (send-keys, run-shell, stuff, whose
    // \n, \r and ^M end a line) ...
    std::string text = a.text;
    for (std::string_view end : {"\\n", "\\r", "^M"})
      for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, at)) text.replace(at, end.size(), "\n");
    if (Refusal v = judge_nested(p.context, text, p.here, p.depth)) return answer(v);
  }
  // ... and the words as one command (screen PROGRAM ARGS, tmux new-window PROGRAM ARGS).
  if (words.empty()) return answer(std::nullopt);
  ShellState here = p.here;
  // Judged on a copy of the shell, since a program started in another window can't change this
  // one's folder or variables.
  return answer(judge_words(p.context, p.command, here, p.depth + 1, words));
}

Ruling judge_run_parts(ProgramCall& p) {
  // With these options run-parts only prints something, so there is nothing to ask.
  if (!has_option(p.args, {"--list", "--test", "--help", "--version"}))
    ask_owner(p.context, "it runs every program in a folder, which the guard can't all read");
  return answer(std::nullopt);
}

Ruling judge_make(ProgramCall& p) {
  return answer(make_refusal(p.context, p.args, p.command, p.previous, p.here, p.depth));
}

Ruling judge_shell_program(ProgramCall& p) {
  return answer(shell_refusal(p.context, p.name, p.args, p.command, p.previous, p.here, p.depth));
}

// An unreadable value is asked about and the loop goes on, because a later value may still have to
// be refused.
Refusal judge_option_commands(ProgramCall& p) {
  for (const OptionNames& group : p.family.runs_options)
    for (const Arg& run : values_of(p.args, group)) {
      if (run.unknown == Unknown::any) {
        ask_owner(p.context, fmt::format("{} runs a command the guard can't read ({})", p.name, run.why));
        continue;
      }
      if (Refusal v = judge_nested(p.context, run.text, p.here, p.depth)) return v;
    }
  return std::nullopt;
}

Ruling judge_pager_commands(ProgramCall& p) {
  for (const Arg& a : p.args) {
    if (!a.text.starts_with('+')) continue;
    const auto bang = a.text.find_first_of("!|");
    if (bang == std::string::npos) continue;
    if (a.unknown == Unknown::any) {
      ask_owner(p.context, fmt::format("{} runs a command the guard can't read ({})", p.name, a.why));
      continue;
    }
    // What follows the mark is the shell command: for "+!ls" the mark is at 1 and the text judged
    // is "ls".
    if (Refusal v = judge_nested(p.context, a.text.substr(bang + 1), p.here, p.depth)) return answer(v);
  }
  return goes_on();
}

}  // namespace tamlix::guards
