/*
 * Judges the files and folders a program would write, working from its command line alone. Each
 * rule takes a ProgramCall, sorts its arguments into operands and option values with the help of
 * the program's family row, and hands the resulting paths to the shared path checks. The first
 * refusal found is returned at once, and an empty result means that nothing was refused. Where a
 * text can't be read, the sed, editor, tar and build rules put a question to the owner and go on
 * judging the rest. Shell text carried inside sed scripts and editor commands goes back through
 * judge_command_line on a copy of the shell state.
 */
#include "guards/judge_writers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/text.hpp"
#include "guards/apply_patch.hpp"
#include "guards/judge_paths.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"

namespace tamlix::guards {

using Unknown = Expanded::Unknown;

namespace {

// What GNU sed's e command (and the s command's e flag) runs: the command
// given, or none where it runs the text it reads.
struct SedRun {
  std::optional<std::string> command;
};

// A small scanner rather than a sed parser: it follows the script only closely enough to tell
// where each command starts, so that an `e` inside a regex, a label or a file name isn't taken for
// a command. `1e date` gives one run with the command `date`; a bare `e` gives a run without one.
std::vector<SedRun> sed_runs(std::string_view script) {
  std::vector<SedRun> out;
  std::size_t i = 0;
  // Braces, semicolons and `!` are skipped like blanks, so commands inside a `{...}` block are
  // scanned as if they stood at the top level.
  auto skip_blank = [&] {
    while (i < script.size() && (script[i] == ' ' || script[i] == '\t' || script[i] == ';' || script[i] == '\n' ||
                                 script[i] == '{' || script[i] == '}' || script[i] == '!'))
      ++i;
  };
  // Expects `i` on the opening delimiter and leaves it just past the closing one. A backslash
  // takes the next character along with it, so an escaped delimiter doesn't end the regex.
  auto skip_regex = [&](char delim) {
    for (++i; i < script.size() && script[i] != delim; ++i)
      if (script[i] == '\\') ++i;
    if (i < script.size()) ++i;
  };
  while (i < script.size()) {
    skip_blank();
    // The address: numbers, $, /regex/, \cregexc, steps and ranges.
    while (i < script.size()) {
      const char ch = script[i];
      if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '$' || ch == ',' || ch == '~' || ch == '+' ||
          ch == ' ') {
        ++i;
      } else if (ch == '/') {
        skip_regex('/');
      } else if (ch == '\\' && i + 1 < script.size()) {
        // In the `\cregexc` form the character after the backslash is the delimiter, so `i` must
        // stand on it before skip_regex runs: `\,a/b,e` skips `,a/b,` and leaves `e` as the
        // command.
        ++i;
        skip_regex(script[i]);
      } else if (ch == '!') {
        ++i;
      } else {
        break;
      }
    }
    if (i >= script.size()) break;
    // The command letter is consumed here whatever it is, so a letter that no branch below
    // handles, such as `p` or `d`, still moves the scan forward.
    const char cmd = script[i++];
    const auto line_end = [&] {
      const std::size_t nl = script.find('\n', i);
      return nl == std::string_view::npos ? script.size() : nl;
    };
    if (cmd == 'e') {
      // The command runs to the end of the line, not to a semicolon: `e ls; date` is one run with
      // the text `ls; date`.
      const std::size_t end = line_end();
      const std::string text(core::trim_text(script.substr(i, end - i)));
      out.push_back({text.empty() ? std::nullopt : std::optional<std::string>(text)});
      i = end;
    } else if (cmd == 's' || cmd == 'y') {
      if (i >= script.size()) break;
      const char delim = script[i];
      for (int part = 0; part < 2 && i < script.size(); ++part) skip_regex(delim);
      if (cmd == 's') {
        const std::size_t from = i;
        while (i < script.size() && std::string_view("gpiImMe0123456789").find(script[i]) != std::string_view::npos) ++i;
        // The `e` flag names no command of its own, since it runs the text that results from the
        // substitution; hence the empty run.
        if (script.substr(from, i - from).find('e') != std::string_view::npos) out.push_back({std::nullopt});
        // A `w` flag is followed by a file name that fills the rest of the line. Skipping it keeps
        // the letters of that name from being read as commands.
        if (i < script.size() && (script[i] == 'w' || script[i] == 'W')) i = line_end();
      }
    } else if (std::string_view("aicrRwWbtTlLqQv:#").find(cmd) != std::string_view::npos) {
      // Commands that take the rest of the line (text, a file, a label).
      const std::size_t semi = std::string_view("btTlLqQv").find(cmd) != std::string_view::npos
                                   ? script.find(';', i)
                                   : std::string_view::npos;
      // For branches, quits and the like a semicolon also ends the argument, so in `b x;e date`
      // the scan resumes at `;` and finds the `e`. For the others `semi` is npos and the line end
      // wins.
      i = std::min(line_end(), semi);
    }
  }
  return out;
}

// One copy: into the destination, or (with `remote`) nowhere here when the
// destination names another computer (host:path).
Refusal copies(ProgramCall& p, bool remote) {
  const Args& args = p.args;
  const auto dest = destination_index(args, nullptr);
  // Without a destination there is nothing to judge, so the call passes with no refusal.
  if (!dest) return std::nullopt;
  // cp -l and -s make links, not copies: a link to a file of the folder is
  // a second name for it, and a later write through it writes there.
  const bool links = !remote && (has_option(args, {"--link", "--symbolic-link"}) || has_short_flag(args, 'l') ||
                                 has_short_flag(args, 's'));
  // Looks at the sources, which the destination check further down is not aimed at. Options, the
  // destination itself and words whose text is wholly unknown are left out.
  if (links)
    for (std::size_t k = 0; k < args.size(); ++k)
      if (k != *dest && !dashed(args[k].text) && args[k].unknown != Unknown::any &&
          reaches_data_folder(p.context, p.here, args[k].text))
        return folder_verdict();
  Arg target = args[*dest];
  // The prefix is 19 characters long, so `--target-directory=/srv/x` becomes `/srv/x`.
  if (target.text.starts_with("--target-directory=")) target.text = target.text.substr(19);
  if (remote && target.unknown == Unknown::none && target.text.find(':') != std::string::npos &&
      !target.text.starts_with('/'))
    return std::nullopt;
  // The changed target goes into a copy of the arguments at the same index, because
  // check_copy_into takes the whole list together with the position of the destination, and the
  // call's own arguments are const here.
  Args named = args;
  named[*dest] = target;
  return check_copy_into(p.context, p.here, named, *dest, p.name);
}

}  // namespace

