/*
 * Judges one git command in the order git reads it: the options before the subcommand, then the
 * subcommand with its own words. Early steps settle which folder git works in, and the later ones,
 * for hooks and for writes to the repository, rely on it. Clone, init and worktree are judged by
 * the folder they fill, a config value by the command it would start, and a hook by its text. A
 * refusal ends the judgement at once, while a question is noted in the context and the judgement
 * goes on.
 */
#include "guards/judge_git.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <system_error>

#include "core/text.hpp"
#include "guards/judge_paths.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

// The hooks of the repository `work` lies in.
Refusal judge_git_hooks(JudgeContext& c, const fs::path& work, const ShellState& shell) {
  std::error_code ec;
  fs::path hooks;
  // Climbs from the working folder towards the root, as git does, until a folder holds `.git`, be
  // it on disk or only through files written earlier in the call.
  for (fs::path at = work.lexically_normal(); !at.empty(); at = at.parent_path()) {
    const std::string dot_git = (at / ".git").string();
    bool written = fs::is_directory(at / ".git", ec);
    // The slash after `.git` matters: without it a file in `.github/` would count as one in the
    // repository's own folder.
    for (const auto& [path, text] : c.written_text) written = written || path.starts_with(dot_git + "/");
    for (const std::string& path : c.written) written = written || path.starts_with(dot_git + "/");
    if (written) {
      hooks = at / ".git" / "hooks";
      break;
    }
    // Each level climbed without a find costs one lookup, so a very deep path ends in a refusal
    // once the cap is passed.
    if (!count_lookup(c)) return limit_refusal(*c.exhausted);
    // The parent of `/` is `/` again, so the test for an empty path would never end the loop
    // there.
    if (at == at.root_path()) break;
  }
  if (hooks.empty()) return std::nullopt;
  // A set, so that a hook both on disk and rewritten in the call is judged once.
  std::set<std::string> files;
  // A folder that doesn't exist sets ec and skips the loop without throwing. That is the normal
  // case when the hooks exist only as writes of this call, which are added below.
  for (auto it = fs::directory_iterator(hooks, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!count_lookup(c)) return limit_refusal(*c.exhausted);
    files.insert(it->path().string());
  }
  const std::string prefix = hooks.string() + "/";
  for (const auto& [path, text] : c.written_text)
    if (path.starts_with(prefix)) files.insert(path);
  for (const std::string& path : c.written)
    if (path.starts_with(prefix)) files.insert(path);
  for (const std::string& file : files) {
    // git doesn't run the sample hooks it puts into a new repository.
    if (file.ends_with(".sample")) continue;
    // Written in this call, but with a text that can't be told: the owner is asked, and the
    // remaining hooks are still judged, since one of them may call for a refusal.
    if (written_in_call(c, shell, file) && !file_text_now(c, shell, file)) {
      ask_owner(c, fmt::format("git runs the hook `{}`, written earlier in the call", shown(file)));
      continue;
    }
    const auto text = file_text_now(c, shell, file);
    if (!text) continue;
    const std::string first = core::lower_text(first_line(*text));
    // A hook without a `#!` line is taken as shell text. With one, the end of the line decides:
    // `#!/usr/bin/env bash` goes to the shell judge, `#!/usr/bin/env python3` to the one for other
    // code.
    const bool shell_script = !text->starts_with("#!") || first.ends_with("sh") || first.ends_with("bash");
    Refusal v = shell_script ? judge_script_text(c, *text, shell, 1) : judge_code_text(c, *text, shell, 1);
    if (v) return v;
  }
  return std::nullopt;
}

}  // namespace

