#include "guards/judge_writers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/text.hpp"
#include "guards/apply_patch.hpp"
#include "guards/judge_git.hpp"
#include "guards/judge_links.hpp"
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

std::vector<SedRun> sed_runs(std::string_view script) {
  std::vector<SedRun> out;
  std::size_t i = 0;
  auto skip_blank = [&] {
    while (i < script.size() && (script[i] == ' ' || script[i] == '\t' || script[i] == ';' || script[i] == '\n' ||
                                 script[i] == '{' || script[i] == '}' || script[i] == '!'))
      ++i;
  };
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
        ++i;
        skip_regex(script[i]);
      } else if (ch == '!') {
        ++i;
      } else {
        break;
      }
    }
    if (i >= script.size()) break;
    const char cmd = script[i++];
    const auto line_end = [&] {
      const std::size_t nl = script.find('\n', i);
      return nl == std::string_view::npos ? script.size() : nl;
    };
    if (cmd == 'e') {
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
        if (script.substr(from, i - from).find('e') != std::string_view::npos) out.push_back({std::nullopt});
        if (i < script.size() && (script[i] == 'w' || script[i] == 'W')) i = line_end();
      }
    } else if (std::string_view("aicrRwWbtTlLqQv:#").find(cmd) != std::string_view::npos) {
      // Commands that take the rest of the line (text, a file, a label).
      const std::size_t semi = std::string_view("btTlLqQv").find(cmd) != std::string_view::npos
                                   ? script.find(';', i)
                                   : std::string_view::npos;
      i = std::min(line_end(), semi);
    }
  }
  return out;
}

Refusal judge_tar(JudgeContext& c, const Args& args, const ShellState& shell) {
  // Options that run programs.
  for (const Arg& a : args)
    for (std::string_view runs : {"--to-command", "--use-compress-program", "--checkpoint-action", "--info-script",
                                  "--new-volume-script", "--rsh-command"})
      if (a.text == runs || a.text.starts_with(std::string(runs) + "=")) {
        ask_owner(c, fmt::format("tar runs a program given by `{}`", shown(a.text)));
        break;
      }
  bool creates = false, extracts = false, to_stdout = false;
  std::vector<Arg> archives, folders;
  // Letters that take a value: the archive, a folder, lists of names ...
  static constexpr std::string_view valued = "fCTXbgKNVHLI";
  auto value_of = [&](char letter, const Arg& value) {
    if (letter == 'f') archives.push_back(value);
    if (letter == 'C') folders.push_back(value);
    if (letter == 'I' || letter == 'F') ask_owner(c, fmt::format("tar runs a program given by `{}`", shown(value.text)));
  };
  auto letter = [&](char l) {
    creates = creates || l == 'c' || l == 'r' || l == 'u' || l == 'A';
    extracts = extracts || l == 'x';
    to_stdout = to_stdout || l == 'O';
  };
  std::size_t i = 0;
  // The old form: tar cvf ARCHIVE ...: the letters' values follow in order.
  if (!args.empty() && !dashed(args.front().text) && args.front().unknown == Unknown::none &&
      !args.front().text.empty() &&
      std::all_of(args.front().text.begin(), args.front().text.end(), [](char ch) { return std::isalpha(static_cast<unsigned char>(ch)); })) {
    std::vector<char> pending;
    for (char ch : args.front().text) {
      letter(ch);
      if (valued.find(ch) != std::string_view::npos) pending.push_back(ch);
    }
    i = 1;
    for (char ch : pending)
      if (i < args.size()) value_of(ch, args[i++]);
  }
  for (; i < args.size(); ++i) {
    const Arg& arg = args[i];
    const std::string& a = arg.text;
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
        if (!value && i + 1 < args.size()) value = args[++i];
        if (value) value_of(name == "--file" ? 'f' : 'C', *value);
      } else if (!value && in_list(name, {"--files-from", "--exclude-from", "--listed-incremental", "--newer",
                                         "--label", "--format", "--blocking-factor"})) {
        ++i;
      }
      continue;
    }
    if (dashed(a) && a.size() > 1 && arg.unknown == Unknown::none) {
      for (std::size_t k = 1; k < a.size(); ++k) {
        letter(a[k]);
        if (valued.find(a[k]) == std::string_view::npos) continue;
        if (k + 1 < a.size()) value_of(a[k], {a.substr(k + 1), arg.unknown, arg.why, arg.written});
        else if (i + 1 < args.size()) value_of(a[k], args[++i]);
        break;
      }
    }
  }
  if (creates)
    for (const Arg& a : archives)
      if (auto v = check_write(c, shell, a, "writes")) return v;
  if (extracts && !to_stdout) {
    if (folders.empty())
      if (auto v = check_cwd(c, shell, "unpacks")) return v;
    for (const Arg& f : folders)
      if (auto v = check_write_folder(c, shell, f, "unpacks into")) return v;
  }
  return std::nullopt;
}

}  // namespace