// Driven by the row alone: outputs, then the conditions, the holder check, the target operands,
// and last a folder when no single target was found. The order decides which refusal is reported
// when several apply.
Refusal shaped_writes(ProgramCall& p) {
  JudgeContext& c = p.context;
  const ShellState& shell = p.here;
  const Args& args = p.args;
  const ProgramFamily& f = p.family;
  // A row with `outputs_last` has its outputs checked at the very end, and so only if the
  // conditions on the next lines don't end the call first. Otherwise they are checked whatever
  // those conditions say.
  if (!f.outputs_last)
    if (auto v = each_write(c, shell, values_of(args, f.outputs), "writes")) return v;
  // Any `unless` option ends the judging. An empty `when` sets no condition, while a filled one
  // must match.
  if (f.unless.in(args) || (!f.when.empty() && !f.when.in(args))) return std::nullopt;
  const std::vector<const Arg*> ops = operands_of(args, f.valued);
  if (f.holders)
    if (auto v = check_holders(c, shell, ops)) return v;
  // Stays null when the row asks for a first or second operand that the call doesn't have;
  // `second` with a single operand, for example, falls through to the folder check below.
  const Arg* named = nullptr;
  if (f.target == Target::operands) {
    if (auto v = each_write(c, shell, ops, f.verb, !f.keeps_content)) return v;
  } else if (f.target == Target::first && !ops.empty()) {
    named = ops[0];
  } else if (f.target == Target::second && ops.size() >= 2) {
    named = ops[1];
  }
  if (named) {
    if (auto v = check_write(c, shell, *named, f.verb, !f.keeps_content)) return v;
  } else if (f.target != Target::operands) {
    // No target named: the folder it is told to fill, or the one it works in.
    if (const std::vector<Arg> into = values_of(args, f.into); !into.empty()) {
      // Only the first folder value is judged, and the working folder is considered only when no
      // such value was given.
      if (auto v = check_write_folder(c, shell, into.front(), f.into_verb)) return v;
    } else if (!f.cwd_verb.empty()) {
      if (auto v = check_cwd(c, shell, f.cwd_verb)) return v;
    }
  }
  if (f.outputs_last) return each_write(c, shell, values_of(args, f.outputs), "writes");
  return std::nullopt;
}

