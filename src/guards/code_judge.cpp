// Code of any language an agent runs (inline, from a here-document, a script
// file), judged line by line without parsing it: writes into the data folder,
// secrets named, signals, launches, AppleScript, and the shell commands the
// code hands to a shell when they stand in it as text. Code that names the
// folder and can write, run or signal is put to the owner.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"
#include "guards/command_words.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"
#include "guards/secret_guard.hpp"
#include "guards/signal_checks.hpp"

namespace tamlix::guards {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view data_root_words[] = {
    "application support", "appdata", "/com.tamlix.app", "\\com.tamlix.app", ".config", ".local/share",
    "xdg_data_home"};

constexpr std::string_view declaration_words[] = {"const ", "let ", "var ", "my ", "local "};

constexpr std::string_view assignment_blockers = "=!<>+-*/%:";

constexpr std::string_view write_calls[] = {
    "write_text", "write_bytes",  "writefile",   "appendfile",  "os.replace",  "os.rename",   "os.remove",
    "os.unlink",  "os.rmdir",     "os.makedirs", "os.mkdir",    "shutil.",     ".unlink(",    ".touch(",
    ".mkdir(",    "rmsync",       "renamesync",  "mkdirsync",   "copyfile",    "fs.rm",       "fs.cp",
    "file.write", "fileutils",    "file.delete", "set-content", "out-file",    "add-content", "remove-item",
    "copy-item",  "move-item",    "new-item",    "sysopen",     "rename(",     "unlink(",     "createwritestream",
    "os.truncate", "os.chmod",    "os.chown",    "truncatesync", "rmdirsync",  "unlinksync",  "rmtree",
    "unlink ",    "rmdir ",       "rename ",     "remove_tree", "make_path",   "mkpath",      "truncate ",
    "fileutils.", "dir.rmdir",    "file.delete", "copy(",       "move(",       "file delete", "file rename",
    "file copy",  "file mkdir",   "file link"};

constexpr std::string_view signal_calls[] = {
    "os.kill(",   "killpg(",     ".kill(",       "send_signal(", ".terminate(", "stop-process -", "'kill'",
    "\"kill\"",   "'pkill'",     "\"pkill\"",    "'killall'",    "\"killall\"", "'kill ",         "\"kill ",
    "'pkill ",    "\"pkill ",    "'killall ",    "\"killall ",   "'taskkill",   "\"taskkill"};

// Calls that signal a process given by its id.
constexpr std::string_view pid_signal_calls[] = {
    "os.kill(", "os.killpg(", "process.kill(", "posix_kill(", "posix.kill(", "syscall.kill(", "signal.pthread_kill(",
    "stop-process -id", "unix.kill("};

// Calls that hand text to a shell or start a program.
constexpr std::string_view exec_calls[] = {
    "os.system(",     "os.popen(",     "subprocess.",     "os.exec",        "os.spawn",       "pty.spawn(",
    "commands.get",   "child_process", "execsync(",       "exec(",          "execfile(",      "execfilesync(",
    "spawn(",         "spawnsync(",    "bun.spawn",       "deno.run",       "deno.command",   "system(",
    "qx(",            "qx{",           "%x(",             "%x{",            "shell_exec(",    "passthru(",
    "proc_open(",     "popen(",        "open3",           "io.popen(",      "os.execute(",    "start-process",
    "invoke-expression", "runtime.getruntime().exec", "processbuilder(", "system2(", "| getline", "print |",
    "printf |",  "system \"",      "system '",      "system $",       "exec \"",        "exec '",
    "exec $"};

// Calls that read a file's text.
constexpr std::string_view read_calls[] = {
    "open(",         "read_text(",   "read_bytes(",  "readfilesync(", "readfile(",     "file_get_contents(",
    "file.read(",    "io.open(",     "fs.read(",     "get-content ",  "file.readlines(", "slurp(",
    "readlines(",    "loadtxt(",     "json.load(open(", "fopen(",     "file(",         "io.lines("};

// Calls that make links.
constexpr std::string_view link_calls[] = {"symlink(", "symlinksync(", "os.link(", "link(",
                                                        "symlink_to(", "hardlink_to(", "new-item -itemtype symbolic",
                                                        "mklink"};

// The ways to start a program, here and elsewhere.
constexpr std::string_view launch_words[] = {
    "'open'",        "\"open\"",  "open -",         "open ~",     "open /", "nsworkspace", "xdg-open", "start-process",
    "launchapplication", "gtk-launch", "gio open", "gapplication", "gdbus", "dbus-send", "busctl", "systemctl --user"};

// Ways code names the home folder without spelling it.
constexpr std::string_view home_path_words[] = {
    "expanduser", "environ", "getenv", "homedir", "path.home", "home()", "$env:", "env[", "env.home", "~/",
    "/home/", "$home", "%userprofile%", "getpwuid", "glob(", "listdir(", "scandir(", "walk(", "readdir", "opendir"};

// Ways code hides the text it builds.
constexpr std::string_view hidden_text_words[] = {
    "chr(", "fromcharcode", "base64", "b64decode", "decode(", "fromhex", "unhexlify", "codecs.", "rot13",
    "[::-1]", "reverse(", "pack(", "\\x", "atob(", "buffer.from", "translate("};

// Signs that code means the owner's program rather than some other one.
constexpr std::string_view app_signs[] = {"dovrin://", "tamlix://", "tamlix.app", "tam lix.app",
                                                       "tamlix.desktop"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&parts)[N]) {
  return std::any_of(std::begin(parts), std::end(parts), [&](std::string_view p) { return contains(text, p); });
}