Refusal judge_apply_patch(JudgeContext& c, const Args& args, const ShellCommand& command,
                          const ShellCommand* previous, const ShellState& shell) {
  std::vector<std::string> found;
  for (const Arg& a : args) found.push_back(a.text);
  if (command.stdin_text) found.push_back(*command.stdin_text);
  if (previous) {
    if (previous->stdin_text) found.push_back(*previous->stdin_text);
    for (const std::string& w : previous->words) found.push_back(w);
  }
  for (const std::string& text : found) {
    if (!holds_patch(text)) continue;
    for (const std::string& path : apply_patch_paths(text, std::nullopt))
      if (auto v = check_write(c, shell, plain_arg(expand_home_path(path, c.home)), "patches")) return v;
  }
  return std::nullopt;
}

bool writer_rule(JudgeContext& c, const ShellState& shell, std::string_view name, const Args& args, Refusal& v) {
  auto all_operands = [&](std::initializer_list<std::string_view> valued = {}) {
    v = each_write(c, shell, operands_of(args, valued), "writes");
    return true;
  };
  // Each program's options that take a value, so that the value is no file.
  if (core::one_of(name, {"rm", "rmdir", "unlink", "srm", "trash", "trash-put", "rd", "del", "erase",
                          "remove-item", "tee", "utime", "chflags"})) {
    if (name != "tee" && (v = check_holders(c, shell, operands_of(args)))) return true;
    return all_operands();
  }
  if (name == "touch") return all_operands({"-r", "--reference", "-d", "--date", "-t"});
  if (name == "truncate") return all_operands({"-s", "--size", "-r", "--reference"});
  if (core::one_of(name, {"mkdir", "mkfifo", "mknod"})) return all_operands({"-m", "--mode", "--context"});
  if (name == "shred") return all_operands({"-n", "--iterations", "-s", "--size", "--random-source"});
  if (name == "fallocate") return all_operands({"-l", "--length", "-o", "--offset"});
  if (name == "chattr") return all_operands({"-v", "-p"});
  if (name == "setfacl") return all_operands({"-m", "-x", "-M", "-X", "--modify", "--remove", "--set", "--set-file"});
  if (name == "sqlite3") return all_operands({"-cmd", "-init", "-separator", "-newline", "-nullvalue", "-vfs"});
  if (core::one_of(name, {"new-item", "out-file", "set-content", "add-content"}))
    return all_operands({"-value", "-itemtype", "-encoding", "-name"});
  if (core::one_of(name, {"chmod", "chown", "chgrp"})) {
    // Only --reference takes a value: -v is verbose (setfacl's and chattr's
    // options, which take one, are theirs alone).
    auto ops = operands_of(args, {"--reference"});
    if (!ops.empty() && !has_option(args, {"--reference"}) && !args.empty() &&
        !args.front().text.starts_with("--reference"))
      ops.erase(ops.begin());  // the mode or owner
    if ((v = check_holders(c, shell, ops))) return true;
    // Their files keep what they hold.
    v = each_write(c, shell, operands_of(args, {"--reference"}), "changes", false);
    return true;
  }
  if (core::one_of(name, {"mv", "move", "move-item", "copy-item"})) {
    const auto t = option_values(args, {"-t"}, {"--target-directory"});
    if (!t.empty())
      if ((v = each_write(c, shell, t, "moves into"))) return true;
    auto sources = operands_of(args, {"-t", "--target-directory", "-S", "--suffix"});
    if (t.empty() && !sources.empty()) sources.pop_back();
    if (name != "copy-item" && (v = check_holders(c, shell, sources))) return true;
    if (auto dest = destination_index(args, nullptr); dest && (v = check_copy_into(c, shell, args, *dest, name)))
      return true;
    return all_operands({"-t", "--target-directory", "-S", "--suffix"});
  }
  if (name == "ln") {
    v = judge_ln(c, args, shell);
    return true;
  }
  if (core::one_of(name, {"cp", "gcp", "scp", "copy", "rsync", "ditto", "xcopy", "install", "robocopy", "pcp"})) {
    bool option = false;
    auto dest = destination_index(args, &option);
    if (!dest) return true;
    Arg target = args[*dest];
    if (target.text.starts_with("--target-directory=")) target.text = target.text.substr(19);
    // scp and rsync write on another computer when the destination names one.
    if ((name == "scp" || name == "rsync") && target.unknown == Unknown::none && target.text.find(':') != std::string::npos &&
        !target.text.starts_with('/'))
      return true;
    Args named = args;
    named[*dest] = target;
    v = check_copy_into(c, shell, named, *dest, name);
    return true;
  }
  if (name == "dd") {
    for (const Arg& a : args)
      if (a.text.starts_with("of=")) {
        v = check_write(c, shell, {a.text.substr(3), a.unknown, a.why, a.written}, "writes");
        if (v) return true;
      }
    return true;
  }
  if (name == "sed" || name == "gsed") {
    const bool in_place = std::any_of(args.begin(), args.end(), [](const Arg& a) {
      return a.text.starts_with("-i") || a.text == "--in-place" || a.text.starts_with("--in-place=") ||
             (dashed(a.text) && !a.text.starts_with("--") && a.text.find('i') != std::string::npos);
    });
    // A script can write files too: the w command and the e command.
    for (const Arg& a : args)
      if (a.text.find("\nw ") != std::string::npos || a.text.find(";w ") != std::string::npos ||
          a.text.starts_with("w ") || a.text.find("/w ") != std::string::npos || a.text.find("/e") != std::string::npos)
        if (mentions_folder_name(c, a.text)) v = folder_verdict();
    if (!v) {
      std::vector<Arg> scripts = option_values(args, {"-e"}, {"--expression"});
      if (scripts.empty())
        if (auto first = operands_of(args, {"-f", "--file", "-l", "--line-length"}); !first.empty())
          scripts.push_back(*first.front());
      for (const Arg& script : scripts) {
        if (script.unknown == Unknown::any) {
          ask_owner(c, fmt::format("sed runs a script the guard can't read ({})", script.why));
          continue;
        }
        for (const SedRun& run : sed_runs(script.text)) {
          if (!run.command) {
            ask_owner(c, "sed runs the text it reads as a command");
            continue;
          }
          ShellState copy = shell;
          if ((v = judge_command_line(c, *run.command, copy, 1))) return true;
        }
      }
    }
    if (v || !in_place) return true;
    auto ops = operands_of(args, {"-e", "--expression", "-f", "--file", "-l", "--line-length"});
    const bool script_given = has_option(args, {"-e", "--expression", "-f", "--file"}) ||
                              std::any_of(args.begin(), args.end(), [](const Arg& a) {
                                return a.text.starts_with("--expression=") || a.text.starts_with("--file=");
                              });
    if (!script_given && !ops.empty()) ops.erase(ops.begin());
    v = each_write(c, shell, ops, "edits");
    return true;
  }
  if (name == "perl" || name == "ruby") {
    const bool in_place = std::any_of(args.begin(), args.end(), [](const Arg& a) {
      return a.text.size() >= 2 && (a.text.starts_with("-i") || (a.text.starts_with("-p") && contains(a.text, "i")) ||
                                    (dashed(a.text) && !a.text.starts_with("--") && contains(a.text.substr(1), "i")));
    });
    if (!in_place) return false;
    auto ops = operands_of(args, {"-e", "-E", "-I", "-M", "-m", "-x", "-C", "-l"});
    v = each_write(c, shell, ops, "edits");
    return false;  // the code is judged too
  }
  if (name == "sort") {
    v = each_write(c, shell, option_values(args, {"-o"}, {"--output"}), "writes");
    return true;
  }
  if (name == "xattr") {
    if (has_short_flag(args, 'w') || has_short_flag(args, 'd') || has_short_flag(args, 'c'))
      v = each_write(c, shell, operands_of(args), "changes", false);
    return true;
  }
  if (name == "setfattr") {
    v = each_write(c, shell, operands_of(args, {"-n", "-v", "-x", "--name", "--value", "--remove"}), "changes", false);
    return true;
  }
  if (name == "plutil") {
    if (has_option(args, {"-insert", "-remove", "-create", "-replace", "-convert"})) {
      auto ops = operands_of(args, {"-insert", "-remove", "-replace", "-convert", "-o", "-extract"});
      v = each_write(c, shell, ops, "writes");
    }
    return true;
  }
  if (name == "defaults") {
    if (!args.empty() && core::one_of(args.front().text, {"write", "delete", "import", "rename"}) && args.size() >= 2)
      v = check_write(c, shell, args[1], "writes");
    return true;
  }
  if (core::one_of(name, {"awk", "gawk", "busybox-awk"})) {
    // gawk -i inplace edits the files it reads.
    bool in_place = false;
    for (std::size_t i = 0; i < args.size(); ++i)
      if (((args[i].text == "-i" || args[i].text == "--include") && i + 1 < args.size() &&
           args[i + 1].text.starts_with("inplace")) ||
          args[i].text.starts_with("--include=inplace") || args[i].text.starts_with("-iinplace"))
        in_place = true;
    if (!in_place) return false;
    auto ops = operands_of(args, {"-i", "--include", "-v", "--assign", "-F", "--field-separator", "-f", "--file",
                                  "-l", "--load", "-E", "--exec"});
    const bool program_given = has_option(args, {"-f", "--file", "-E", "--exec"});
    if (!program_given && !ops.empty()) ops.erase(ops.begin());
    v = each_write(c, shell, ops, "edits");
    return v.has_value();
  }
  if (name == "uniq") {
    auto ops = operands_of(args, {"-f", "-s", "-w", "--skip-fields", "--skip-chars", "--check-chars", "--group",
                                  "--all-repeated"});
    if (ops.size() >= 2) v = check_write(c, shell, *ops[1], "writes");
    return true;
  }
  if (name == "split" || name == "csplit") {
    auto ops = operands_of(args, {"-a", "-b", "-C", "-l", "-n", "-t", "--additional-suffix", "--filter", "-f",
                                  "--prefix", "--suffix-format", "-e"});
    for (const Arg& p : option_values(args, {"-f"}, {"--prefix"}))
      if ((v = check_write(c, shell, p, "writes"))) return true;
    if (name == "split" && ops.size() >= 2) v = check_write(c, shell, *ops[1], "writes");
    else v = check_cwd(c, shell, "writes pieces");
    return true;
  }
  if (name == "patch") {
    for (const Arg& o : option_values(args, {"-o", "-d", "-B", "-r"}, {"--output", "--directory", "--prefix",
                                                                        "--reject-file"}))
      if ((v = check_write(c, shell, o, "writes"))) return true;
    auto ops = operands_of(args, {"-p", "-i", "--input", "-o", "-d", "-B", "-r", "-F", "-V", "-z", "-D", "-Y"});
    if (!ops.empty()) v = check_write(c, shell, *ops.front(), "patches");
    else v = check_cwd(c, shell, "patches files");
    return true;
  }
  if (core::one_of(name, {"ed", "ex", "red", "vi", "vim", "nvim", "nano", "emacs", "pico", "joe", "mcedit"})) {
    // Commands given to the editor: "!" runs shell text, ":w FILE" writes one.
    std::vector<Arg> commands = option_values(args, {"-c"}, {"--cmd"});
    for (const Arg& a : args)
      if (a.text.starts_with('+') && a.text.size() > 1) commands.push_back({a.text.substr(1), a.unknown, a.why, a.written});
    for (const Arg& cmd : commands) {
      if (cmd.unknown == Unknown::any) {
        ask_owner(c, fmt::format("the editor runs a command the guard can't read ({})", cmd.why));
        continue;
      }
      std::string_view text = core::trim_text(cmd.text);
      while (text.starts_with(':')) text.remove_prefix(1);
      if (const auto bang = text.find('!'); bang != std::string_view::npos) {
        const std::string shell_text(core::trim_text(text.substr(bang + 1)));
        if (!shell_text.empty()) {
          ShellState copy = shell;
          if ((v = judge_command_line(c, shell_text, copy, 1))) return true;
        }
      }
      const auto space = text.find(' ');
      const std::string_view verb = text.substr(0, space);
      if (space != std::string_view::npos &&
          core::one_of(verb, {"w", "w!", "write", "write!", "sav", "saveas", "sav!", "saveas!", "wq", "x", "up", "update"}))
        if ((v = check_write(c, shell, plain_arg(std::string(core::trim_text(text.substr(space + 1)))), "writes")))
          return true;
    }
    if ((v = each_write(c, shell, option_values(args, {"-w", "-W"}, {}), "writes"))) return true;
    const bool line_editor = name == "ed" || name == "red";
    v = each_write(c, shell,
                   line_editor ? operands_of(args, {"-p", "--prompt"})
                               : operands_of(args, {"-c", "-S", "-u", "-i", "-T", "--cmd", "-w", "-W", "--startuptime"}),
                   "edits");
    return true;
  }
  if (core::one_of(name, {"gzip", "gunzip", "bzip2", "bunzip2", "xz", "unxz", "zstd", "unzstd", "lz4", "lzma",
                          "unlzma", "compress", "uncompress", "pigz", "lzip", "brotli"})) {
    if (has_option(args, {"-c", "--stdout", "--to-stdout", "-t", "--test", "-l", "--list"}) ||
        has_short_flag(args, 'c') || has_short_flag(args, 't') || has_short_flag(args, 'l'))
      return true;
    v = each_write(c, shell, operands_of(args, {"-S", "--suffix", "-o", "--output", "-T", "--threads", "-b"}),
                   "compresses");
    if (!v) v = each_write(c, shell, option_values(args, {"-o"}, {"--output"}), "writes");
    return true;
  }
  if (name == "zip" || name == "7z" || name == "7za" || name == "rar") {
    auto ops = operands_of(args, {"-b", "-t", "-tt", "-x", "-i", "-n", "-P", "-Z", "-s"});
    if (name != "zip" && !ops.empty()) {
      const std::string cmd = ops.front()->text;
      if (cmd == "x" || cmd == "e") {
        auto out = option_values(args, {"-o"}, {});
        v = out.empty() ? check_cwd(c, shell, "unpacks") : check_write_folder(c, shell, out.front(), "unpacks into");
        return true;
      }
      ops.erase(ops.begin());
    }
    if (!ops.empty()) v = check_write(c, shell, *ops.front(), "writes");
    return true;
  }
  if (name == "unzip") {
    if (has_option(args, {"-l", "-p", "-t", "-v", "-Z"})) return true;
    auto d = option_values(args, {"-d"}, {});
    v = d.empty() ? check_cwd(c, shell, "unpacks") : check_write_folder(c, shell, d.front(), "unpacks into");
    return true;
  }
  if (name == "cpio") {
    if (has_short_flag(args, 'i') || has_short_flag(args, 'p')) {
      auto d = option_values(args, {"-D"}, {"--directory"});
      auto ops = operands_of(args, {"-D", "--directory", "-H", "--format", "-F", "--file", "-R", "--owner"});
      if (has_short_flag(args, 'p') && !ops.empty()) v = check_write_folder(c, shell, *ops.back(), "copies into");
      else v = d.empty() ? check_cwd(c, shell, "unpacks") : check_write_folder(c, shell, d.front(), "unpacks into");
    }
    return true;
  }
  if (core::one_of(name, {"iconv", "shuf", "xmllint", "uconv", "recode", "enca"})) {
    v = each_write(c, shell, option_values(args, {"-o"}, {"--output"}), "writes");
    // recode and enca change the files they are given.
    if (!v && (name == "recode" || name == "enca") && !has_option(args, {"-L", "--list"}))
      v = each_write(c, shell, operands_of(args, {}), "converts");
    return v.has_value();
  }
  if (name == "exiftool") {
    // Tags given a value, and these, write the files named.
    bool writes = false;
    for (const Arg& a : args)
      if (a.unknown == Unknown::any ||
          (dashed(a.text) && (a.text.find('=') != std::string::npos ||
                              in_list(core::ascii_lower(a.text), {"-overwrite_original", "-overwrite_original_in_place",
                                                                  "-tagsfromfile", "-geotag", "-delete_original",
                                                                  "-o", "-out", "-w", "-textout"}))))
        writes = true;
    if (writes) v = each_write(c, shell, operands_of(args, {"-o", "-out", "-w", "-textout", "-tagsfromfile", "-geotag",
                                                            "-execute", "-@", "-p", "-printformat", "-d", "-c", "-charset",
                                                            "-lang", "-if", "-x", "-api", "-config"}), "rewrites");
    if (!v) v = each_write(c, shell, option_values(args, {"-o", "-w"}, {"-out", "-textout"}), "writes");
    return v.has_value();
  }
  if (name == "xxd" || name == "base64" || name == "uudecode") {
    auto ops = operands_of(args, {"-c", "-g", "-l", "-s", "-o", "-w", "--wrap", "-C", "-n", "-u"});
    if (name == "xxd" && ops.size() >= 2) v = check_write(c, shell, *ops[1], "writes");
    for (const Arg& o : option_values(args, {"-o"}, {"--output-file"}))
      if (!v) v = check_write(c, shell, o, "writes");
    return true;
  }
  if (name == "curl") {
    for (const Arg& o : option_values(args, {"-o", "-D", "-c", "-K"},
                                      {"--output", "--dump-header", "--cookie-jar", "--trace", "--trace-ascii",
                                       "--stderr", "--libcurl", "--etag-save", "--hsts", "--alt-svc", "--config"})) {
      if ((v = check_write(c, shell, o, "writes"))) return true;
    }
    if (has_option(args, {"-O", "--remote-name", "--remote-name-all", "-J", "--remote-header-name"}) ||
        has_short_flag(args, 'O')) {
      auto dirs = option_values(args, {}, {"--output-dir"});
      v = dirs.empty() ? check_cwd(c, shell, "downloads") : check_write_folder(c, shell, dirs.front(), "downloads into");
    }
    return true;
  }
  if (name == "wget" || name == "wget2") {
    for (const Arg& o : option_values(args, {"-O", "-o", "-a"}, {"--output-document", "--output-file",
                                                                 "--append-output", "--save-cookies",
                                                                 "--warc-file"})) {
      if (o.text == "-") continue;
      if ((v = check_write(c, shell, o, "writes"))) return true;
      return true;
    }
    auto dirs = option_values(args, {"-P"}, {"--directory-prefix"});
    v = dirs.empty() ? check_cwd(c, shell, "downloads") : check_write_folder(c, shell, dirs.front(), "downloads into");
    return true;
  }
  if (name == "tar" || name == "bsdtar" || name == "gtar") {
    v = judge_tar(c, args, shell);
    return true;
  }
  if (name == "git") {
    v = judge_git(c, args, shell);
    return true;
  }
  if (name == "mktemp") {
    for (const Arg& d : option_values(args, {"-p"}, {"--tmpdir"}))
      if ((v = check_write(c, shell, d, "makes a file in"))) return true;
    auto ops = operands_of(args, {"-p", "--tmpdir", "--suffix"});
    if (!ops.empty() && ops.front()->text.find('/') != std::string::npos) v = check_write(c, shell, *ops.front(), "makes");
    return true;
  }
  if (core::one_of(name, {"make", "gmake", "cmake", "ninja", "meson", "ctest"})) {
    for (const Arg& d : option_values(args, {"-C", "-B", "-f"}, {"--directory", "--build", "-S"})) {
      if (d.unknown == Unknown::any) {
        ask_owner(c, fmt::format("{} works in a folder the guard can't name ({})", name, d.why));
        continue;
      }
      if (reaches_data_folder(c, shell, d.text)) {
        v = folder_verdict();
        return true;
      }
    }
    v = check_cwd(c, shell, "builds");
    return true;
  }
  return false;
}

}  // namespace tamlix::guards