Refusal mode_writes(ProgramCall& p) {
  const Args& args = p.args;
  // For `chmod 644 a b` the operands are `644`, `a` and `b`, and the holder check gets `a` and
  // `b`.
  auto ops = operands_of(args, p.family.valued);
  // The mode or owner comes first, unless --reference gives it.
  if (!ops.empty() && !has_option(args, {"--reference"}) && !args.empty() &&
      !args.front().text.starts_with("--reference"))
    ops.erase(ops.begin());
  if (auto v = check_holders(p.context, p.here, ops)) return v;
  // The operands are read afresh, so the mode or owner dropped above is among them again here.
  return each_write(p.context, p.here, operands_of(args, p.family.valued), p.family.verb, !p.family.keeps_content);
}

Refusal move_writes(ProgramCall& p) {
  JudgeContext& c = p.context;
  const Args& args = p.args;
  const ProgramFamily& f = p.family;
  const std::vector<Arg> into = values_of(args, f.into);
  // A destination folder given by option is judged before anything else; later its presence also
  // tells that every operand is a source.
  if (auto v = each_write(c, p.here, into, f.into_verb)) return v;
  // What moves away is what is not the destination.
  auto sources = operands_of(args, f.valued);
  // With no folder option the last operand is the destination: `mv a b d` leaves `a` and `b` as
  // sources. It must not go through the holder check, which is about what moves away.
  if (into.empty() && !sources.empty()) sources.pop_back();
  if (f.holders)
    if (auto v = check_holders(c, p.here, sources)) return v;
  if (auto dest = destination_index(args, nullptr))
    if (auto v = check_copy_into(c, p.here, args, *dest, p.name)) return v;
  // All operands count as written, sources included, because a moved file disappears from its old
  // place.
  return each_write(c, p.here, operands_of(args, f.valued), f.verb);
}

Refusal copy_writes(ProgramCall& p) { return copies(p, false); }

Refusal remote_copy_writes(ProgramCall& p) { return copies(p, true); }

// `of=/tmp/img` is judged as `/tmp/img`. The new argument keeps the unknown mark and the reason of
// the whole word, so a target that couldn't be worked out isn't passed on as a known path. Other
// operands, such as `if=`, are ignored.
Refusal dd_writes(ProgramCall& p) {
  for (const Arg& a : p.args)
    if (a.text.starts_with("of="))
      if (auto v = check_write(p.context, p.here, {a.text.substr(3), a.unknown, a.why, a.written}, p.family.verb))
        return v;
  return std::nullopt;
}

