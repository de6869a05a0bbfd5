#include "guards/live_judge.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <array>
#include <system_error>

#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/apply_patch.hpp"
#include "guards/command_words.hpp"
#include "guards/focus_probe.hpp"
#include "guards/live_guard.hpp"
#include "guards/process_lookup.hpp"
#include "guards/secret_guard.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;
using Unknown = Expanded::Unknown;

namespace {

constexpr int max_nesting = 5;

bool dashed(std::string_view w) { return !w.empty() && w.front() == '-'; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string folder_verdict() { return std::string(folder_refusal); }

std::string shown(std::string_view text) {
  std::string one = core::first_chars(text, 60);
  for (char& c : one)
    if (c == '\n' || c == '\t') c = ' ';
  return one.size() < text.size() ? one + "…" : one;
}

bool is_interpreter(std::string_view name) {
  return name.starts_with("python") ||
         core::one_of(name, {"perl", "ruby", "node", "nodejs", "deno", "bun", "swift", "php", "pwsh", "powershell",
                             "rscript", "lua", "luajit", "tclsh", "wish", "julia", "awk", "gawk", "mawk", "nawk",
                             "busybox-awk", "expect", "groovy", "irb", "jshell", "guile", "racket", "sbcl", "erl",
                             "escript", "elixir", "ghci", "runghc", "osascript-js", "dc"});
}

bool is_shell_name(std::string_view name) {
  return core::one_of(name, {"sh", "zsh", "ksh", "bash", "dash", "fish", "mksh", "ash", "yash", "posh", "rbash",
                             "csh", "tcsh"});
}

bool script_capable(std::string_view name) {
  return is_interpreter(name) || is_shell_name(name) || core::one_of(name, {".", "eval", "source"});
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

Arg plain(std::string text) { return Arg{text, Unknown::none, "", text}; }

std::vector<std::string> texts(const Args& args, std::size_t from = 0) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) out.push_back(args[i].text);
  return out;
}

std::string joined(const Args& args, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) {
    if (i > from) out += ' ';
    out += args[i].unknown == Unknown::any ? args[i].written : args[i].text;
  }
  return out;
}

bool is_special_file(std::string_view path) {
  return path == "/dev/null" || path == "/dev/stdout" || path == "/dev/stderr" || path == "/dev/tty" ||
         path.starts_with("/dev/fd/") || path == "/dev/zero" || path == "-";
}