bool mentions_variable(std::string_view text, const std::vector<std::string>& names) {
  std::vector<std::string_view> words(names.begin(), names.end());
  return contains_whole_word(text, words);
}

// Perl's and Ruby's kill: `kill 9, $pid`, `kill('TERM', $pid)`, `Process.kill(:KILL, pid)`.
bool perl_kill_call(std::string_view line) {
  for (auto at = line.find("kill"); at != std::string_view::npos; at = line.find("kill", at + 1)) {
    if (at > 0 && (core::is_ascii_alnum(line[at - 1]) || line[at - 1] == '_')) continue;
    std::size_t k = at + 4;
    while (k < line.size() && (line[k] == ' ' || line[k] == '(' || line[k] == '\t')) ++k;
    const std::size_t from = k;
    while (k < line.size() && (core::is_ascii_alnum(line[k]) || std::string_view("-'\":_").find(line[k]) != std::string_view::npos)) ++k;
    if (k == from) continue;
    while (k < line.size() && line[k] == ' ') ++k;
    if (k < line.size() && line[k] == ',') return true;
  }
  return false;
}

// A Python f-string: f' or f" standing where a value begins.
bool has_format_string(std::string_view text) {
  for (std::size_t at = text.find('f'); at != std::string_view::npos; at = text.find('f', at + 1)) {
    if (at + 1 >= text.size() || (text[at + 1] != '\'' && text[at + 1] != '"')) continue;
    if (at == 0 || std::string_view(" \t(=,[{:+").find(text[at - 1]) != std::string_view::npos) return true;
  }
  return false;
}

bool is_name_char(char c) { return core::is_ascii_alnum(c) || c == '.' || c == '_'; }

// The names a line assigns, and the value, for "a, b = value" and its kin.
std::optional<std::pair<std::vector<std::string>, std::string_view>> assignment(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  for (std::string_view d : declaration_words)
    if (line.starts_with(d)) {
      line.remove_prefix(d.size());
      break;
    }
  std::size_t eq = std::string_view::npos;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] != '=') continue;
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (next == '=' || next == '>' || assignment_blockers.find(line[i - 1]) != std::string_view::npos) continue;
    eq = i;
    break;
  }
  if (eq == std::string_view::npos) return std::nullopt;
  std::vector<std::string> names;
  std::string_view rest = line.substr(0, eq);
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = core::trim_text(rest.substr(0, comma));
    while (piece.starts_with('$')) piece.remove_prefix(1);
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_name_char)) return std::nullopt;
    names.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::pair{std::move(names), line.substr(eq + 1)};
}

// Names bound to the data folder, directly or through another such name.
std::vector<std::string> folder_variables(JudgeContext& c, const ShellState& shell,
                                          const std::vector<std::string_view>& lines) {
  struct Binding {
    std::vector<std::string> names;
    std::string_view value;
    bool names_folder;
    bool bound = false;
  };
  // Whether a value names the folder itself does not change from pass to pass.
  std::vector<Binding> bindings;
  for (std::string_view line : lines)
    if (auto a = assignment(line))
      bindings.push_back({std::move(a->first), a->second, names_data_folder(c, shell, a->second)});
  std::vector<std::string> found;
  bool grew = true;
  while (grew) {
    grew = false;
    for (Binding& b : bindings) {
      if (b.bound || (!b.names_folder && !mentions_variable(b.value, found))) continue;
      b.bound = true;
      for (const std::string& n : b.names)
        if (std::find(found.begin(), found.end(), n) == found.end()) {
          found.push_back(n);
          grew = true;
        }
    }
  }
  return found;
}