Refusal sed_writes(ProgramCall& p) {
  JudgeContext& c = p.context;
  const ShellState& shell = p.here;
  const Args& args = p.args;
  // Single-dash words count if they hold an `i` anywhere, so clusters such as `-ni` are caught
  // along with `-i.bak`.
  const bool in_place = std::any_of(args.begin(), args.end(), [](const Arg& a) {
    return a.text.starts_with("-i") || long_option_is(a.text, "--in-place") ||
           (dashed(a.text) && !a.text.starts_with("--") && a.text.find('i') != std::string::npos);
  });
  // A script can write files too: the w command and the e command.
  for (const Arg& a : args)
    if (a.text.find("\nw ") != std::string::npos || a.text.find(";w ") != std::string::npos ||
        a.text.starts_with("w ") || a.text.find("/w ") != std::string::npos || a.text.find("/e") != std::string::npos)
      if (mentions_folder_name(c, a.text)) return folder_verdict();
  // Scripts come from the expression options, of which there may be several; when there are none,
  // the first operand is taken as the script.
  std::vector<Arg> scripts = option_values(args, {"-e"}, {"--expression"});
  if (scripts.empty())
    if (auto first = operands_of(args, p.family.valued); !first.empty()) scripts.push_back(*first.front());
  for (const Arg& script : scripts) {
    if (script.unknown == Unknown::any) {
      ask_owner(c, fmt::format("sed runs a script the guard can't read ({})", script.why));
      // The question doesn't end the judging: the remaining scripts and the files edited in place
      // are still looked at.
      continue;
    }
    for (const SedRun& run : sed_runs(script.text)) {
      if (!run.command) {
        ask_owner(c, "sed runs the text it reads as a command");
        continue;
      }
      // judge_command_line gets a copy, so a change of state made by one run, such as its working
      // folder, doesn't carry over to the next or to the file checks below.
      ShellState copy = shell;
      if (auto v = judge_command_line(c, *run.command, copy, 1)) return v;
    }
  }
  // What the script itself runs has been judged by now whether or not files are edited; the
  // operands matter only with an in-place edit.
  if (!in_place) return std::nullopt;
  auto ops = operands_of(args, p.family.valued);
  const bool script_given = has_option(args, {"-e", "--expression", "-f", "--file"}) ||
                            std::any_of(args.begin(), args.end(), [](const Arg& a) {
                              return a.text.starts_with("--expression=") || a.text.starts_with("--file=");
                            });
  // In `sed -i s/a/b/ f` the first operand is the script and is dropped, leaving `f`. When an
  // option supplies the script, every operand is a file and none may be dropped.
  if (!script_given && !ops.empty()) ops.erase(ops.begin());
  return each_write(c, shell, ops, p.family.verb);
}

Refusal in_place_code_writes(ProgramCall& p) {
  const Args& args = p.args;
  // Matches `-i`, `-i.bak` and clusters such as `-pi`: a single-dash word with an `i` anywhere
  // after the dash is enough.
  const bool in_place = std::any_of(args.begin(), args.end(), [](const Arg& a) {
    return a.text.size() >= 2 && (a.text.starts_with("-i") || (a.text.starts_with("-p") && contains(a.text, "i")) ||
                                  (dashed(a.text) && !a.text.starts_with("--") && contains(a.text.substr(1), "i")));
  });
  if (!in_place) return std::nullopt;
  return each_write(p.context, p.here, operands_of(args, p.family.valued), p.family.verb);
}

Refusal awk_in_place_writes(ProgramCall& p) {
  const Args& args = p.args;
  bool in_place = false;
  // Covers the library name as a separate word (`-i inplace`) and joined to its option
  // (`-iinplace`, `--include=inplace`). Only the start of the name is compared.
  for (std::size_t i = 0; i < args.size(); ++i)
    if (((args[i].text == "-i" || args[i].text == "--include") && i + 1 < args.size() &&
         args[i + 1].text.starts_with("inplace")) ||
        args[i].text.starts_with("--include=inplace") || args[i].text.starts_with("-iinplace"))
      in_place = true;
  if (!in_place) return std::nullopt;
  auto ops = operands_of(args, p.family.valued);
  // Without a program file, the first operand is the program.
  const bool program_given = has_option(args, {"-f", "--file", "-E", "--exec"});
  // In `gawk -i inplace PROGRAM f` the program text is no file to be judged, so it is taken off
  // before the operands are checked.
  if (!program_given && !ops.empty()) ops.erase(ops.begin());
  return each_write(p.context, p.here, ops, p.family.verb);
}

Refusal defaults_writes(ProgramCall& p) {
  const Args& args = p.args;
  // The subcommand must be the very first argument, and the size test guards the read of args[1],
  // the domain that is judged as the path written.
  if (args.size() >= 2 && core::one_of(args.front().text, {"write", "delete", "import", "rename"}))
    return check_write(p.context, p.here, args[1], p.family.verb);
  return std::nullopt;
}

