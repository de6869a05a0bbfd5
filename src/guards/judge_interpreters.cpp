/*
 * Finds the code that a command would run and passes it to the judge for its kind:
 * judge_script_text for shell scripts, judge_code_text for other languages. The code may come from
 * an interpreter's options, its script file or standard input, from a program started by its path,
 * or from a script the call writes through a here-document. Where a text can't be read or a
 * program isn't known, the owner is asked instead. What earlier commands wrote is looked up in the
 * shared context, so commands must be judged in the order they run.
 */
#include "guards/judge_interpreters.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "guards/judge_paths.hpp"
#include "guards/judge_shells.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/program_families.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

// Collects six bits from each character and gives out a byte whenever eight are there, then keeps
// the low byte of each pair whose high byte is zero. `bABzAA==` becomes the bytes 6C 00 73 00 and
// so the text `ls`. Characters outside the alphabet, the `=` padding among them, are skipped.
std::string decode_encoded_command(std::string_view b64) {
  // PowerShell's -EncodedCommand: base64 of UTF-16LE text.
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  int bits = 0, value = 0;
  for (char ch : b64) {
    const auto at = alphabet.find(ch);
    if (at == std::string_view::npos) continue;
    // Used bits are not masked off but pushed out to the left; at most the lowest twelve matter,
    // and the 0xFF below picks the byte from them.
    value = (value << 6) | static_cast<int>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  std::string text;
  // Testing k + 1 leaves out a single byte at the end of a cut-off text.
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2)
    if (bytes[k + 1] == 0) text += bytes[k];
  return text;
}

}  // namespace