// The folder's name standing in a text: "com.tamlix.app" not followed by a
// name character, or the path of a kept folder elsewhere.
bool mentions_folder_name(const JudgeContext& c, std::string_view text) {
  const std::string lower = core::lower_text(text);
  constexpr std::string_view name = "com.tamlix.app";
  for (auto at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if (after == lower.size()) return true;
    const char ch = lower[after];
    if (!(core::is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_')) return true;
  }
  for (const fs::path& f : c.more_data_folders) {
    const std::string folder = core::lower_text(f.string());
    if (!folder.empty() && folder != "/" && contains(lower, folder)) return true;
  }
  return false;
}

// A path with the links made earlier in the call followed (as far as they lead).
std::optional<fs::path> through_call_links(const JudgeContext& c, const fs::path& path) {
  fs::path current = path.lexically_normal();
  for (int hop = 0; hop < 16; ++hop) {
    bool moved = false;
    fs::path prefix;
    for (auto it = current.begin(); it != current.end(); ++it) {
      prefix /= *it;
      auto link = c.links.find(prefix.lexically_normal().string());
      if (link == c.links.end()) continue;
      if (!link->second) return std::nullopt;
      fs::path target = *link->second;
      if (target.is_relative()) target = prefix.parent_path() / target;
      fs::path rest;
      for (auto r = std::next(it); r != current.end(); ++r) rest /= *r;
      current = (rest.empty() ? target : target / rest).lexically_normal();
      moved = true;
      break;
    }
    if (!moved) return current;
  }
  return std::nullopt;
}

}  // namespace

bool reaches_data_folder(JudgeContext& c, const ShellState& shell, const std::string& path) {
  auto abs = absolute_in(shell, path);
  if (!abs) return mentions_folder_name(c, path);
  auto linked = through_call_links(c, *abs);
  for (const fs::path& folder : kept_folders(c)) {
    if (inside_app_folder(*abs, folder)) return true;
    if (linked && *linked != *abs && inside_app_folder(*linked, folder)) return true;
  }
  return false;
}

bool names_data_folder(JudgeContext& c, const ShellState& shell, std::string_view text) {
  if (!text.empty() && text.front() == '/') return reaches_data_folder(c, shell, std::string(text));
  if (shell.cwd && !text.empty() && reaches_data_folder(c, shell, std::string(text))) return true;
  return mentions_folder_name(c, text);
}

namespace {

// ---- Writing and reading paths ----

// A path the command writes, removes or changes.
Refusal check_write(JudgeContext& c, const ShellState& shell, const Arg& a, std::string_view how,
                    bool changes_content = true) {
  if (a.unknown == Unknown::any) {
    if (mentions_folder_name(c, a.text) || mentions_folder_name(c, a.written)) return folder_verdict();
    ask_owner(c, fmt::format("it {} a file the guard can't name ({})", how, a.why));
    return std::nullopt;
  }
  if (a.text.empty() || is_special_file(a.text)) return std::nullopt;
  // A relative path that names the folder counts, wherever the command works.
  if (!a.text.starts_with('/') && mentions_folder_name(c, a.text)) return folder_verdict();
  auto abs = absolute_in(shell, a.text);
  if (!abs) {
    if (mentions_folder_name(c, a.text)) return folder_verdict();
    ask_owner(c, fmt::format("it {} `{}` in a folder the guard can't follow", how, shown(a.text)));
    return std::nullopt;
  }
  if (reaches_data_folder(c, shell, a.text)) return folder_verdict();
  if (!through_call_links(c, *abs)) {
    ask_owner(c, fmt::format("it {} `{}` through a link made earlier in the call", how, shown(a.text)));
    return std::nullopt;
  }
  for (const fs::path& guarded : c.guarded_files)
    if (inside_app_folder(*abs, guarded)) return std::string(guarded_file_refusal);
  // Writing a running process's files under /proc can stop or change it.
  if (abs->string().starts_with("/proc/")) {
    const std::string rest = abs->string().substr(6);
    const std::string id = rest.substr(0, rest.find('/'));
    if (auto pid = parse_pid(id)) {
      if (auto v = signal_verdict(c, {pids_target({*pid})})) return v;
    } else if (id == "self" || id == "thread-self") {
      // Its own process: no one else's.
    } else {
      ask_owner(c, fmt::format("it {} `{}`", how, shown(a.text)));
    }
  }
  if (c.links_unknown) ask_owner(c, "an earlier command may have made links the guard can't see");
  if (changes_content) c.written.insert(abs->string());
  return std::nullopt;
}

// Paths removed, moved or changed as a whole: refused where they hold a
// folder the program keeps or a file the guard keeps.
Refusal check_holders(JudgeContext& c, const ShellState& shell, const std::vector<const Arg*>& targets) {
  for (const Arg* a : targets) {
    if (a->unknown == Unknown::any || a->text.empty()) continue;
    const auto abs = absolute_in(shell, a->text);
    if (!abs) continue;
    std::error_code ec;
    for (const fs::path& p : {abs->lexically_normal(), fs::weakly_canonical(*abs, ec)}) {
      if (p.empty()) continue;
      const std::string root = p.string() == "/" ? "/" : p.string() + "/";
      for (const fs::path& kept : kept_folders(c)) {
        const fs::path k = fs::weakly_canonical(kept, ec);
        if ((k.string() + "/").starts_with(root) || (kept.lexically_normal().string() + "/").starts_with(root))
          return folder_verdict();
      }
      for (const fs::path& guarded : c.guarded_files)
        if (guarded.lexically_normal().string().starts_with(root)) return std::string(guarded_file_refusal);
    }
  }
  return std::nullopt;
}

// A folder the command fills (a clone, an unpacked archive, a recursive copy).
// Whether a folder holds one the program keeps, somewhere below it.
bool holds_kept_folder(const JudgeContext& c, const fs::path& folder) {
  std::error_code ec;
  for (const fs::path& p : {folder.lexically_normal(), fs::weakly_canonical(folder, ec)}) {
    if (p.empty()) continue;
    const std::string root = p.string() == "/" ? "/" : p.string() + "/";
    for (const fs::path& kept : kept_folders(c))
      if (kept.lexically_normal().string().starts_with(root) || fs::weakly_canonical(kept, ec).string().starts_with(root))
        return true;
  }
  return false;
}

// A folder the command fills with what the guard can't see (an archive, a
// clone): below a folder that holds a kept one, it may reach that one too.
Refusal check_write_folder(JudgeContext& c, const ShellState& shell, const Arg& a, std::string_view how) {
  if (auto v = check_write(c, shell, a, how)) return v;
  if (a.unknown != Unknown::any)
    if (auto abs = absolute_in(shell, a.text)) {
      c.written_folders.insert(abs->string());
      if (holds_kept_folder(c, *abs))
        ask_owner(c, fmt::format("it {} `{}`, which holds the Tamlix folder", how, shown(a.text)));
    }
  return std::nullopt;
}

// A copy into a folder: what lands there is each source's name, and a
// folder copied whole lands over what is there by that name.
Refusal check_copy_into(JudgeContext& c, const ShellState& shell, const Args& args, std::size_t dest,
                        std::string_view name) {
  const Arg& target = args[dest];
  if (auto v = check_write(c, shell, target, "copies into")) return v;
  if (target.unknown == Unknown::any) return std::nullopt;
  const auto abs = absolute_in(shell, target.text);
  if (!abs) return std::nullopt;
  c.written_folders.insert(abs->string());
  std::error_code ec;
  const bool into_folder = fs::is_directory(*abs, ec) || target.text.ends_with('/');
  if (!into_folder || !holds_kept_folder(c, *abs)) return std::nullopt;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const Arg& src = args[k];
    if (k == dest || (dashed(src.text) && src.unknown == Unknown::none)) continue;
    if (k + 1 == dest && (args[k].text == "-t" || args[k].text == "--target-directory")) continue;
    if (src.unknown == Unknown::any) {
      ask_owner(c, fmt::format("it copies what the guard can't name into `{}`, which holds the Tamlix folder",
                               shown(target.text)));
      continue;
    }
    // rsync's "src/" copies what src holds.
    if (name == "rsync" && src.text.ends_with('/')) {
      ask_owner(c, fmt::format("it copies the contents of `{}` into `{}`, which holds the Tamlix folder",
                               shown(src.text), shown(target.text)));
      continue;
    }
    const std::string base = fs::path(src.text).lexically_normal().filename().string();
    const fs::path landed = *abs / (base.empty() || base == "." ? fs::path(src.text).lexically_normal().parent_path().filename() : fs::path(base));
    if (reaches_data_folder(c, shell, landed.string()) || holds_kept_folder(c, landed)) return folder_verdict();
  }
  return std::nullopt;
}

// The folder the command works in, for programs that write into it.
Refusal check_cwd(JudgeContext& c, const ShellState& shell, std::string_view how) {
  if (!shell.cwd) {
    ask_owner(c, fmt::format("it {} into a folder the guard can't follow", how));
    return std::nullopt;
  }
  for (const fs::path& folder : kept_folders(c))
    if (inside_app_folder(*shell.cwd, folder)) return folder_verdict();
  c.written_folders.insert(shell.cwd->string());
  // An archive or a patch names its own paths, which may lead into the folder.
  if ((how.starts_with("unpacks") || how.starts_with("patches")) && holds_kept_folder(c, *shell.cwd))
    ask_owner(c, fmt::format("it {} in `{}`, which holds the Tamlix folder", how, shown(shell.cwd->string())));
  return std::nullopt;
}

// Whether a folder holds secrets a reader of the whole folder would read:
// a kept folder or one inside it, or the home folder and its folders above a
// kept one. Folders above the home folder (/, /tmp) are no one's in particular.
bool holds_secrets(const JudgeContext& c, const fs::path& folder) {
  if (!c.secrets) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(folder, ec);
  const fs::path f = ec ? folder.lexically_normal() : real;
  const fs::path home = fs::weakly_canonical(fs::path(c.home), ec);
  auto within = [](const fs::path& p, const fs::path& base) {
    const std::string a = p.string(), b = base.string();
    return a == b || (a.size() > b.size() && a.starts_with(b) && (b == "/" || a[b.size()] == '/'));
  };
  for (const fs::path& kept : kept_folders(c)) {
    const fs::path k = fs::weakly_canonical(kept, ec);
    if (within(f, k)) return true;
    if (!c.home.empty() && within(k, f) && within(f, home)) return true;
  }
  // The password keeper's dot folder lies in the home folder too.
  for (const ProtectedItem& item : *c.secrets)
    if (!c.home.empty() && within(item.path, f) && within(f, home)) return true;
  return false;
}

// A path the command reads; refused when it is, holds or leads to a secret.
Refusal check_read(JudgeContext& c, const ShellState& shell, const Arg& a, bool whole_folders) {
  if (!c.secrets) return std::nullopt;
  const std::vector<ProtectedItem>& items = *c.secrets;
  for (const std::string& t : {a.text, a.written})
    if (mentions_protected(t, items) || mentions_relocated_path(t, items)) return std::string(secret_message);
  if (a.unknown == Unknown::any) {
    ask_owner(c, fmt::format("it reads a file the guard can't name ({})", a.why));
    return std::nullopt;
  }
  // A value given as an option (--file=x, -F f=@x) is read too.
  std::vector<std::string> candidates{a.text};
  if (auto eq = a.text.find('='); eq != std::string::npos) candidates.push_back(a.text.substr(eq + 1));
  if (auto at = a.text.rfind('@'); at != std::string::npos) candidates.push_back(a.text.substr(at + 1));
  for (const std::string& t : candidates) {
    if (t.empty() || (t != a.text && !t.starts_with('/') && !t.starts_with("~"))) continue;
    auto abs = absolute_in(shell, t);
    if (!abs) continue;
    auto linked = through_call_links(c, *abs);
    if (!linked) {
      ask_owner(c, fmt::format("it reads `{}` through a link made earlier in the call", shown(t)));
      continue;
    }
    // The running program's memory and environment hold its keys.
    if (const std::string text = abs->lexically_normal().string(); text.starts_with("/proc/")) {
      const std::string rest = text.substr(6);
      const auto slash = rest.find('/');
      const std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
      if (auto pid = parse_pid(rest.substr(0, slash));
          pid && (what.starts_with("mem") || what.starts_with("environ") || what.starts_with("fd") ||
                  what.starts_with("map_files") || what.starts_with("task"))) {
        const auto& ours = app_pids(c);
        if (std::find(ours.begin(), ours.end(), *pid) != ours.end()) return std::string(secret_message);
      }
    }
    for (const fs::path& p : {*abs, *linked}) {
      if (path_inside(p, items)) return std::string(secret_message);
      std::error_code ec;
      if (whole_folders && fs::is_directory(p, ec) && holds_secrets(c, p)) return std::string(secret_message);
    }
  }
  return std::nullopt;
}

// Programs whose operands are only named, never read for their content.
bool names_only(std::string_view name) {
  return core::one_of(name, {"ls", "dir", "vdir", "stat", "du", "df", "tree", "file", "wc", "test", "[", "[[",
                             "cd", "pushd", "popd", "realpath", "readlink", "basename", "dirname", "mkdir", "rmdir",
                             "touch", "rm", "unlink", "chmod", "chown", "chgrp", "echo", "printf", "which", "type",
                             "command", "true", "false", ":", "kill", "pkill", "killall", "pgrep", "ps", "sleep",
                             "env", "printenv", "export", "declare", "local", "typeset", "readonly", "unset",
                             "set", "shift", "exit", "return", "wait", "jobs", "mkfifo", "ln", "lsof", "id",
                             "whoami", "date", "uname", "hostname", "cal", "seq", "find", "xargs", "parallel",
                             "fd", "fdfind", "locate", "tree"});
}

// ---- Program knowledge: who writes what ----

// Programs that only print, and write nothing their operands name.
bool prints_only(std::string_view name) {
  return core::one_of(name, {"cat",     "tac",      "head",    "tail",    "less",    "more",    "most",
                             "grep",    "egrep",    "fgrep",   "zgrep",   "zcat",    "rg",      "ag",
                             "ack",     "ls",       "dir",     "vdir",    "stat",    "file",    "wc",
                             "du",      "df",       "diff",    "cmp",     "comm",    "echo",    "printf",
                             "true",    "false",    "test",    "[",       "[[",      "pwd",     "date",
                             "whoami",  "id",       "uname",   "which",   "type",    "hash",    "basename",
                             "dirname", "realpath", "readlink", "cut",    "tr",      "nl",      "fold",
                             "fmt",     "column",   "rev",     "od",      "hexdump", "strings", "md5sum",
                             "sha1sum", "sha224sum", "sha256sum", "sha384sum", "sha512sum", "b2sum", "cksum",
                             "sum",     "base64",   "base32",  "basenc",  "jq",      "seq",     "yes",
                             "expr",    "bc",       "sleep",   "printenv", "tree",   "ps",      "pgrep",
                             "pidof",   "lsof",     "free",    "uptime",  "w",       "who",     "last",
                             "hostname", "nproc",   "arch",    "getconf", "locale",  "paste",   "join",
                             "look",    "man",      "info",    "cal",     "ncal",    "numfmt",  "factor",
                             "shuf",    "expand",   "unexpand", "iconv",  "xmllint", "lscpu",   "lsblk",
                             "lsusb",   "lspci",    "ip",      "ss",      "netstat", "ping",    "dig",
                             "host",    "nslookup", "getent",  "groups",  "users",   "tty",     "stty",
                             "env",     "sha1",     "shasum",  "md5",     "awk-version", "clear", "reset",
                             "tput",    "xdg-mime", "xdg-user-dir", "mimetype", "identify", "pdfinfo", "exiftool",
                             "ldd",     "nm",       "objdump", "readelf", "size",    "cloc",    "tokei",
                             "htop",    "top",      "watch-not", "time-not", "pstree", "fd", "fdfind", "locate",
                             "whereis", "apropos",  "whatis",  "help",    "history", "alias",   "unalias",
                             "umask",   "ulimit",   "jobs",    "wait",    "exit",    "return",  "break",
                             "continue", ":",       "let",     "getopts", "caller",  "dirs",    "disown",
                             "times",   "shopt",    "bind",    "complete", "compgen", "fc-not", "logname",
                             "sort-check-not"});
}

// Shell words that start or end a compound command and run nothing.
bool shell_keyword(std::string_view name) {
  return core::one_of(name, {"done", "fi", "esac", "in", "}", ")", ";;", "case", "{", "]]", "select-not"});
}

// The destination of cp and its kin: -t DIR, --target-directory=DIR, or the last operand.
std::optional<std::size_t> destination_index(const Args& args, bool* is_folder_option) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if ((a == "-t" || a == "--target-directory") && i + 1 < args.size()) {
      if (is_folder_option) *is_folder_option = true;
      return i + 1;
    }
    if (a.starts_with("--target-directory=")) {
      if (is_folder_option) *is_folder_option = true;
      return i;
    }
    if (!dashed(a) || args[i].unknown == Unknown::any) last = i;
  }
  return last;
}