Refusal archive_command_writes(ProgramCall& p) {
  const ProgramFamily& f = p.family;
  auto ops = operands_of(p.args, f.valued);
  if (!ops.empty()) {
    const std::string command = ops.front()->text;
    // Unpacking returns from here in either case, so the archive being read is not judged as a
    // write.
    if (command == "x" || command == "e") {
      const std::vector<Arg> out = values_of(p.args, f.into);
      return out.empty() ? check_cwd(p.context, p.here, f.cwd_verb)
                         : check_write_folder(p.context, p.here, out.front(), f.into_verb);
    }
    // With the command word gone, the archive is first in the list: `7z a out.7z f` judges
    // `out.7z` and leaves `f` alone.
    ops.erase(ops.begin());
  }
  if (!ops.empty()) return check_write(p.context, p.here, *ops.front(), f.verb);
  return std::nullopt;
}

Refusal cpio_writes(ProgramCall& p) {
  const ProgramFamily& f = p.family;
  if (!f.when.in(p.args)) return std::nullopt;
  const std::vector<Arg> into = values_of(p.args, f.into);
  const auto ops = operands_of(p.args, f.valued);
  // In pass-through mode the folder filled is the last operand. Without an operand the call is
  // judged like an unpacking, by its folder option or the working folder.
  if (has_short_flag(p.args, 'p') && !ops.empty())
    return check_write_folder(p.context, p.here, *ops.back(), "copies into");
  return into.empty() ? check_cwd(p.context, p.here, f.cwd_verb)
                      : check_write_folder(p.context, p.here, into.front(), f.into_verb);
}

Refusal editor_writes(ProgramCall& p) {
  JudgeContext& c = p.context;
  const ShellState& shell = p.here;
  const Args& args = p.args;
  // Commands given to the editor: "!" runs shell text, ":w FILE" writes one.
  std::vector<Arg> commands = option_values(args, {"-c"}, {"--cmd"});
  // The `+COMMAND` form joins the same list as the option values, without its plus sign. A lone
  // `+` carries no command and is left out.
  for (const Arg& a : args)
    if (a.text.starts_with('+') && a.text.size() > 1)
      commands.push_back({a.text.substr(1), a.unknown, a.why, a.written});
  for (const Arg& cmd : commands) {
    if (cmd.unknown == Unknown::any) {
      ask_owner(c, fmt::format("the editor runs a command the guard can't read ({})", cmd.why));
      continue;
    }
    std::string_view text = core::trim_text(cmd.text);
    while (text.starts_with(':')) text.remove_prefix(1);
    // Whatever follows the first `!` is judged as shell text, so `w !tee x` has `tee x` judged.
    // The step doesn't end there: `w! out` has `out` judged as shell text and then, through the
    // verb `w!`, as a file written.
    if (const auto bang = text.find('!'); bang != std::string_view::npos) {
      const std::string shell_text(core::trim_text(text.substr(bang + 1)));
      if (!shell_text.empty()) {
        ShellState copy = shell;
        if (auto v = judge_command_line(c, shell_text, copy, 1)) return v;
      }
    }
    // The verb is the text before the first space, and the rest is the file: `w /tmp/a` judges
    // `/tmp/a`. With no space no file is named, and the edited files are covered by the operand
    // check at the end.
    const auto space = text.find(' ');
    const std::string_view verb = text.substr(0, space);
    if (space != std::string_view::npos && core::one_of(verb, {"w", "w!", "write", "write!", "sav", "saveas", "sav!",
                                                                "saveas!", "wq", "x", "up", "update"}))
      if (auto v = check_write(c, shell, plain_arg(std::string(core::trim_text(text.substr(space + 1)))), "writes"))
        return v;
  }
  if (auto v = each_write(c, shell, values_of(args, p.family.outputs), "writes")) return v;
  // Every file opened counts as written, whether or not a command says so.
  return each_write(c, shell, operands_of(args, p.family.valued), p.family.verb);
}

Refusal tag_writes(ProgramCall& p) {
  const ProgramFamily& f = p.family;
  // One sign of a write anywhere makes all the operands count as written: `-Artist=X a.jpg b.jpg`
  // judges both pictures. An argument that can't be read counts as such a sign. Output options are
  // judged even without one.
  bool writes = false;
  for (const Arg& a : p.args)
    if (a.unknown == Unknown::any ||
        (dashed(a.text) &&
         (a.text.find('=') != std::string::npos || core::one_of(core::ascii_lower(a.text), f.when.options))))
      writes = true;
  Refusal v;
  if (writes) v = each_write(p.context, p.here, operands_of(p.args, f.valued), f.verb);
  if (!v) v = each_write(p.context, p.here, values_of(p.args, f.outputs), "writes");
  return v;
}