Refusal judge_git(ProgramCall& p) {
  JudgeContext& c = p.context;
  const Args& args = p.args;
  const ShellState& shell = p.here;
  std::size_t i = 0;
  // Two layers with different meanings: the outer one is empty when no option named a folder, the
  // inner one when an option did but the guard can't follow it. The two must not be merged,
  // because only the first may fall back to the shell's working folder.
  std::optional<std::optional<fs::path>> repo;
  for (; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (a.text == "-C" && i + 1 < args.size()) {
      const Arg& dir = args[++i];
      if (dir.unknown != Unknown::any && reaches_data_folder(c, shell, dir.text)) return folder_verdict();
      repo = folder_of(shell, &dir);
    } else if ((a.text == "-c" || a.text == "--config-env") && i + 1 < args.size()) {
      const std::string& setting = args[++i].text;
      // An alias that starts with "!" runs shell text.
      if (setting.find("=!") != std::string::npos || core::ascii_lower(setting).starts_with("core.sshcommand") ||
          core::ascii_lower(setting).starts_with("core.pager") || core::ascii_lower(setting).starts_with("core.editor") ||
          core::ascii_lower(setting).starts_with("core.fsmonitor") || core::ascii_lower(setting).starts_with("core.hookspath"))
        ask_owner(c, fmt::format("it has git run a command set by `-c {}`", shown(setting)));
    } else if (a.text.starts_with("--git-dir=") || a.text.starts_with("--work-tree=")) {
      const std::string dir = a.text.substr(a.text.find('=') + 1);
      if (reaches_data_folder(c, shell, dir)) return folder_verdict();
      repo = absolute_in(shell, dir);
    } else if (a.text == "--git-dir" || a.text == "--work-tree" || a.text == "--namespace") {
      if (i + 1 < args.size() && reaches_data_folder(c, shell, args[i + 1].text)) return folder_verdict();
      // Steps over the value, which would otherwise be taken for the subcommand: in `git
      // --namespace x log` that would be x.
      ++i;
    } else if (!dashed(a.text)) {
      break;
    }
  }
  if (i >= args.size()) return std::nullopt;
  const std::string sub = args[i].text;
  const Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  // Done before the subcommands are told apart, so that archive and format-patch, which are let
  // through further down, have their output path checked first.
  for (const Arg& o : option_values(rest, {"-o"}, {"--output", "--output-directory"}))
    if (auto v = check_write(c, shell, o, "writes")) return v;
  if (sub == "clone") {
    // The listed options take a value, which must not count as an operand: in `git clone -b main
    // URL DIR` the second operand is then DIR. With the URL alone git makes the folder below the
    // working folder, so that one is checked.
    const auto ops = operands_of(rest, {"-b", "--branch", "-o", "--origin", "-c", "--config", "--depth",
                                        "--reference", "-u", "--upload-pack", "--separate-git-dir", "--template",
                                        "--filter", "-j", "--jobs"});
    if (ops.size() >= 2) return check_write_folder(c, shell, *ops[1], "clones into");
    return check_cwd(c, shell, "clones");
  }
  if (sub == "init") {
    const auto ops = operands_of(rest, {"-b", "--initial-branch", "--template", "--separate-git-dir", "--shared"});
    if (!ops.empty()) return check_write_folder(c, shell, *ops.front(), "makes a repository in");
    return check_cwd(c, shell, "makes a repository");
  }
  if (sub == "worktree" && !rest.empty() && rest.front().text == "add") {
    const auto ops = operands_of(Args(rest.begin() + 1, rest.end()), {"-b", "-B", "--reason"});
    if (!ops.empty()) return check_write_folder(c, shell, *ops.front(), "adds a worktree in");
  }
  if (sub == "config") {
    // Settings whose value git runs as a command.
    const auto ops = operands_of(rest, {"-f", "--file", "--blob", "--type", "--default", "--comment"});
    // A key without a value only reads the setting.
    if (ops.size() >= 2) {
      // git ignores case in section and setting names, so the key is compared in lower case.
      const std::string key = core::ascii_lower(ops[0]->text);
      const bool runs = key.starts_with("alias.") || ends_with_any(key, {".pager", ".editor", ".sshcommand",
                                                                         ".fsmonitor", ".hookspath", ".textconv",
                                                                         ".external", ".clean", ".smudge", ".process",
                                                                         ".helper", ".program", ".command", ".cmd",
                                                                         ".askpass", ".proxy", ".gitproxy"}) ||
                        key.starts_with("pager.");
      if (runs) {
        const Arg& value = *ops[1];
        if (value.unknown == Unknown::any) {
          ask_owner(c, fmt::format("it sets git's `{}` to a command the guard can't read", key));
        } else if (key.ends_with(".hookspath")) {
          // The value here is a folder, not a command line, so there is no text to judge.
          ask_owner(c, "it points git at other hook scripts");
        } else if (!key.starts_with("alias.") || value.text.starts_with('!')) {
          // An alias counts as shell text only with a leading `!`: `alias.x` set to `!rm f` is
          // judged as `rm f`, while `alias.co` set to `checkout` is passed over. The copy keeps a
          // `cd` or a variable in that text from changing the shell the later commands are judged
          // in.
          ShellState copy = shell;
          const std::string text = value.text.starts_with('!') ? value.text.substr(1) : value.text;
          if (auto v = judge_command_line(c, text, copy, 1)) return v;
        }
      }
    }
  }
  // Commands that run the repository's hooks: those written in the call, and
  // those on disk, are judged as the scripts they are.
  if (core::one_of(sub, {"commit", "merge", "push", "am", "rebase", "checkout", "switch", "pull", "cherry-pick",
                         "revert", "gc", "worktree", "send-email", "applypatch", "commit-tree"})) {
    // A folder named by an option wins even when it can't be followed; work is then empty and the
    // owner is asked, instead of the hooks of the wrong repository being judged.
    std::optional<fs::path> work = repo ? *repo : shell.cwd;
    if (!work) {
      ask_owner(c, "git runs hooks in a folder the guard can't follow");
    } else if (auto v = judge_git_hooks(c, *work, shell)) {
      return v;
    }
  }
  if (sub == "bundle" || sub == "archive" || sub == "format-patch") return std::nullopt;
  static constexpr std::array<std::string_view, 14> reads = {"status",   "log",       "diff",  "show",   "blame",
                                                             "grep",     "ls-files",  "rev-parse", "describe",
                                                             "shortlog", "ls-tree",   "cat-file", "remote", "help"};
  // Ends before the check of the working folder, so `git status` inside a kept folder is not
  // refused by what follows.
  if (std::find(reads.begin(), reads.end(), sub) != reads.end()) return std::nullopt;
  // Anything else may write the repository it works in.
  if (repo) {
    // A folder the guard could follow was checked where its option was read, so only the other
    // case is left to ask about.
    if (!*repo) ask_owner(c, "git works in a folder the guard can't follow");
    return std::nullopt;
  }
  if (!shell.cwd) return std::nullopt;
  for (const fs::path& folder : kept_folders(c))
    if (inside_app_folder(*shell.cwd, folder)) return folder_verdict();
  return std::nullopt;
}

}  // namespace tamlix::guards