// An option's value: "-o F", "-oF", "--output F" or "--output=F".
std::vector<Arg> option_values(const Args& args, std::initializer_list<std::string_view> shorts,
                               std::initializer_list<std::string_view> longs) {
  std::vector<Arg> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (a.text == "--") break;
    for (std::string_view s : shorts) {
      if (a.text == s && i + 1 < args.size()) {
        out.push_back(args[i + 1]);
      } else if (s.size() == 2 && a.text.size() > 2 && a.text[0] == '-' && a.text[1] != '-') {
        // In a cluster (-qO file, -qOfile) the letter's value is the rest or the next word.
        const std::size_t at = a.text.find(s[1], 1);
        if (at == std::string::npos ||
            !std::all_of(a.text.begin() + 1, a.text.begin() + static_cast<std::ptrdiff_t>(at),
                         [](char ch) { return core::is_ascii_alnum(ch); }))
          continue;
        if (at + 1 < a.text.size()) out.push_back({a.text.substr(at + 1), a.unknown, a.why, a.written});
        else if (i + 1 < args.size()) out.push_back(args[i + 1]);
      } else if (a.text.size() > s.size() && a.text.starts_with(s) && !a.text.starts_with("--")) {
        out.push_back({a.text.substr(s.size()), a.unknown, a.why, a.written});
      }
    }
    for (std::string_view l : longs) {
      if (a.text == l && i + 1 < args.size()) out.push_back(args[i + 1]);
      else if (a.text.starts_with(std::string(l) + "="))
        out.push_back({a.text.substr(l.size() + 1), a.unknown, a.why, a.written});
    }
  }
  return out;
}

bool has_option(const Args& args, std::initializer_list<std::string_view> options) {
  return std::any_of(args.begin(), args.end(), [&](const Arg& a) {
    return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return a.text == o; });
  });
}

// A cluster of single-letter options holding a letter: -rf holds r.
bool has_short_flag(const Args& args, char letter) {
  return std::any_of(args.begin(), args.end(), [&](const Arg& a) {
    return dashed(a.text) && !a.text.starts_with("--") && a.text.find(letter, 1) != std::string::npos;
  });
}

// Operands: the arguments that are not options (everything after "--").
std::vector<const Arg*> operands_of(const Args& args, std::initializer_list<std::string_view> valued = {}) {
  std::vector<const Arg*> out;
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
    if (!ended && a.text == "--") {
      ended = true;
      continue;
    }
    if (!ended && dashed(a.text) && a.text != "-" && a.unknown != Unknown::any) {
      if (std::find(valued.begin(), valued.end(), a.text) != valued.end()) ++i;
      continue;
    }
    out.push_back(&a);
  }
  return out;
}

// ---- The judgement ----

Refusal judge_args(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, ShellState& shell,
                   int depth, Args args, OwnAssignments own);

// A command text given to a shell or to eval, judged as a nested line: its
// assignments and its changes of folder stay inside it.
Refusal judge_nested(JudgeContext& c, std::string_view text, const ShellState& shell, int depth,
                     std::optional<std::vector<std::string>> positional = std::nullopt) {
  ShellState copy = shell;
  if (positional) copy.positional = std::move(positional);
  return judge_command_line(c, text, copy, depth + 1);
}

// Runs the words as a command of their own (what a wrapper, xargs or find -exec runs).
Refusal judge_words(JudgeContext& c, const ShellCommand& command, ShellState& shell, int depth, Args words,
                    OwnAssignments own = {}) {
  ShellCommand inner;
  for (const Arg& w : words) inner.words.push_back(w.text);
  inner.piped = false;
  (void)command;
  return judge_args(c, inner, nullptr, shell, depth, std::move(words), std::move(own));
}

// `cd DIR`, `pushd DIR`, `popd`: later commands of the line work there.
Refusal change_folder(JudgeContext& c, std::string_view name, const Args& args, ShellState& shell) {
  const auto ops = operands_of(args);
  std::optional<fs::path> target;
  if (name == "popd") {
    if (shell.dir_stack.empty()) return std::nullopt;
    target = shell.dir_stack.back();
    shell.dir_stack.pop_back();
    shell.oldpwd = shell.cwd;
    shell.cwd = target;
    return std::nullopt;
  }
  if (ops.empty()) {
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
        while (!dirs.empty() && !target) {
          const auto colon = dirs.find(':');
          const std::string base(dirs.substr(0, colon));
          dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
          fs::path candidate = base.empty() ? fs::path(dir) : fs::path(base) / dir;
          if (candidate.is_relative() && shell.cwd) candidate = *shell.cwd / candidate;
          std::error_code ec;
          if (count_lookup(c) && fs::is_directory(candidate, ec)) target = candidate.lexically_normal();
        }
      }
      if (!target && shell.cwd) target = (*shell.cwd / dir).lexically_normal();
    }
  }
  if (name == "pushd") shell.dir_stack.push_back(shell.cwd);
  shell.oldpwd = shell.cwd;
  shell.cwd = target;
  return std::nullopt;
}

// The shell rule: `sh -c TEXT`, `bash script.sh`, `. file`, or the text fed
// on standard input.
// What a command reads on its standard input: a here-document or
// here-string, what the command before the pipe prints, or a file redirected
// in. None when nothing is fed to it.
std::optional<Printed> fed_text(JudgeContext& c, const ShellState& shell, const ShellCommand& command,
                                const ShellCommand* previous) {
  if (command.stdin_text) return Printed{*command.stdin_text, Unknown::none, ""};
  if (command.piped && previous) {
    if (previous->stdin_text && previous->words.size() == 1 && judged_program_name(previous->words[0]) == "cat")
      return Printed{*previous->stdin_text, Unknown::none, ""};
    return command_output(c, shell, *previous);
  }
  if (command.input) {
    const Expanded e = expand_word(c, shell, *command.input, ExpandMode::single);
    if (e.unknown == Unknown::any || e.fields.size() != 1)
      return Printed{"", Unknown::any, fmt::format("the file `{}`", shown(command.input->text))};
    if (written_in_call(c, shell, e.fields.front()) && !file_text_now(c, shell, e.fields.front()))
      return Printed{"", Unknown::any, fmt::format("`{}`, written earlier in the call", shown(e.fields.front()))};
    return Printed{file_text_now(c, shell, e.fields.front()).value_or(""), Unknown::none, ""};
  }
  return std::nullopt;
}

// Names a program may be given for its standard input.
bool names_standard_input(std::string_view path) {
  return core::one_of(path, {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"});
}

// Shell text fed on standard input, judged; asked about when it can't be read.
Refusal judge_fed_shell_text(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous,
                             ShellState& shell, int depth, std::string_view who) {
  const std::optional<Printed> fed = fed_text(c, shell, command, previous);
  if (!fed) return std::nullopt;
  if (fed->unknown == Unknown::any) {
    ask_owner(c, fmt::format("{} runs shell text the guard can't read ({})", who, fed->why));
    return std::nullopt;
  }
  return judge_nested(c, fed->text, shell, depth);
}

// at, batch and crontab keep shell text to run later, as this shell would.
Refusal judge_later(JudgeContext& c, std::string_view name, const Args& args, const ShellCommand& command,
                    const ShellCommand* previous, ShellState& shell, int depth) {
  if (name == "crontab" && (has_option(args, {"-l", "-r", "-i"}) || has_short_flag(args, 'l'))) return std::nullopt;
  if (name == "crontab" && has_option(args, {"-e"})) {
    ask_owner(c, "it edits his table of commands run on a schedule");
    return std::nullopt;
  }
  if (name != "crontab" && has_option(args, {"-l", "-r", "-d", "-c", "-V"})) return std::nullopt;
  std::optional<Printed> text;
  std::vector<Arg> files = option_values(args, {"-f"}, {"--file"});
  if (name == "crontab") {
    auto ops = operands_of(args, {"-u", "-s"});
    if (!ops.empty() && !names_standard_input(ops.front()->text)) files.push_back(*ops.front());
  }
  if (!files.empty() && !names_standard_input(files.front().text)) {
    const Arg& f = files.front();
    if (f.unknown == Unknown::any || (written_in_call(c, shell, f.text) && !file_text_now(c, shell, f.text)))
      text = Printed{"", Unknown::any, fmt::format("the file `{}`", shown(f.unknown == Unknown::any ? f.written : f.text))};
    else
      text = Printed{file_text_now(c, shell, f.text).value_or(""), Unknown::none, ""};
  } else {
    text = fed_text(c, shell, command, previous);
  }
  if (!text) return std::nullopt;
  if (text->unknown == Unknown::any) {
    ask_owner(c, fmt::format("{} keeps commands the guard can't read to run later ({})", name, text->why));
    return std::nullopt;
  }
  if (name != "crontab") return judge_nested(c, text->text, shell, depth);
  // A crontab line: five time fields (or one @word), then the command.
  for (std::string_view line : core::split_lines(text->text)) {
    line = core::trim_text(line);
    if (line.empty() || line.starts_with('#')) continue;
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && line.find_first_of(" \t") > eq) continue;  // NAME=value
    std::size_t fields = line.starts_with('@') ? 1 : 5, at = 0;
    for (std::size_t k = 0; k < fields && at != std::string_view::npos; ++k) {
      at = line.find_first_of(" \t", at);
      if (at != std::string_view::npos) at = line.find_first_not_of(" \t", at);
    }
    if (at == std::string_view::npos) continue;
    if (Refusal v = judge_nested(c, line.substr(at), shell, depth)) return v;
  }
  return std::nullopt;
}

// make runs its makefile's recipes (and $(shell ...) calls) as shell text:
// each is judged with the makefile's simple variables put in, and what the
// guard cannot put in standing as a plain word.
Refusal judge_make(JudgeContext& c, const Args& args, const ShellCommand& command, const ShellCommand* previous,
                   ShellState& shell, int depth) {
  ShellState in = shell;
  std::vector<Arg> files;
  std::map<std::string, std::string> vars;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Arg& a = args[i];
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
      in.cwd = absolute_in(in, v->text);
    } else if ((v = value("-f")) || (v = value("--file")) || (v = value("--makefile"))) {
      files.push_back(*v);
    } else if (!dashed(a.text) && a.text.find('=') != std::string::npos) {
      vars[a.text.substr(0, a.text.find('='))] = a.unknown == Unknown::any ? "MAKEVAR" : a.text.substr(a.text.find('=') + 1);
    }
  }
  if (!in.cwd) {
    ask_owner(c, "make works in a folder the guard can't follow");
    return std::nullopt;
  }
  if (auto v = check_cwd(c, in, "builds")) return v;
  if (files.empty())
    for (const char* name : {"GNUmakefile", "makefile", "Makefile"})
      if (written_in_call(c, in, name) || file_text_now(c, in, name)) {
        files.push_back(plain(name));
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
    text += file_text_now(c, in, f.text).value_or("") + "\n";
  }
  // Lines joined where they end in a backslash.
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(text)) {
    if (!lines.empty() && lines.back().ends_with('\\')) {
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
    std::string out;
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s[k] != '$' || k + 1 >= s.size()) {
        out += s[k];
        continue;
      }
      const char next = s[k + 1];
      if (next == '$') {
        out += '$';
        ++k;
        continue;
      }
      if (next != '(' && next != '{') {
        out += "MAKEVAR";
        ++k;
        continue;
      }
      const char close = next == '(' ? ')' : '}';
      int level = 0;
      std::size_t end = k + 1;
      for (; end < s.size(); ++end) {
        if (s[end] == next) ++level;
        else if (s[end] == close && --level == 0) break;
      }
      const std::string inner(s.substr(k + 2, end - k - 2));
      k = end;
      if (inner.starts_with("shell ")) {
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
  for (const std::string& line : lines) {
    if (line.starts_with('\t')) continue;
    std::string_view l = core::trim_text(line);
    if (l.empty() || l.starts_with('#')) continue;
    for (std::string_view op : {"::=", ":=", "?=", "+=", "!=", "="}) {
      const auto at = l.find(op);
      if (at == std::string_view::npos || at == 0) continue;
      const std::string name(core::trim_text(l.substr(0, at)));
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char ch) {
            return core::is_ascii_alnum(ch) || ch == '_' || ch == '.' || ch == '-';
          }))
        break;
      const std::string value(core::trim_text(l.substr(at + op.size())));
      if (op == "!=") shell_texts.push_back(put_in(value, 0));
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
    while (!recipe.empty() && (recipe.front() == '@' || recipe.front() == '-' || recipe.front() == '+'))
      recipe.remove_prefix(1);
    shell_texts.push_back(put_in(recipe, 0));
  }
  for (const std::string& t : shell_texts)
    if (Refusal v = judge_nested(c, t, in, depth)) return v;
  return std::nullopt;
}