bool writing_mode(std::string_view mode) {
  // Perl's modes: '>', '>>', '+<', and a two-argument open(F, ">path").
  if (mode.starts_with('>') || mode.starts_with("+<") || mode.starts_with("|-")) return true;
  if (mode.empty() || mode.size() > 3) return false;
  if (!std::all_of(mode.begin(), mode.end(), [](char ch) { return contains("rwabx+t", std::string_view(&ch, 1)); }))
    return false;
  return mode.find_first_of("wax+") != std::string_view::npos;
}

// The text of a string literal, quotes trimmed.
std::string_view unquoted(std::string_view s) {
  s = core::trim_text(s);
  while (!s.empty() && (s.front() == '\'' || s.front() == '"' || s.front() == '`')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"' || s.back() == '`')) s.remove_suffix(1);
  return s;
}

// The arguments of a call from just after its "(": split at the commas
// that stand outside quotes and brackets, up to the ")" that closes it.
std::vector<std::string_view> call_arguments(std::string_view text) {
  std::vector<std::string_view> out;
  int level = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (quote) {
      if (ch == '\\') ++i;
      else if (ch == quote) quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"' || ch == '`') quote = ch;
    else if (ch == '(' || ch == '[' || ch == '{') ++level;
    else if ((ch == ')' || ch == ']' || ch == '}') && level-- == 0) {
      out.push_back(text.substr(start, i - start));
      return out;
    } else if (ch == ',' && level == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// open(path, mode) with a writing mode on a path in the folder; Perl's
// open(F, '>', path) and open(F, ">path") too.
bool opens_for_writing(JudgeContext& c, const ShellState& shell, std::string_view line,
                       const std::vector<std::string>& folder_vars, bool* any_write, bool* built = nullptr) {
  for (auto at = line.find("open("); at != std::string_view::npos; at = line.find("open(", at + 1)) {
    const std::vector<std::string_view> args = call_arguments(line.substr(at + 5));
    if (args.size() < 2) continue;
    std::string_view mode = core::trim_text(args[1]);
    if (mode.starts_with("mode=")) mode.remove_prefix(5);
    mode = unquoted(mode);
    if (!writing_mode(mode)) continue;
    *any_write = true;
    std::string_view target = args[0];
    if (args.size() >= 3 && (mode.starts_with('>') || mode.starts_with("+<") || mode.starts_with("|-"))) target = args[2];
    else if (args.size() == 2 && mode.starts_with('>')) target = core::trim_text(mode.substr(mode.find_first_not_of(">+")));
    // A path put together from pieces could be any path.
    if (built && std::any_of(target.begin(), target.end(), [](char ch) { return ch == '+' || ch == '%'; }))
      *built = true;
    if (names_data_folder(c, shell, unquoted(target)) || names_data_folder(c, shell, target) ||
        mentions_variable(target, folder_vars))
      return true;
  }
  return false;
}

// The string literals of a line with where each begins (quotes of either
// kind, a backslash escaping the next character).
std::vector<std::pair<std::size_t, std::string>> literals(std::string_view line) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char q = line[i];
    if (q != '\'' && q != '"' && q != '`') continue;
    std::string text;
    std::size_t k = i + 1;
    for (; k < line.size() && line[k] != q; ++k) {
      if (line[k] == '\\' && k + 1 < line.size()) {
        ++k;
        text += line[k] == 'n' ? '\n' : line[k];
        continue;
      }
      text += line[k];
    }
    out.emplace_back(i, std::move(text));
    i = k;
  }
  return out;
}

// Whether a call's arguments (from just after its "(", or after the word
// where Perl calls it without one) hold anything but literals: a variable,
// a concatenation, a call. Keyword arguments (shell=True) and lists of
// literals are literals.
bool arguments_built(std::string_view text, bool parens) {
  std::vector<std::string_view> args;
  if (parens) {
    args = call_arguments(text);
  } else {
    // Up to the end of the statement.
    char quote = 0;
    std::size_t end = 0;
    for (; end < text.size(); ++end) {
      const char ch = text[end];
      if (quote) {
        if (ch == '\\') ++end;
        else if (ch == quote) quote = 0;
      } else if (ch == '\'' || ch == '"') {
        quote = ch;
      } else if (ch == ';' || ch == '\n') {
        break;
      }
    }
    args = call_arguments(text.substr(0, end));
  }
  for (std::string_view a : args) {
    a = core::trim_text(a);
    if (a.empty()) continue;
    if ((a.front() == '[' && a.back() == ']') || (a.front() == '(' && a.back() == ')')) {
      if (arguments_built(a.substr(1), true)) return true;
      continue;
    }
    const auto eq = a.find('=');
    if (eq != std::string_view::npos && eq > 0 &&
        std::all_of(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(eq), is_name_char)) {
      continue;
    }
    const char q = a.front();
    if ((q != '\'' && q != '"') || a.size() < 2 || a.back() != q) return true;
    // One literal from end to end, with nothing put in it: Perl, Ruby and
    // PHP put variables into double-quoted text.
    bool closed_early = false;
    for (std::size_t i = 1; i + 1 < a.size(); ++i) {
      if (a[i] == '\\') {
        ++i;
        continue;
      }
      if (a[i] == q) closed_early = true;
    }
    if (closed_early) return true;
    if (q == '"' && (a.find("#{") != std::string_view::npos || a.find("$env{") != std::string_view::npos ||
                     a.find("@{") != std::string_view::npos))
      return true;
  }
  return false;
}

// The same for an exec call found at the start of `rest`.
bool exec_arguments_built(std::string_view rest, std::string_view call) {
  if (call.ends_with('(')) return arguments_built(rest.substr(call.size()), true);
  if (const auto space = call.find(' '); space != std::string_view::npos)
    return arguments_built(rest.substr(space + 1), false);
  // subprocess.run(...), os.execv(...): from the first "(" on.
  const auto open = rest.find('(');
  if (open == std::string_view::npos || rest.substr(0, open).find_first_of(" ;=") != std::string_view::npos)
    return false;
  return arguments_built(rest.substr(open + 1), true);
}

// The shell text a call at `from` hands over: the literals after it, a list
// (['rm', '-rf', x]) joined as words, a string command as it is.
std::string handed_command(const std::vector<std::pair<std::size_t, std::string>>& all, std::size_t from) {
  std::string out;
  for (const auto& [at, text] : all) {
    if (at < from) continue;
    if (!out.empty()) out += ' ';
    out += text;
  }
  return out;
}

}  // namespace

Refusal judge_code_text(JudgeContext& c, std::string_view code, const ShellState& shell, int depth) {
  if (!within_limits(c)) return limit_refusal(*c.exhausted);
  // The original case: paths and commands keep theirs.
  const std::vector<std::string_view> original = core::split_lines(code);
  const std::string lower = core::lower_text(code);
  const std::vector<std::string_view> lines = core::split_lines(lower);

  if (c.secrets && (mentions_protected(code, *c.secrets) || mentions_relocated_path(code, secrets_index(c))))
    return std::string(secret_message);

  bool writes = false;
  bool names_folder = contains_any(lower, data_root_words) && names_data_folder(c, shell, lower);
  for (const fs::path& f : c.more_data_folders)
    if (!f.empty() && contains(lower, core::lower_text(f.string()))) names_folder = true;
  // awk's print > NAME and print | NAME: a file or a command held in a name.
  bool prints_to_name = false;
  std::vector<std::string> printed_to;
  for (std::string_view line : lines)
    for (auto at = line.find("print"); at != std::string_view::npos; at = line.find("print", at + 1)) {
      const auto op = line.find_first_of(">|", at);
      if (op == std::string_view::npos) continue;
      std::string_view target = core::trim_text(line.substr(op + 1));
      while (target.starts_with('>') || target.starts_with('&')) target = core::trim_text(target.substr(1));
      std::size_t n = 0;
      while (n < target.size() && is_name_char(target[n]) && target[n] != '.') ++n;
      if (n == 0 || std::isdigit(static_cast<unsigned char>(target.front()))) continue;
      printed_to.emplace_back(target.substr(0, n));
    }
  // A name given one literal is that path, judged below with the names that
  // hold the folder; any other could be any path.
  for (const std::string& name : printed_to) {
    bool literal = false;
    for (std::string_view line : lines)
      if (auto a = assignment(line); a && a->first.size() == 1 && a->first.front() == name) {
        const std::string_view v = core::trim_text(a->second);
        literal = v.size() >= 2 && v.front() == '"' && v.back() == '"' &&
                  v.substr(1, v.size() - 2).find('"') == std::string_view::npos;
      }
    if (!literal) prints_to_name = true;
  }
  const bool prints_somewhere = !printed_to.empty();
  if (names_folder) {
    const std::vector<std::string> folder_vars = folder_variables(c, shell, lines);
    for (const std::string& name : printed_to)
      if (std::find(folder_vars.begin(), folder_vars.end(), name) != folder_vars.end())
        return std::string(folder_refusal);
    for (std::string_view line : lines) {
      if (opens_for_writing(c, shell, line, folder_vars, &writes)) return std::string(folder_refusal);
      if (contains_any(line, write_calls) &&
          (names_data_folder(c, shell, line) || mentions_variable(line, folder_vars)))
        return std::string(folder_refusal);
    }
  }

  for (std::string_view line : lines)
    if ((contains(line, "tamlix") || contains(line, "tam lix")) && contains_any(line, signal_calls))
      return std::string(unnamed_signal_refusal_text);

  const bool names_app = contains_any(lower, app_signs) || names_data_folder(c, shell, code);
  if (names_app && contains_any(lower, launch_words) && !contains(lower, "tamlix_instance"))
    return drive_refusal("open");

  if (checks_of(c).applescript_drive_verbs(code)) return drive_refusal("quit or drive");

  // Shell text the code hands over, where it stands in the code as text.
  bool runs_unseen = false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view line =
        original.size() == lines.size() && original[k].size() == lines[k].size() ? original[k] : lines[k];
    std::vector<std::pair<std::size_t, std::string>> found;
    std::vector<std::string> handed;
    for (std::string_view call : exec_calls)
      for (auto at = lines[k].find(call); at != std::string_view::npos; at = lines[k].find(call, at + 1)) {
        if (found.empty()) found = literals(line);
        std::string text = handed_command(found, at);
        // A command put together from names the guard cannot see.
        const std::string_view rest = lines[k].substr(at);
        if (text.empty() || exec_arguments_built(rest, call) ||
            rest.find('+') != std::string_view::npos || rest.find('%') != std::string_view::npos ||
            rest.find("format(") != std::string_view::npos || rest.find("${") != std::string_view::npos ||
            has_format_string(rest) || rest.find(" + ") != std::string_view::npos ||
            contains_any(rest, hidden_text_words))
          runs_unseen = true;
        if (!text.empty() && std::find(handed.begin(), handed.end(), text) == handed.end())
          handed.push_back(std::move(text));
      }
    if (found.empty() && (contains(line, "`") || contains(line, "|") || contains(line, ">"))) found = literals(line);
    for (std::size_t n = 0; n < found.size(); ++n) {
      const auto& [at, text] = found[n];
      // Back-quotes run shell text (Perl, Ruby, PHP, the shell itself).
      if (line[at] == '`') {
        handed.push_back(text);
        continue;
      }
      const std::string_view before = core::trim_text(line.substr(0, at));
      const std::size_t end = line.find(line[at], at + 1);
      const std::string_view after =
          end == std::string_view::npos ? std::string_view() : core::trim_text(line.substr(end + 1));
      // awk: print > "file", "cmd" | getline, print ... | "cmd".
      if (before.ends_with('>') && !before.ends_with("=>") && !before.ends_with("->"))
        handed.push_back(": > '" + core::replace_all(text, "'", "'\\''") + "'");
      if (after.starts_with('|') && core::trim_text(after.substr(1)).starts_with("getline")) handed.push_back(text);
      if (before.ends_with('|') && !before.ends_with("||")) {
        handed.push_back(text);
        std::string program = text.substr(0, text.find(' '));
        program = program.substr(program.rfind('/') + 1);
        if (core::one_of(program, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish"}))
          for (std::size_t m = 0; m < n; ++m) handed.push_back(found[m].second);
      }
    }
    for (const std::string& text : handed) {
      ShellState copy = shell;
      if (auto v = judge_command_line(c, text, copy, depth + 1)) return v;
    }
  }

  // A module named by text put together at run time could be any.
  for (std::string_view line : lines)
    for (std::string_view call : {std::string_view("import_module("), std::string_view("__import__(")})
      for (auto at = line.find(call); at != std::string_view::npos; at = line.find(call, at + 1))
        if (arguments_built(line.substr(at + call.size()), true)) runs_unseen = true;
  // Modules bound under another name, or their calls imported bare: the
  // guard can't follow what the code then runs or changes.
  bool imported_writes = false;
  for (std::string_view line : lines) {
    const std::string_view t = core::trim_text(line);
    const bool from = t.starts_with("from ");
    if (!from && !t.starts_with("import ")) continue;
    const bool renamed = contains(t, " as ");
    std::vector<std::string> words;
    std::string word;
    for (char ch : std::string(t) + " ") {
      if (is_name_char(ch) && ch != '.') {
        word += ch;
      } else {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
        if (ch == '*') words.emplace_back("*");
      }
    }
    const bool runner = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return core::one_of(w, {"subprocess", "pty", "commands", "posix", "popen2", "sh", "plumbum"});
    });
    const bool os_or_shutil = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return core::one_of(w, {"os", "shutil", "pathlib", "nt"});
    });
    if (runner && (renamed || from)) runs_unseen = true;
    if (!os_or_shutil) continue;
    if (renamed && !from) runs_unseen = true;
    if (from && std::any_of(words.begin(), words.end(), [](const std::string& w) {
          return w == "*" || w == "system" || w == "popen" || w.starts_with("exec") || w.starts_with("spawn") ||
                 w == "posix_spawn" || w == "posix_spawnp";
        }))
      runs_unseen = true;
    if (from && std::any_of(words.begin(), words.end(), [](const std::string& w) {
          return core::one_of(w, {"remove", "unlink", "rmdir", "removedirs", "rename", "renames", "replace",
                                  "truncate", "symlink", "link", "rmtree", "move", "copy", "copy2", "copyfile",
                                  "copytree", "chmod", "chown", "mkdir", "makedirs"}) ||
                 (w == "*" || w == "shutil" || w == "pathlib");
        }))
      imported_writes = true;
  }
  if (imported_writes) {
    writes = true;
    c.links_unknown = true;
  }

  bool signals = false;
  for (std::string_view line : lines) {
    if (!contains_any(line, pid_signal_calls) && !perl_kill_call(line)) continue;
    signals = true;
    if (auto v = unnamed_signal_refusal(c)) return v;
  }
  const bool links = contains_any(lower, link_calls);
  if (links) c.links_unknown = true;
  bool built_path = prints_to_name;
  if (prints_somewhere) writes = true;
  for (std::string_view line : lines) {
    bool opened = false;
    (void)opens_for_writing(c, shell, line, {}, &opened, &built_path);
    if (opened || contains_any(line, write_calls)) writes = true;
  }
  if (writes) c.wrote_anywhere = true;

  const bool names_program = contains_whole_word(lower, {"tamlix"}) || contains(lower, "tam lix");
  if ((names_folder && (writes || links || runs_unseen)) || (names_program && (runs_unseen || signals)))
    ask_owner(c, "it runs code that names Tamlix and can write, run programs or signal");
  // A command put together at run time could be any command.
  else if (runs_unseen)
    ask_owner(c, "it runs code that puts together a command the guard can't read");
  // Paths built from the home folder or from hidden text could be the folder.
  else if ((writes || links) &&
           (built_path || contains_any(lower, home_path_words) || contains_any(lower, hidden_text_words)))
    ask_owner(c, "it runs code that writes below the home folder by a path the guard can't read");
  // Reads by paths put together at run time, where the code points at the
  // folder or at the home folder: the secrets may be among them.
  if (c.secrets) {
    bool reads_built = false;
    for (std::string_view line : lines)
      for (std::string_view call : read_calls)
        for (auto at = line.find(call); !reads_built && at != std::string_view::npos; at = line.find(call, at + 1)) {
          const std::string_view rest = line.substr(at + call.size());
          const std::vector<std::string_view> args = call_arguments(rest);
          const std::string_view target = args.empty() ? rest.substr(0, rest.find(')')) : args.front();
          reads_built = target.find('+') != std::string_view::npos || target.find('%') != std::string_view::npos ||
                        contains(target, "join(") || contains(target, "format(") || has_format_string(target) ||
                        contains(target, "${") || contains_any(target, home_path_words) ||
                        contains_any(target, hidden_text_words) ||
                        (!target.empty() && target.front() != '\'' && target.front() != '"');
        }
    if (reads_built && (names_folder || contains_any(lower, home_path_words) || contains_any(lower, hidden_text_words)))
      ask_owner(c, "it runs code that reads below the home folder by a path the guard can't read");
  }
  return std::nullopt;
}

}  // namespace tamlix::guards