Refusal wget_writes(ProgramCall& p) {
  const ProgramFamily& f = p.family;
  // The first name other than `-` settles the whole call, and the folder is then not looked at. If
  // there is no such name, the folder option or else the working folder is judged.
  for (const Arg& o : values_of(p.args, f.outputs)) {
    if (o.text == "-") continue;
    return check_write(p.context, p.here, o, "writes");
  }
  const std::vector<Arg> dirs = values_of(p.args, f.into);
  return dirs.empty() ? check_cwd(p.context, p.here, f.cwd_verb)
                      : check_write_folder(p.context, p.here, dirs.front(), f.into_verb);
}

Refusal mktemp_writes(ProgramCall& p) {
  const ProgramFamily& f = p.family;
  // Folder options are checked before the template, so a refused folder is reported first.
  for (const Arg& d : values_of(p.args, f.into))
    if (auto v = check_write(p.context, p.here, d, f.into_verb)) return v;
  const auto ops = operands_of(p.args, f.valued);
  if (!ops.empty() && ops.front()->text.find('/') != std::string::npos)
    return check_write(p.context, p.here, *ops.front(), f.verb);
  return std::nullopt;
}

Refusal build_writes(ProgramCall& p) {
  // A folder that can't be named leads to a question and the loop goes on, while a known one that
  // reaches the data folder is refused at once.
  for (const Arg& d : values_of(p.args, p.family.into)) {
    if (d.unknown == Unknown::any) {
      ask_owner(p.context, fmt::format("{} works in a folder the guard can't name ({})", p.name, d.why));
      continue;
    }
    if (reaches_data_folder(p.context, p.here, d.text)) return folder_verdict();
  }
  // The working folder is judged even when other folders were named.
  return check_cwd(p.context, p.here, p.family.cwd_verb);
}