Refusal judge_shell_program(JudgeContext& c, std::string_view name, const Args& args, const ShellCommand& command,
                            const ShellCommand* previous, ShellState& shell, int depth) {
  const bool sources = name == "." || name == "source";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    const bool dash_c = a == "-c" || (!sources && dashed(a) && !a.starts_with("--") && a.find('c') != std::string::npos);
    if (dash_c) {
      if (i + 1 >= args.size()) return std::nullopt;
      const Arg& text = args[i + 1];
      std::vector<std::string> positional;
      for (std::size_t k = i + 3; k < args.size(); ++k) positional.push_back(args[k].text);
      if (text.unknown == Unknown::any) {
        ask_owner(c, fmt::format("it runs shell text the guard can't read ({})", text.why));
        return std::nullopt;
      }
      return judge_nested(c, text.text, shell, depth, positional);
    }
    if (a.starts_with("--") || (dashed(a) && args[i].unknown == Unknown::none) || a == "-") {
      if (a == "--") continue;
      if (a == "-o" || a == "+o" || a == "-O" || a == "+O" || a == "--rcfile" || a == "--init-file") ++i;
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
      ShellState copy = shell;
      if (!sources) copy.positional = positional;
      const std::optional<bool> remembered = c.naming;
      Refusal v = judge_script_text(c, *text, copy, depth);
      c.naming = remembered;
      return v;
    }
    return std::nullopt;
  }
  if (sources) return std::nullopt;
  // `cat <<EOF | sh`, `echo 'rm x' | bash`, `sh < file`: what it is fed.
  return judge_fed_shell_text(c, command, previous, shell, depth, "it");
}


// ---- Wrappers: the words in front of the real program ----

struct Unwrapped {
  std::size_t start = 0;                      // where the program is
  std::optional<Arg> command_text;            // shell text a wrapper runs (env -S, script -c, su -c, watch)
  std::optional<std::optional<fs::path>> chdir;  // a folder the wrapper runs the program in (none: unknown)
  std::vector<Arg> writes;                    // files the wrapper itself writes (a lock, a log, a typescript)
  std::vector<Arg> reads_at;                  // paths a wrapper binds or roots at
  std::vector<Arg> attach;                    // pids a tracer attaches to
  bool stop = false;                          // nothing runs (command -v, taskset -p ...)
  bool shell_on_stdin = false;                // a shell that reads the command's standard input
};