// Gathers what the interpreter would run into one text, from standard input, code options, the
// script file and its arguments, and has it judged once at the end. The loop over the words must
// tell code from plain options and from data, which differs by family: letters holds the short
// options that carry code, code_valued those with another kind of value.
Refusal judge_interpreter(ProgramCall& p) {
  JudgeContext& c = p.context;
  const std::string_view name = p.name;
  const Args& args = p.args;
  ShellState& shell = p.here;
  const ProgramFamily& f = p.family;
  // Code fed on standard input (echo '...' | tclsh, python3 < x.py) runs too.
  const std::optional<Printed> fed = fed_text(c, shell, p.command, p.previous);
  std::string code = fed ? fed->text : std::string();
  bool script_seen = false;
  bool inline_seen = false;
  const std::string_view letters = f.code_letters;
  const bool awk = f.dialect == Dialect::awk;
  auto take_code = [&](const Arg& a) {
    if (a.unknown == Unknown::any) ask_owner(c, fmt::format("{} runs code the guard can't read ({})", name, a.why));
    // Code that isn't fully known is still added as written, so the parts that can be read are
    // judged besides the question to the owner.
    code.append(a.unknown == Unknown::any ? a.written : a.text).push_back('\n');
    inline_seen = true;
  };
  auto take_file = [&](const Arg& a) {
    if (a.unknown == Unknown::any) {
      ask_owner(c, fmt::format("{} runs a script the guard can't name ({})", name, a.why));
      return;
    }
    if (written_in_call(c, shell, a.text) && !file_text_now(c, shell, a.text)) {
      ask_owner(c, fmt::format("{} runs `{}`, a script written earlier in the call", name, shown(a.text)));
      return;
    }
    // Set even if the file can't be read: a script was named, so standard input is its data and no
    // longer the code.
    script_seen = true;
    if (auto text = file_text_now(c, shell, a.text)) code += *text + "\n";
  };
  // awk's NAME=VALUE (by -v or among the files): a line of the code, so
  // that what the code does with NAME is judged with its value.
  std::string assigned;
  // Turns `dir=/tmp/a` into the line `dir = "/tmp/a"`. A word without `=`, or with nothing before
  // it, is an ordinary file name and adds nothing.
  auto awk_assignment = [&](const Arg& arg) {
    const auto eq = arg.text.find('=');
    if (eq == std::string::npos || eq == 0) return;
    const std::string value = arg.unknown == Unknown::any ? "\"" + arg.written + "\"" : "\"" + arg.text.substr(eq + 1) + "\"";
    assigned += arg.text.substr(0, eq) + " = " + value + "\n";
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& arg = args[i];
    const std::string& a = arg.text;
    if (a.starts_with("--eval=") || a.starts_with("--print=")) {
      take_code({a.substr(a.find('=') + 1), arg.unknown, arg.why, arg.written});
      continue;
    }
    // The same short letter means different things to different interpreters, so a two-character
    // option counts here only if the family lists its letter, or as awk's `-e`. The longer
    // spellings need no such test.
    if (core::one_of(a, {"--eval", "--print", "-Command", "-command", "--command", "-EncodedCommand", "-encodedcommand",
                    "-enc", "-e", "-E", "-r", "-c", "-p", "--exec"}) &&
        (a.size() > 2 || letters.find(a[1]) != std::string_view::npos || (awk && a == "-e"))) {
      if (i + 1 < args.size()) {
        Arg next = args[++i];
        if (core::ascii_lower(a).starts_with("-enc")) next.text = decode_encoded_command(next.text);
        take_code(next);
      }
      continue;
    }
    if (awk && (a == "-f" || a == "--file") && i + 1 < args.size()) {
      take_file(args[++i]);
      // With the program read from a file, awk's first operand is data and must not be taken for
      // program text.
      inline_seen = true;
      continue;
    }
    if (awk && core::one_of(a, {"-v", "--assign"}) && i + 1 < args.size()) {
      awk_assignment(args[++i]);
      continue;
    }
    if (awk && core::one_of(a, f.code_valued)) {
      ++i;
      continue;
    }
    // Once awk has its program, a bare word is an input file or an assignment.
    if (awk && inline_seen && !dashed(a)) {
      awk_assignment(arg);
      continue;
    }
    if (dashed(a) && !a.starts_with("--") && arg.unknown == Unknown::none) {
      // Finds a code letter inside bundled options. With e among the letters, `-ne` has nothing
      // after the e, so the next word is the code; in `-eprint` the code is the rest, `print`.
      const auto at = a.find_first_of(letters, 1);
      if (!letters.empty() && at != std::string::npos) {
        const std::string rest = a.substr(at + 1);
        if (!rest.empty()) take_code({rest, arg.unknown, arg.why, arg.written});
        else if (i + 1 < args.size()) take_code(args[++i]);
        continue;
      }
      // python -m MODULE: what the module does with its words is unknown.
      if (f.dialect == Dialect::python && a == "-m" && i + 1 < args.size()) {
        const Args words(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
        unknown_program(c, shell, fmt::format("{} -m {}", name, args[i + 1].text), words);
        for (const Arg& w : words)
          if (auto v = check_read(c, shell, w, true)) return v;
        // Everything after the module name belongs to the module, so no script or code option is
        // looked for in it.
        break;
      }
      // Options with a value of their own.
      if (core::one_of(a, f.code_valued)) ++i;
      continue;
    }
    // After inline code the bare words are its arguments, not a script file to open.
    if (dashed(a) || inline_seen) continue;
    // The first operand: awk's program text, or the script file.
    if (awk) {
      take_code(arg);
      continue;
    }
    // A lone `-` names standard input, whose text is in code from the start.
    if (arg.text == "-") break;
    take_file(arg);
    // The script's arguments are added behind its text, so a path handed over on the command line
    // is judged together with the code that may use it.
    for (std::size_t k = i + 1; k < args.size(); ++k) code.append(" ").append(args[k].text);
    break;
  }
  // Asked only when standard input is itself the program; beside inline code or a script it is
  // just data.
  if (fed && fed->unknown == Unknown::any && !inline_seen && !script_seen)
    ask_owner(c, fmt::format("{} runs code the guard can't read ({})", name, fed->why));
  if (c.unsandboxed && (inline_seen || script_seen || fed))
    ask_owner(c, unsandboxed_reason(fmt::format("{} runs code", name)));
  // The assignments go first, so that a name has its value before the code uses it.
  return judge_code_text(c, assigned + code, shell, p.depth);
}

// Judges a program started by its path through the text of its file. One written earlier in the
// call whose text isn't known is put to the owner; a file that can't be read as text or has no
// `#!` line gets no refusal here.
Refusal judge_program_path(JudgeContext& c, const Arg& word, ShellState& shell, int depth) {
  std::string path = word.text;
  if (!path.starts_with('/'))
    while (path.starts_with("./")) path.erase(0, 2);
  if (is_own_kit_path(c, path)) return std::nullopt;
  if (written_in_call(c, shell, path) && !file_text_now(c, shell, path)) {
    ask_owner(c, fmt::format("it runs `{}`, a program written earlier in the call", shown(word.text)));
    return std::nullopt;
  }
  auto text = file_text_now(c, shell, path);
  if (!text || !text->starts_with("#!")) return std::nullopt;
  const std::string line = core::lower_text(first_line(*text));
  // The slash or space before the name is needed: `#!/usr/bin/fish` ends in `sh` but must not pass
  // for that shell, while `#!/bin/sh` and `#!/usr/bin/env bash` match.
  for (std::string_view sh : {"sh", "bash", "zsh", "dash", "ksh"})
    if (line.ends_with(fmt::format("/{}", sh)) || line.ends_with(fmt::format(" {}", sh)))
      return judge_script_text(c, *text, shell, depth);
  return judge_code_text(c, *text, shell, depth);
}

// Judges a here-document as it is written to its targets, before anything runs it. The command's
// stdin_text must be set, as it is read without a test. Next::verdict is returned only together
// with a refusal; otherwise the caller goes on.
std::pair<Next, Refusal> judge_written_script(JudgeContext& c, const ShellCommand& command,
                                              const std::vector<std::string>& targets_as_written, ShellState& shell,
                                              int depth) {
  const std::string& text = *command.stdin_text;
  std::vector<std::string> targets;
  // The lower-case copies serve only to compare endings, so `RUN.SH` counts as a shell script;
  // scripts are registered from the names as written.
  for (const std::string& t : targets_as_written) targets.push_back(core::ascii_lower(t));
  const bool shebang = text.starts_with("#!");
  const bool is_script = shebang || std::any_of(targets.begin(), targets.end(), [](const std::string& t) {
                           return ends_with_any(t, {".py", ".sh", ".js", ".mjs", ".rb", ".pl", ".swift", ".scpt",
                                                    ".applescript", ".ps1", ".ts"});
                         });
  if (!shebang) {
    const bool all_ps1 = std::all_of(targets.begin(), targets.end(),
                                     [](const std::string& t) { return t.size() > 3 && t.ends_with(".ps1"); });
    if (all_ps1) {
      // PowerShell text is not judged yet but kept in the context under its name, for a later
      // command of the call that runs it. With no targets all_of is true as well, and nothing is
      // registered.
      for (const std::string& t : targets_as_written) c.registered_scripts.emplace_back(judged_program_name(t), text);
      return {Next::go_on, std::nullopt};
    }
    if (!is_script) return {Next::go_on, std::nullopt};
  }
  Refusal v;
  // The `#!` line comes before the file name: `#!/bin/bash` written to `a.py` is judged as shell
  // text. A line such as `#!/usr/bin/env bash` doesn't match, and then an ending in `.sh` decides.
  if (text.size() >= 7 && text.starts_with("#!/bin/") && !contains(first_line(text), "python")) {
    v = judge_script_text(c, text, shell, depth);
  } else if (std::any_of(targets.begin(), targets.end(),
                         [](const std::string& t) { return t.size() > 2 && t.ends_with(".sh"); })) {
    v = judge_script_text(c, text, shell, depth);
  } else {
    v = judge_code_text(c, text, shell, depth);
  }
  return {v ? Next::verdict : Next::go_on, v};
}

// Never refuses, and notes at most one reason: the first that holds among an argument in a kept
// folder, a working folder that can't be followed and one inside a kept folder.
void unknown_program(JudgeContext& c, const ShellState& shell, std::string_view name, const Args& args) {
  for (const Arg& a : args) {
    // An unknown word can't be resolved to a path, so it is only searched for the folder's name.
    // In a known one the part after the first `=` is tried as well, which finds the path in
    // `--out=/some/path`.
    const bool named = a.unknown == Unknown::any ? mentions_folder_name(c, a.written) || mentions_folder_name(c, a.text)
                                                 : names_data_folder(c, shell, a.text) ||
                                                       (a.text.find('=') != std::string::npos &&
                                                        names_data_folder(c, shell, a.text.substr(a.text.find('=') + 1)));
    if (named) {
      ask_owner(c, fmt::format("`{}` is a program the guard doesn't know, given a path in the Tamlix folder", name));
      return;
    }
  }
  if (!shell.cwd) {
    ask_owner(c, fmt::format("`{}` is a program the guard doesn't know, run in a folder the guard can't follow", name));
    return;
  }
  for (const fs::path& folder : kept_folders(c))
    if (inside_app_folder(*shell.cwd, folder)) {
      ask_owner(c, fmt::format("`{}` is a program the guard doesn't know, run inside the Tamlix folder", name));
      return;
    }
  if (c.unsandboxed) ask_owner(c, unsandboxed_reason(fmt::format("`{}` is a program", name)));
}

}  // namespace tamlix::guards