// Gathers first and judges afterwards: the options may come in any order, so the archives and
// folders are collected along with the three mode flags, and no path is checked until all
// arguments have been read.
Refusal judge_tar(ProgramCall& p) {
  JudgeContext& c = p.context;
  const Args& args = p.args;
  const ShellState& shell = p.here;
  // Options that run programs.
  for (const Arg& a : args)
    for (std::string_view runs : {"--to-command", "--use-compress-program", "--checkpoint-action", "--info-script",
                                  "--new-volume-script", "--rsh-command"})
      if (long_option_is(a.text, runs)) {
        ask_owner(c, fmt::format("tar runs a program given by `{}`", shown(a.text)));
        // Leaves only the inner loop, so each argument raises at most one question here and the
        // judging continues.
        break;
      }
  bool creates = false, extracts = false, to_stdout = false;
  std::vector<Arg> archives, folders;
  // Letters that take a value: the archive, a folder, lists of names ...
  std::string valued;
  // Turns the row's two-character options into a string of letters, `-f` giving `f`. Short letters
  // reach value_of only through this string, so the row has to list a letter for its value to be
  // seen.
  for (std::string_view o : p.family.valued)
    if (o.size() == 2 && o.front() == '-') valued += o[1];
  // Sorts a value by its letter; long options are mapped to the same letters further down. Letters
  // not named here have their value consumed but not used.
  auto value_of = [&](char letter, const Arg& value) {
    if (letter == 'f') archives.push_back(value);
    if (letter == 'C') folders.push_back(value);
    if (letter == 'I' || letter == 'F') ask_owner(c, fmt::format("tar runs a program given by `{}`", shown(value.text)));
  };
  auto letter = [&](char l) {
    // Appending, updating and joining archives change the archive file just as creating one does.
    creates = creates || l == 'c' || l == 'r' || l == 'u' || l == 'A';
    extracts = extracts || l == 'x';
    to_stdout = to_stdout || l == 'O';
  };
  std::size_t i = 0;
  // The old form: tar cvf ARCHIVE ...: the letters' values follow in order.
  if (!args.empty() && !dashed(args.front().text) && args.front().unknown == Unknown::none &&
      !args.front().text.empty() &&
      std::all_of(args.front().text.begin(), args.front().text.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); })) {
    // Values follow in the order of the letters. With `f` and `C` both listed as taking values,
    // `tar xfC a.tar out` makes `a.tar` the archive and `out` the folder, and the main loop starts
    // at the word after them.
    std::vector<char> pending;
    for (char ch : args.front().text) {
      letter(ch);
      if (valued.find(ch) != std::string::npos) pending.push_back(ch);
    }
    i = 1;
    for (char ch : pending)
      if (i < args.size()) value_of(ch, args[i++]);
  }
  for (; i < args.size(); ++i) {
    const Arg& arg = args[i];
    const std::string& a = arg.text;
    // Words after `--` are names, not options, so none of them may change the flags.
    if (a == "--") break;
    if (a.starts_with("--")) {
      const auto eq = a.find('=');
      const std::string name = a.substr(0, eq);
      std::optional<Arg> value;
      if (eq != std::string::npos) value = Arg{a.substr(eq + 1), arg.unknown, arg.why, arg.written};
      if (name == "--create" || name == "--append" || name == "--update" || name == "--catenate" || name == "--delete")
        creates = true;
      else if (name == "--extract" || name == "--get") extracts = true;
      else if (name == "--to-stdout") to_stdout = true;
      else if (name == "--file" || name == "--directory") {
        // Accepts both `--file=a.tar` and `--file a.tar`; in the second form the next word is
        // consumed so that it isn't read as an option itself.
        if (!value && i + 1 < args.size()) value = args[++i];
        if (value) value_of(name == "--file" ? 'f' : 'C', *value);
      } else if (!value && core::one_of(name, p.family.valued)) {
        // Steps over the separate value of another long option, which might otherwise look like an
        // option.
        ++i;
      }
      continue;
    }
    if (dashed(a) && a.size() > 1 && arg.unknown == Unknown::none) {
      // Reads a cluster letter by letter up to the first that takes a value; the rest of the word
      // is that value, or the next word if nothing is left. `-xzf a.tar` and `-xzfa.tar` both give
      // `a.tar`, hence the break.
      for (std::size_t k = 1; k < a.size(); ++k) {
        letter(a[k]);
        if (valued.find(a[k]) == std::string::npos) continue;
        if (k + 1 < a.size()) value_of(a[k], {a.substr(k + 1), arg.unknown, arg.why, arg.written});
        else if (i + 1 < args.size()) value_of(a[k], args[++i]);
        break;
      }
    }
  }
  // The archive is judged only when it is written. For an extraction it is merely read, and the
  // folders matter instead.
  if (creates)
    for (const Arg& a : archives)
      if (auto v = check_write(c, shell, a, "writes")) return v;
  // Extraction to standard output puts no files in a folder, so it skips these checks. Otherwise
  // each `-C` folder is judged, or the working folder if there is none.
  if (extracts && !to_stdout) {
    if (folders.empty())
      if (auto v = check_cwd(c, shell, "unpacks")) return v;
    for (const Arg& f : folders)
      if (auto v = check_write_folder(c, shell, f, "unpacks into")) return v;
  }
  return std::nullopt;
}

// Collects each text that could carry the patch and judges the paths inside those that do. The
// words of the previous command are included because something like `echo PATCH | apply_patch` has
// the patch among them.
Ruling judge_apply_patch(ProgramCall& p) {
  std::vector<std::string> found;
  for (const Arg& a : p.args) found.push_back(a.text);
  if (p.command.stdin_text) found.push_back(*p.command.stdin_text);
  if (p.previous) {
    if (p.previous->stdin_text) found.push_back(*p.previous->stdin_text);
    for (const std::string& w : p.previous->words) found.push_back(w);
  }
  for (const std::string& text : found) {
    // Most gathered texts may be ordinary words, so only one that holds a patch is searched for
    // paths. A leading home sign is expanded before the path is checked, and the first refusal
    // becomes the answer.
    if (!holds_patch(text)) continue;
    for (const std::string& path : apply_patch_paths(text, std::nullopt))
      if (auto v = check_write(p.context, p.here, plain_arg(expand_home_path(path, p.context.home)), "patches"))
        return answer(v);
  }
  return answer(std::nullopt);
}

}  // namespace tamlix::guards