bool in_list(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool in_list(std::string_view s, const std::vector<std::string_view>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Walks the options from `i`: valued ones take the next word (or "=value" /
// an attached "-uroot"); "--" ends them. Answers the index of the first operand.
template <class Seen>
std::size_t walk_options(const Args& args, std::size_t i, const std::vector<std::string_view>& valued, Seen seen) {
  while (i < args.size()) {
    const Arg& a = args[i];
    if (a.unknown == Unknown::any || !dashed(a.text) || a.text == "-") return i;
    if (a.text == "--") return i + 1;
    if (a.text.starts_with("--")) {
      const auto eq = a.text.find('=');
      const std::string name = a.text.substr(0, eq);
      if (eq != std::string::npos) {
        Arg value{a.text.substr(eq + 1), a.unknown, a.why, a.written};
        seen(name, &value);
      } else if (in_list(name, valued) && i + 1 < args.size()) {
        seen(name, &args[i + 1]);
        ++i;
      } else {
        seen(name, nullptr);
      }
      ++i;
      continue;
    }
    const std::string name = a.text.substr(0, 2);
    if (in_list(name, valued)) {
      if (a.text.size() > 2) {
        Arg value{a.text.substr(2), a.unknown, a.why, a.written};
        seen(name, &value);
      } else if (i + 1 < args.size()) {
        seen(name, &args[i + 1]);
        ++i;
      } else {
        seen(name, nullptr);
      }
    } else {
      // A cluster of flags: each letter on its own.
      for (std::size_t k = 1; k < a.text.size(); ++k) seen(std::string{'-', a.text[k]}, nullptr);
    }
    ++i;
  }
  return i;
}

std::optional<fs::path> folder_of(const ShellState& shell, const Arg* value) {
  if (!value || value->unknown == Unknown::any) return std::nullopt;
  return absolute_in(shell, value->text);
}

Unwrapped unwrap(JudgeContext& c, Args& args, OwnAssignments& own, const ShellState& shell) {
  Unwrapped u;
  std::size_t i = 0;
  auto nothing = [](std::string_view, const Arg*) {};
  while (i < args.size() && !u.stop && !u.command_text) {
    const Arg& w = args[i];
    if (w.unknown == Unknown::any) break;
    const std::string base = last_component(w.text);
    if (in_list(base, {"!", "do", "if", "then", "else", "elif", "while", "until", "{", "(", "coproc"})) {
      ++i;
    } else if (base == "time") {
      i = walk_options(args, i + 1, {"-o", "-f", "--output", "--format"}, [&](std::string_view n, const Arg* v) {
        if ((n == "-o" || n == "--output") && v) u.writes.push_back(*v);
      });
    } else if (base == "sudo" || base == "doas") {
      bool edit = false, list = false;
      i = walk_options(args, i + 1,
                       {"-u", "-g", "-h", "-p", "-r", "-t", "-U", "-C", "-D", "-R", "-T", "--user", "--group",
                        "--host", "--prompt", "--role", "--type", "--other-user", "--close-from", "--chdir",
                        "--chroot", "--command-timeout"},
                       [&](std::string_view n, const Arg* v) {
                         if (n == "-D" || n == "--chdir") u.chdir = folder_of(shell, v);
                         if (n == "-R" || n == "--chroot") u.reads_at.push_back(v ? *v : plain(""));
                         if (n == "-e" || n == "--edit") edit = true;
                         if (n == "-l" || n == "--list" || n == "-v" || n == "--validate" || n == "-V" ||
                             n == "--version" || n == "-K" || n == "--remove-timestamp")
                           list = true;
                       });
      if (edit) {
        // sudoedit: every operand is a file it writes.
        for (std::size_t k = i; k < args.size(); ++k) u.writes.push_back(args[k]);
        u.stop = true;
      } else if (list) {
        u.stop = true;
      }
    } else if (base == "exec") {
      i = walk_options(args, i + 1, {"-a"}, nothing);
    } else if (base == "command") {
      bool lookup = false;
      i = walk_options(args, i + 1, {}, [&](std::string_view n, const Arg*) { lookup = lookup || n == "-v" || n == "-V"; });
      if (lookup) u.stop = true;
    } else if (base == "builtin" || base == "nohup" || base == "caffeinate" || base == "noglob" ||
               base == "nocorrect" || base == "catchsegv" || base == "eatmydata" || base == "torsocks" ||
               base == "tsocks" || base == "ccache" || base == "distcc" || base == "icecc" || base == "nocache" ||
               base == "fakechroot" || base == "dbus-launch") {
      i = walk_options(args, i + 1, {}, nothing);
    } else if (base == "setsid" || base == "unbuffer" || base == "dbus-run-session" || base == "fakeroot" ||
               base == "proxychains" || base == "proxychains4" || base == "trickle" || base == "xvfb-run" ||
               base == "stdbuf" || base == "nice" || base == "numactl" || base == "with-lock") {
      i = walk_options(args, i + 1,
                       {"-i", "-o", "-e", "-n", "-f", "-s", "-l", "-p", "-w", "-d", "-u", "-C", "-N", "-m",
                        "--config-file", "--dbus-daemon", "--adjustment", "--input", "--output", "--error",
                        "--server-args", "--auth-file", "--error-file", "--cpunodebind", "--membind", "--physcpubind"},
                       [&](std::string_view n, const Arg* v) {
                         if (base == "xvfb-run" && (n == "-f" || n == "-e" || n == "--auth-file" || n == "--error-file") && v)
                           u.writes.push_back(*v);
                         if (base == "fakeroot" && n == "-s" && v) u.writes.push_back(*v);
                       });
      // nice's old form: nice -10 cmd.
    } else if (base == "renice") {
      // renice PRIORITY [-p] PID..., or every process of a user or group.
      bool priority_seen = false;
      for (std::size_t k = i + 1; k < args.size(); ++k) {
        const Arg& a = args[k];
        if (in_list(a.text, {"-u", "--user", "-g", "--pgrp"})) {
          u.attach.push_back({"$renice_group", Unknown::any, "the processes of a user or group", "$renice_group"});
          break;
        }
        if (in_list(a.text, {"-n", "--priority", "--relative"})) {
          ++k;
          priority_seen = true;
          continue;
        }
        if (dashed(a.text) && a.unknown == Unknown::none && !parse_pid(a.text.substr(1))) continue;
        if (!priority_seen) {
          priority_seen = true;
          continue;
        }
        u.attach.push_back(a);
      }
      u.stop = true;
    } else if (base == "ionice" || base == "chrt" || base == "taskset" || base == "cpulimit" || base == "prlimit") {
      // With -p they change a running process and run nothing.
      bool pid_mode = false;
      std::vector<Arg> pids;
      std::vector<std::string_view> valued;
      if (base == "ionice") valued = {"-c", "-n", "--class", "--classdata"};
      if (base == "chrt") valued = {"-T", "-P", "-D", "--sched-runtime", "--sched-period", "--sched-deadline"};
      if (base == "cpulimit") valued = {"-l", "-p", "-e", "--limit", "--pid", "--exe"};
      if (base == "prlimit") valued = {"-p", "--pid"};
      i = walk_options(args, i + 1, valued, [&](std::string_view n, const Arg* v) {
        const bool by_pid = n == "-p" || n == "--pid";
        pid_mode = pid_mode || by_pid || n == "-e" || n == "--exe";
        if (by_pid && v && (base == "prlimit" || base == "cpulimit")) pids.push_back(*v);
        if ((n == "-e" || n == "--exe") && v)
          u.attach.push_back({v->text, Unknown::any, "the processes of a program", v->written});
      });
      if (pid_mode) {
        // ionice -p PID..., chrt -p [PRIO] PID, taskset -p [MASK] PID.
        if (base == "ionice") pids.insert(pids.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        else if ((base == "chrt" || base == "taskset") && i < args.size()) pids.push_back(args.back());
        u.attach.insert(u.attach.end(), pids.begin(), pids.end());
        u.stop = true;
        break;
      }
      // chrt PRIORITY cmd, taskset MASK cmd.
      if ((base == "chrt" || base == "taskset") && i < args.size()) ++i;
    } else if (base == "timeout" || base == "gtimeout") {
      i = walk_options(args, i + 1, {"-s", "-k", "--signal", "--kill-after"}, nothing);
      if (i < args.size()) ++i;  // the duration
    } else if (base == "env") {
      ++i;
      while (i < args.size()) {
        const Arg& a = args[i];
        if (a.unknown == Unknown::any) break;
        if (a.text == "--") {
          ++i;
          break;
        }
        if (a.text == "-u" || a.text == "--unset") {
          i += 2;
        } else if (a.text.starts_with("--unset=") || a.text == "-i" || a.text == "-0" || a.text == "-v" ||
                   a.text == "--ignore-environment" || a.text == "--null" || a.text == "--debug" ||
                   a.text == "-" || a.text.starts_with("--default-signal") || a.text.starts_with("--ignore-signal") ||
                   a.text.starts_with("--block-signal") || a.text == "--list-signal-handling") {
          ++i;
        } else if (a.text == "-C" || a.text == "--chdir" || a.text.starts_with("--chdir=") ||
                   (a.text.starts_with("-C") && a.text.size() > 2)) {
          const bool attached = a.text.starts_with("--chdir=") || (a.text.starts_with("-C") && a.text.size() > 2);
          const Arg value = attached ? Arg{a.text.substr(a.text.starts_with("--") ? 8 : 2), a.unknown, a.why, a.written}
                                     : (i + 1 < args.size() ? args[i + 1] : plain(""));
          u.chdir = folder_of(shell, &value);
          i += attached ? 1 : 2;
        } else if (a.text == "-S" || a.text == "--split-string" || a.text.starts_with("--split-string=") ||
                   (a.text.starts_with("-S") && a.text.size() > 2)) {
          // env -S "prog args": the string becomes words, read like shell words.
          const bool attached = a.text.starts_with("--split-string=") || (a.text.starts_with("-S") && a.text.size() > 2);
          const Arg value = attached ? Arg{a.text.substr(a.text.starts_with("--") ? 15 : 2), a.unknown, a.why, a.written}
                                     : (i + 1 < args.size() ? args[i + 1] : plain(""));
          if (value.unknown == Unknown::any) {
            u.command_text = value;
            break;
          }
          const Expanded e = expand_text_word(c, shell, value.text, ExpandMode::words);
          Args split;
          for (const std::string& f : e.fields) split.push_back({f, e.unknown, e.why, value.text});
          const std::size_t at = i;
          args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
                     args.begin() + static_cast<std::ptrdiff_t>(std::min(args.size(), at + (attached ? 1 : 2))));
          args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), split.begin(), split.end());
        } else if (dashed(a.text)) {
          ++i;
        } else if (auto kv = env_assignment(a.text)) {
          own[kv->first] = kv->second;
          ++i;
        } else {
          break;
        }
      }
    } else if (base == "flock") {
      std::optional<Arg> cmd;
      i = walk_options(args, i + 1, {"-w", "-E", "--timeout", "--conflict-exit-code"}, nothing);
      if (i < args.size()) {
        if (!parse_pid(args[i].text)) u.writes.push_back(args[i]);
        ++i;
      }
      if (i < args.size() && (args[i].text == "-c" || args[i].text == "--command")) {
        if (i + 1 < args.size()) u.command_text = args[i + 1];
        else u.stop = true;
      }
      i = walk_options(args, i, {"-w", "-E"}, nothing);
    } else if (base == "script") {
      std::optional<Arg> text;
      bool file_given = false;
      i = walk_options(args, i + 1, {"-c", "-T", "-I", "-O", "-B", "-E", "-m", "--command", "--log-timing",
                                     "--log-in", "--log-out", "--log-io", "--echo", "--logging-format"},
                       [&](std::string_view n, const Arg* v) {
                         if ((n == "-c" || n == "--command") && v) text = *v;
                         else if (v && n != "-E" && n != "-m" && n != "--echo" && n != "--logging-format")
                           u.writes.push_back(*v);
                       });
      if (i < args.size()) {
        u.writes.push_back(args[i]);
        file_given = true;
      }
      if (!file_given) u.writes.push_back(plain("typescript"));
      if (text) u.command_text = *text;
      else u.shell_on_stdin = true;
      u.stop = !text;
    } else if (base == "systemd-run") {
      i = walk_options(args, i + 1,
                       {"-p", "--property", "-u", "--unit", "--description", "--slice", "-E", "--setenv", "-M",
                        "--machine", "-H", "--host", "--uid", "--gid", "--nice", "--on-active", "--on-boot",
                        "--on-startup", "--on-unit-active", "--on-unit-inactive", "--on-calendar",
                        "--timer-property", "--path-property", "--socket-property", "--service-type",
                        "--working-directory", "--expand-environment"},
                       [&](std::string_view n, const Arg* v) {
                         if (n == "--working-directory") u.chdir = folder_of(shell, v);
                       });
    } else if (base == "busybox" || base == "toybox") {
      if (i + 1 >= args.size() || dashed(args[i + 1].text)) {
        u.stop = true;
        break;
      }
      ++i;  // the applet is the program
    } else if (base == "su" || base == "runuser" || base == "sg") {
      std::optional<Arg> text;
      auto options = [&](std::size_t from) {
        return walk_options(args, from, {"-c", "--command", "-s", "--shell", "-g", "--group", "-G", "-u", "--user",
                                         "--session-command", "-w", "--whitelist-environment"},
                            [&](std::string_view n, const Arg* v) {
                              if ((n == "-c" || n == "--command" || n == "--session-command") && v) text = *v;
                            });
      };
      i = options(i + 1);
      // su USER -c TEXT, sg GROUP -c TEXT: the options may follow the name.
      if (!text && base != "runuser" && i < args.size() && args[i].text != "--") {
        const std::size_t named = i;
        i = options(i + 1);
        if (!text && base == "sg" && i < args.size()) text = args[i];  // sg GROUP CMD
        if (!text) i = named;
      }
      if (text) {
        u.command_text = *text;
        break;
      }
      if (base == "runuser") continue;  // runuser -u user -- cmd
      // su [user]: a shell that reads standard input.
      u.shell_on_stdin = true;
      u.stop = true;
    } else if (base == "watch") {
      bool exec = false;
      i = walk_options(args, i + 1, {"-n", "--interval", "-q", "--equexit"},
                       [&](std::string_view n, const Arg*) { exec = exec || n == "-x" || n == "--exec"; });
      if (!exec && i < args.size()) {
        Arg text{joined(args, i), Unknown::none, "", joined(args, i)};
        for (std::size_t k = i; k < args.size(); ++k)
          if (args[k].unknown == Unknown::any) text = args[k];
        u.command_text = text;
      }
    } else if (base == "chroot") {
      i = walk_options(args, i + 1, {"--userspec", "--groups"}, nothing);
      if (i < args.size()) {
        if (args[i].text != "/") u.reads_at.push_back(args[i]);
        ++i;
      }
    } else if (base == "unshare" || base == "nsenter" || base == "firejail" || base == "bwrap" ||
               base == "systemd-nspawn" || base == "flatpak-spawn" || base == "bubblewrap") {
      // Bound folders stand for themselves elsewhere: those that reach the
      // kept folders are looked at like paths the program gets.
      static constexpr std::array<std::pair<std::string_view, int>, 30> bwrap_args = {{
          {"--bind", 2},      {"--ro-bind", 2},     {"--dev-bind", 2},  {"--bind-try", 2},   {"--ro-bind-try", 2},
          {"--dev-bind-try", 2}, {"--symlink", 2},  {"--file", 2},      {"--bind-data", 2},  {"--ro-bind-data", 2},
          {"--setenv", 2},    {"--tmpfs", 1},       {"--proc", 1},      {"--dev", 1},        {"--dir", 1},
          {"--remount-ro", 1}, {"--chdir", 1},      {"--unsetenv", 1},  {"--seccomp", 1},    {"--uid", 1},
          {"--gid", 1},       {"--hostname", 1},    {"--lock-file", 1}, {"--sync-fd", 1},    {"--info-fd", 1},
          {"--perms", 1},     {"--size", 1},        {"--cap-add", 1},   {"--cap-drop", 1},   {"--userns", 1}}};
      ++i;
      while (i < args.size() && dashed(args[i].text) && args[i].unknown != Unknown::any) {
        const std::string& a = args[i].text;
        if (a == "--") {
          ++i;
          break;
        }
        int take = 0;
        for (const auto& [name, n] : bwrap_args)
          if (a == name) take = n;
        if (base != "bwrap" && base != "bubblewrap") take = 0;
        for (int k = 1; k <= take && i + static_cast<std::size_t>(k) < args.size(); ++k)
          u.reads_at.push_back(args[i + static_cast<std::size_t>(k)]);
        if (a.find('=') != std::string::npos) u.reads_at.push_back({a.substr(a.find('=') + 1), Unknown::none, "", a});
        i += static_cast<std::size_t>(take) + 1;
      }
    } else if (base == "strace" || base == "ltrace" || base == "valgrind") {
      i = walk_options(args, i + 1, {"-o", "-p", "-e", "-s", "-u", "-E", "-S", "-P", "-a", "-X", "-b", "-I",
                                     "--output", "--attach", "--trace", "--log-file", "--xml-file"},
                       [&](std::string_view n, const Arg* v) {
                         if (!v) return;
                         if (n == "-o" || n == "--output" || n == "--log-file" || n == "--xml-file") u.writes.push_back(*v);
                         if (n == "-p" || n == "--attach") u.attach.push_back(*v);
                       });
      if (i >= args.size()) u.stop = true;
    } else if (base == "perf") {
      if (i + 1 < args.size()) ++i;  // the subcommand
      i = walk_options(args, i + 1, {"-o", "-p", "-e", "-c", "-F", "-m", "-t", "-u", "-C", "-G", "--output", "--pid"},
                       [&](std::string_view n, const Arg* v) {
                         if (!v) return;
                         if (n == "-o" || n == "--output") u.writes.push_back(*v);
                         if (n == "-p" || n == "--pid") u.attach.push_back(*v);
                       });
      if (i >= args.size()) u.stop = true;
    } else {
      break;
    }
  }
  u.start = i;
  return u;
}

// ---- Builtins that set variables ----

void set_var(JudgeContext& c, ShellState& shell, const std::string& name, ShellVar value) {
  shell.vars[name] = std::move(value);
  if (shell.vars.size() > c.limits.variables && !c.exhausted)
    c.exhausted = fmt::format("it sets more than {} variables", c.limits.variables);
}

ShellVar unknown_var() { return ShellVar{{}, false}; }

// NAME=(...): the words of the array, each expanded; not an array otherwise.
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
        if (t.kind != ShellToken::Kind::control || t.text != "\n") out.known = false;
        continue;
      }
      // [3]=x and ([k]=v) give places the guard does not keep.
      if (t.text.starts_with('[')) out.known = false;
      const Expanded e = expand_word(c, shell, ShellWord{t.text, t.parts, std::nullopt}, ExpandMode::words);
      if (e.unknown == Unknown::any) out.known = false;
      out.values.insert(out.values.end(), e.fields.begin(), e.fields.end());
    }
  }
  if (out.array && !out.known) out.values.clear();
  return out;
}

// Variables whose value another program runs as a command or a script:
// set for the command or for the shell, the value is judged as that.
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
      if (written_in_call(c, shell, v) && !file_text_now(c, shell, v)) {
        ask_owner(c, fmt::format("it sets `{}` to a script written earlier in the call", name));
        return std::nullopt;
      }
      if (auto text = file_text_now(c, shell, v)) {
        Refusal r = name == "PYTHONSTARTUP" ? judge_code_text(c, *text, shell, depth) : judge_nested(c, *text, shell, depth);
        if (r) return r;
      }
      continue;
    }
    ask_owner(c, fmt::format("it sets `{}`, which changes what the programs it starts run", name));
    return std::nullopt;
  }
  return std::nullopt;
}


// `export NAME=value` and its kin; -a, -A and -n make arrays and references
// the guard does not follow.
Refusal declare_variables(JudgeContext& c, const ShellCommand& command, const Args& args, ShellState& shell,
                          int depth) {
  bool opaque = false;
  for (const Arg& a : args) {
    if (dashed(a.text) && a.unknown == Unknown::none) {
      if (a.text.find_first_of("An") != std::string::npos) opaque = true;
      continue;
    }
    const std::string& text = a.unknown == Unknown::any ? a.written : a.text;
    const auto eq = text.find('=');
    std::string name = text.substr(0, eq);
    if (name.ends_with('+')) name.pop_back();
    if (name.empty() || !env_assignment(name + "=")) continue;
    if (eq == std::string::npos) continue;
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
        if (!rest.parts.empty() && rest.parts.front().kind == WordPart::Kind::text && !rest.parts.front().quoted) {
          const std::string& first = rest.parts.front().text;
          const auto at = first.find('=');
          if (at != std::string::npos) {
            rest.parts.front().text = first.substr(at + 1);
            value = array_value(c, shell, rest);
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

// `read`, `mapfile`, `readarray` and `printf -v` set variables from what they read.
Refusal reading_builtin(JudgeContext& c, std::string_view name, const ShellCommand& command,
                        const ShellCommand* previous, const Args& args, ShellState& shell) {
  if (name == "mapfile" || name == "readarray") {
    const auto ops = operands_of(args, {"-d", "-n", "-O", "-s", "-u", "-C", "-c"});
    set_var(c, shell, ops.empty() ? "MAPFILE" : ops.back()->text, unknown_var());
    return std::nullopt;
  }
  if (name == "printf") {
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
    return std::nullopt;
  }
  // read [-r] [-a array] [-d delim] ... NAME...
  bool array = false;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (a == "-a") {
      array = true;
      if (i + 1 < args.size()) names.push_back(args[++i].text);
    } else if (in_list(a, {"-d", "-n", "-N", "-p", "-t", "-u", "-i"})) {
      ++i;
    } else if (!dashed(a)) {
      names.push_back(a);
    }
  }
  if (names.empty()) names.push_back("REPLY");
  std::optional<std::string> input;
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
    return std::nullopt;
  }
  std::string line = input->substr(0, input->find('\n'));
  std::vector<std::string> words;
  std::size_t at = 0;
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
  return std::nullopt;
}

// ---- Patches, writers, xargs, find ----

// The files a patch fed to apply_patch adds, updates, deletes or moves: its
// own argument, its standard input, or what the command before it feeds it.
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
      if (auto v = check_write(c, shell, plain(expand_home_path(path, c.home)), "patches")) return v;
  }
  return std::nullopt;
}

Refusal each_write(JudgeContext& c, const ShellState& shell, const std::vector<const Arg*>& targets,
                   std::string_view how, bool changes_content = true) {
  for (const Arg* t : targets)
    if (auto v = check_write(c, shell, *t, how, changes_content)) return v;
  return std::nullopt;
}

Refusal each_write(JudgeContext& c, const ShellState& shell, const std::vector<Arg>& targets, std::string_view how) {
  for (const Arg& t : targets)
    if (auto v = check_write(c, shell, t, how)) return v;
  return std::nullopt;
}

// ln TARGET LINK: the link is written, and later paths through it lead to TARGET.
Refusal judge_ln(JudgeContext& c, const Args& args, const ShellState& shell) {
  auto ops = operands_of(args, {"-t", "--target-directory", "-S", "--suffix"});
  // Naming the folder at all prepares a write into it.
  for (const Arg* a : ops)
    if (a->unknown != Unknown::any && reaches_data_folder(c, shell, a->text)) return folder_verdict();
  if (ops.empty()) return std::nullopt;
  const Arg* target = ops.front();
  const Arg* link = ops.size() >= 2 ? ops.back() : nullptr;
  if (auto t = option_values(args, {"-t"}, {"--target-directory"}); !t.empty()) {
    for (const Arg* a : ops) {
      Arg where = t.front();
      where.text = (fs::path(where.text) / last_component(a->text)).string();
      if (auto v = check_write(c, shell, where, "links")) return v;
      if (auto abs = absolute_in(shell, where.text))
        c.links[abs->string()] = a->unknown == Unknown::any ? std::nullopt : std::optional<std::string>(a->text);
    }
    return std::nullopt;
  }
  if (target->unknown == Unknown::any) {
    if (mentions_folder_name(c, target->written)) return folder_verdict();
    ask_owner(c, fmt::format("it makes a link to a place the guard can't name ({})", target->why));
  }
  Arg where = link ? *link : plain(last_component(target->text));
  if (auto v = check_write(c, shell, where, "links")) return v;
  if (where.unknown != Unknown::any)
    if (auto abs = absolute_in(shell, where.text)) {
      std::error_code ec;
      if (link && fs::is_directory(*abs, ec)) abs = *abs / last_component(target->text);
      std::optional<std::string> to;
      if (target->unknown != Unknown::any) {
        fs::path t = target->text;
        // A relative target is taken from the link's own folder.
        to = t.is_absolute() ? t.string() : (abs->parent_path() / t).lexically_normal().string();
      }
      c.links[abs->lexically_normal().string()] = to;
    }
  return std::nullopt;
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

// The hooks of the repository `work` lies in.
Refusal judge_git_hooks(JudgeContext& c, const fs::path& work, const ShellState& shell) {
  std::error_code ec;
  fs::path hooks;
  for (fs::path at = work.lexically_normal(); !at.empty(); at = at.parent_path()) {
    const std::string dot_git = (at / ".git").string();
    bool written = fs::is_directory(at / ".git", ec);
    for (const auto& [path, text] : c.written_text) written = written || path.starts_with(dot_git + "/");
    for (const std::string& path : c.written) written = written || path.starts_with(dot_git + "/");
    if (written) {
      hooks = at / ".git" / "hooks";
      break;
    }
    if (!count_lookup(c)) return limit_refusal(*c.exhausted);
    if (at == at.root_path()) break;
  }
  if (hooks.empty()) return std::nullopt;
  std::set<std::string> files;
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
    if (file.ends_with(".sample")) continue;
    if (written_in_call(c, shell, file) && !file_text_now(c, shell, file)) {
      ask_owner(c, fmt::format("git runs the hook `{}`, written earlier in the call", shown(file)));
      continue;
    }
    const auto text = file_text_now(c, shell, file);
    if (!text) continue;
    const std::string first = core::lower_text(first_line(*text));
    const bool shell_script = !text->starts_with("#!") || first.ends_with("sh") || first.ends_with("bash");
    Refusal v = shell_script ? judge_script_text(c, *text, shell, 1) : judge_code_text(c, *text, shell, 1);
    if (v) return v;
  }
  return std::nullopt;
}

Refusal judge_git(JudgeContext& c, const Args& args, const ShellState& shell) {
  std::size_t i = 0;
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
      ++i;
    } else if (!dashed(a.text)) {
      break;
    }
  }
  if (i >= args.size()) return std::nullopt;
  const std::string sub = args[i].text;
  const Args rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  for (const Arg& o : option_values(rest, {"-o"}, {"--output", "--output-directory"}))
    if (auto v = check_write(c, shell, o, "writes")) return v;
  if (sub == "clone") {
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
    if (ops.size() >= 2) {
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
          ask_owner(c, "it points git at other hook scripts");
        } else if (!key.starts_with("alias.") || value.text.starts_with('!')) {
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
  if (std::find(reads.begin(), reads.end(), sub) != reads.end()) return std::nullopt;
  // Anything else may write the repository it works in.
  if (repo) {
    if (!*repo) ask_owner(c, "git works in a folder the guard can't follow");
    return std::nullopt;
  }
  if (!shell.cwd) return std::nullopt;
  for (const fs::path& folder : kept_folders(c))
    if (inside_app_folder(*shell.cwd, folder)) return folder_verdict();
  return std::nullopt;
}

// Programs that write the paths their arguments name (or the folder they
// work in). Answers whether the program was one of them.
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
  if (core::one_of(name, {"chmod", "chown", "chgrp", "setfacl", "chattr"})) {
    auto ops = operands_of(args, {"--reference", "-m", "-x", "-M", "-X", "--modify", "--remove", "--set", "-v", "-p"});
    if (!ops.empty() && name != "setfacl" && !has_option(args, {"--reference"}) && !args.empty() &&
        !args.front().text.starts_with("--reference"))
      ops.erase(ops.begin());  // the mode or owner
    if ((v = check_holders(c, shell, ops))) return true;
    if (name == "setfacl" || name == "chattr") return all_operands({"-v", "-p", "-m", "-x", "-M", "-X", "--modify",
                                                                    "--remove", "--set", "--set-file"});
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
        if ((v = check_write(c, shell, plain(std::string(core::trim_text(text.substr(space + 1)))), "writes")))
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

// xargs runs a command with words it reads: from the command before the
// pipe when the guard can tell what that prints, else unknown words.
Refusal judge_xargs(JudgeContext& c, const ShellCommand& command, const ShellCommand* previous, const Args& args,
                    ShellState& shell, int depth) {
  std::size_t i = 0;
  std::optional<std::string> replace;
  std::optional<Arg> file;
  while (i < args.size() && dashed(args[i].text) && args[i].unknown != Unknown::any) {
    const std::string& a = args[i].text;
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "-I" || a == "-i" || a.starts_with("--replace")) replace = i + 1 < args.size() && a == "-I" ? args[i + 1].text : "{}";
    if (a == "-a" || a == "--arg-file") file = i + 1 < args.size() ? std::optional<Arg>(args[i + 1]) : std::nullopt;
    if (a.starts_with("--arg-file=")) file = Arg{a.substr(11), args[i].unknown, args[i].why, args[i].written};
    if (a.starts_with("-I") && a.size() > 2) replace = a.substr(2);
    i += in_list(a, {"-n", "-I", "-L", "-P", "-s", "-E", "-J", "-d", "-a", "--arg-file", "--delimiter",
                     "--max-args", "--max-lines", "--max-procs", "--max-chars", "--eof"})
             ? 2
             : 1;
  }
  Args inner(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  if (inner.empty()) inner.push_back(plain("echo"));
  // The words it is fed.
  std::optional<std::string> fed;
  if (file && file->unknown != Unknown::any) fed = file_text_now(c, shell, file->text);
  else if (command.stdin_text && !command.stdin_expanded) fed = *command.stdin_text;
  else if (command.piped && previous) {
    const Printed p = command_output(c, shell, *previous);
    if (p.unknown != Unknown::any) fed = p.text;
    // `pgrep x | xargs kill`: the ids the lookups tell.
    else if (auto pids = substitution_pids(c, *previous, shell)) {
      std::string ids;
      for (Pid pid : *pids) ids += std::to_string(pid) + "\n";
      fed = ids;
    }
  }
  Args words = inner;
  if (fed) {
    std::vector<std::string> items;
    std::string_view t = *fed;
    std::size_t at = 0;
    while (at < t.size()) {
      while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at]))) ++at;
      std::size_t end = at;
      while (end < t.size() && !std::isspace(static_cast<unsigned char>(t[end]))) ++end;
      if (end > at) items.emplace_back(t.substr(at, end - at));
      at = end;
      if (items.size() > c.limits.fields) break;
    }
    if (replace) {
      for (const std::string& item : items) {
        Args one;
        for (const Arg& w : inner) {
          Arg a = w;
          a.text = core::replace_all(a.text, *replace, item);
          one.push_back(a);
        }
        if (auto v = judge_words(c, command, shell, depth, one)) return v;
      }
      return std::nullopt;
    }
    for (const std::string& item : items) words.push_back(plain(item));
  } else {
    const std::string why = "the words xargs reads from a pipe";
    if (replace) {
      for (Arg& w : words)
        if (contains(w.text, *replace)) w = {w.text, Unknown::any, why, w.written};
    } else {
      words.push_back({"$xargs_input", Unknown::any, why, "$xargs_input"});
    }
  }
  return judge_words(c, command, shell, depth, words);
}

// find ... -delete / -exec CMD {} ; : the command runs on what is found below the roots.
Refusal judge_find(JudgeContext& c, const ShellCommand& command, const Args& args, ShellState& shell, int depth) {
  std::vector<const Arg*> roots;
  std::size_t i = 0;
  while (i < args.size() && (args[i].unknown == Unknown::any ||
                             (!args[i].text.starts_with('-') && args[i].text != "(" && args[i].text != "!"))) {
    roots.push_back(&args[i]);
    ++i;
  }
  Arg dot = plain(".");
  if (roots.empty()) roots.push_back(&dot);
  auto below_roots = [&](std::string_view how) -> Refusal {
    for (const Arg* r : roots) {
      if (r->unknown == Unknown::any) {
        ask_owner(c, fmt::format("find {} below a folder the guard can't name ({})", how, r->why));
        continue;
      }
      if (reaches_data_folder(c, shell, r->text)) return folder_verdict();
      // A root that holds the folder reaches it too.
      if (auto abs = absolute_in(shell, r->text)) {
        for (const fs::path& folder : kept_folders(c)) {
          const std::string f = folder.lexically_normal().string();
          const std::string root = abs->string() == "/" ? "/" : abs->string() + "/";
          if (f.starts_with(root)) ask_owner(c, fmt::format("find {} below `{}`, which holds the Tamlix folder", how, shown(r->text)));
        }
      }
    }
    return std::nullopt;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (a == "-delete") {
      if (auto v = below_roots("deletes")) return v;
    } else if (in_list(a, {"-fprint", "-fprint0", "-fprintf", "-fls"}) && i + 1 < args.size()) {
      if (auto v = check_write(c, shell, args[i + 1], "writes")) return v;
    } else if (in_list(a, {"-exec", "-execdir", "-ok", "-okdir"})) {
      Args run;
      std::size_t k = i + 1;
      for (; k < args.size() && args[k].text != ";" && args[k].text != "+"; ++k) run.push_back(args[k]);
      i = k;
      if (run.empty()) continue;
      // Judged once for each root, {} standing for the root and all below it.
      auto with_found = [&](const Arg& found) {
        Args one;
        for (const Arg& w : run) {
          Arg x = w;
          if (contains(x.text, "{}")) {
            if (found.unknown == Unknown::any) x = {x.text, Unknown::any, found.why, x.written};
            else x.text = core::replace_all(x.text, "{}", found.text);
          }
          one.push_back(x);
        }
        return one;
      };
      for (const Arg* r : roots) {
        if (auto v = judge_words(c, command, shell, depth, with_found(*r))) return v;
        if (r->unknown == Unknown::any) continue;
        // A folder of the program's that the search passes through: the
        // command may run on it, unless the guard could name what find keeps.
        const auto abs = absolute_in(shell, r->text);
        if (!abs) continue;
        const std::string root = abs->string() == "/" ? "/" : abs->string() + "/";
        for (const fs::path& folder : kept_folders(c)) {
          const std::string f = folder.lexically_normal().string();
          if (!f.starts_with(root)) continue;
          JudgeContext trial = c;
          trial.asks.clear();
          ShellState copy = shell;
          const bool reaches = judge_words(trial, command, copy, depth, with_found(plain(f))) || !trial.asks.empty();
          c.commands_judged = trial.commands_judged;
          c.words_expanded = trial.words_expanded;
          c.lookups_done = trial.lookups_done;
          if (trial.exhausted) c.exhausted = trial.exhausted;
          if (reaches)
            ask_owner(c, fmt::format("find runs `{}` on what it finds below `{}`, which holds the Tamlix folder",
                                     shown(run.front().text), shown(r->text)));
        }
      }
    }
  }
  return std::nullopt;
}

// ---- Interpreters and scripts ----

std::string_view code_letters(std::string_view name) {
  if (name.starts_with("python")) return "c";
  if (name == "perl") return "eE";
  if (name == "node" || name == "nodejs") return "ep";
  if (name == "php") return "r";
  if (core::one_of(name, {"ruby", "bun", "lua", "luajit", "julia", "rscript", "elixir", "racket", "ghci", "runghc",
                          "dc", "irb"}))
    return "e";
  if (core::one_of(name, {"pwsh", "powershell", "guile", "expect", "tclsh"})) return "c";
  return "";
}

std::string decode_encoded_command(std::string_view b64) {
  // PowerShell's -EncodedCommand: base64 of UTF-16LE text.
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  int bits = 0, value = 0;
  for (char ch : b64) {
    const auto at = alphabet.find(ch);
    if (at == std::string_view::npos) continue;
    value = (value << 6) | static_cast<int>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  std::string text;
  for (std::size_t k = 0; k + 1 < bytes.size(); k += 2)
    if (bytes[k + 1] == 0) text += bytes[k];
  return text;
}

// An interpreter's code: standard input, inline code options (combined
// letters too: python3 -Ic, perl -le, node --eval=), or the script file and
// the words after it.
void unknown_program(JudgeContext& c, const ShellState& shell, std::string_view name, const Args& args);

Refusal judge_interpreter(JudgeContext& c, std::string_view name, const Args& args, const ShellCommand& command,
                          const ShellCommand* previous, ShellState& shell, int depth) {
  // Code fed on standard input (echo '...' | tclsh, python3 < x.py) runs too.
  const std::optional<Printed> fed = fed_text(c, shell, command, previous);
  std::string code = fed ? fed->text : std::string();
  bool script_seen = false;
  bool inline_seen = false;
  const std::string_view letters = code_letters(name);
  const bool awk = core::one_of(name, {"awk", "gawk", "mawk", "nawk", "busybox-awk"});
  auto take_code = [&](const Arg& a) {
    if (a.unknown == Unknown::any) ask_owner(c, fmt::format("{} runs code the guard can't read ({})", name, a.why));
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
    script_seen = true;
    if (auto text = file_text_now(c, shell, a.text)) code += *text + "\n";
  };
  // awk's NAME=VALUE (by -v or among the files): a line of the code, so
  // that what the code does with NAME is judged with its value.
  std::string assigned;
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
    if (in_list(a, {"--eval", "--print", "-Command", "-command", "--command", "-EncodedCommand", "-encodedcommand",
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
      inline_seen = true;
      continue;
    }
    if (awk && in_list(a, {"-v", "--assign"}) && i + 1 < args.size()) {
      awk_assignment(args[++i]);
      continue;
    }
    if (awk && in_list(a, {"-F", "-i", "-l", "--field-separator", "--include", "--load"})) {
      ++i;
      continue;
    }
    if (awk && inline_seen && !dashed(a)) {
      awk_assignment(arg);
      continue;
    }
    if (dashed(a) && !a.starts_with("--") && arg.unknown == Unknown::none) {
      const auto at = a.find_first_of(letters, 1);
      if (!letters.empty() && at != std::string::npos) {
        const std::string rest = a.substr(at + 1);
        if (!rest.empty()) take_code({rest, arg.unknown, arg.why, arg.written});
        else if (i + 1 < args.size()) take_code(args[++i]);
        continue;
      }
      // python -m MODULE: what the module does with its words is unknown.
      if (name.starts_with("python") && a == "-m" && i + 1 < args.size()) {
        const Args words(args.begin() + static_cast<std::ptrdiff_t>(i) + 2, args.end());
        unknown_program(c, shell, fmt::format("{} -m {}", name, args[i + 1].text), words);
        for (const Arg& w : words)
          if (auto v = check_read(c, shell, w, true)) return v;
        break;
      }
      // Options with a value of their own.
      if ((name.starts_with("python") && in_list(a, {"-W", "-X", "-m", "-Q"})) ||
          ((name == "perl" || name == "ruby") && in_list(a, {"-I", "-M", "-m", "-x", "-C"})) ||
          ((name == "node" || name == "nodejs") && in_list(a, {"-r", "--require", "--import", "--loader"})))
        ++i;
      continue;
    }
    if (dashed(a) || inline_seen) continue;
    // The first operand: awk's program text, or the script file.
    if (awk) {
      take_code(arg);
      continue;
    }
    if (arg.text == "-") break;
    take_file(arg);
    for (std::size_t k = i + 1; k < args.size(); ++k) code.append(" ").append(args[k].text);
    break;
  }
  if (fed && fed->unknown == Unknown::any && !inline_seen && !script_seen)
    ask_owner(c, fmt::format("{} runs code the guard can't read ({})", name, fed->why));
  return judge_code_text(c, assigned + code, shell, depth);
}

// A program named by its path: a script of the agent's, judged by its "#!" line.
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
  for (std::string_view sh : {"sh", "bash", "zsh", "dash", "ksh"})
    if (line.ends_with(fmt::format("/{}", sh)) || line.ends_with(fmt::format(" {}", sh)))
      return judge_script_text(c, *text, shell, depth);
  return judge_code_text(c, *text, shell, depth);
}

// A here-document written to a script file: judged as the script it is, or,
// for a PowerShell script, kept until a later command runs it.
enum class Next { verdict, go_on };

std::pair<Next, Refusal> judge_written_script(JudgeContext& c, const ShellCommand& command,
                                              const std::vector<std::string>& targets_as_written, ShellState& shell,
                                              int depth) {
  const std::string& text = *command.stdin_text;
  std::vector<std::string> targets;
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
      for (const std::string& t : targets_as_written) c.registered_scripts.emplace_back(judged_program_name(t), text);
      return {Next::go_on, std::nullopt};
    }
    if (!is_script) return {Next::go_on, std::nullopt};
  }
  Refusal v;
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

// A program the guard has no rule for: it may write anything it is given.
void unknown_program(JudgeContext& c, const ShellState& shell, std::string_view name, const Args& args) {
  for (const Arg& a : args) {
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
}

// Whether a program reads what its operands name (so an operand the guard
// cannot name might be a secret).
bool reads_contents(std::string_view name) {
  return (prints_only(name) && !names_only(name)) ||
         core::one_of(name, {"cp", "scp", "rsync", "tar", "bsdtar", "zip", "7z", "curl", "wget", "sqlite3", "dd",
                             "install", "xxd", "base64", "od", "strings", "gzip", "bzip2", "xz", "zstd", "mail",
                             "sendmail", "nc", "ncat", "socat", "openssl", "gpg", "age", "sort", "uniq", "sed",
                             "awk", "gawk", "jq", "yq", "diff"});
}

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
      copy.positional = texts(rest);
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
    return judge_nested(c, joined(rest), *sh, depth);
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
      if (known) shell.positional = texts(rest, k);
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

// A word of the form NAME=value (or NAME+=value) before the program.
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
  value.parts.front().text = first.text.substr(eq + 1);
  return std::pair{name, value};
}

}  // namespace

bool search_reaches_secrets(const JudgeContext& context, const fs::path& root) {
  if (!context.secrets) return false;
  return path_inside(root, *context.secrets) || holds_secrets(context, root);
}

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
