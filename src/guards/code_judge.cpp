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
    "fileutils.", "dir.rmdir",    "file.delete", "copy(",       "move("};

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
    "printf |"};

// Calls that make links.
constexpr std::string_view link_calls[] = {"symlink(", "symlinksync(", "os.link(", "link(",
                                                        "symlink_to(", "hardlink_to(", "new-item -itemtype symbolic",
                                                        "mklink"};

// The ways to start a program, here and elsewhere.
constexpr std::string_view launch_words[] = {
    "'open'",        "\"open\"",  "open -",         "open ~",     "open /", "nsworkspace", "xdg-open", "start-process",
    "launchapplication", "gtk-launch", "gio open", "gapplication", "gdbus", "dbus-send", "busctl", "systemctl --user"};

// Signs that code means the owner's program rather than some other one.
constexpr std::string_view app_signs[] = {"dovrin://", "tamlix://", "tamlix.app", "tam lix.app",
                                                       "tamlix.desktop"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&parts)[N]) {
  return std::any_of(std::begin(parts), std::end(parts), [&](std::string_view p) { return contains(text, p); });
}

bool mentions_variable(std::string_view text, const std::vector<std::string>& names) {
  std::vector<std::string_view> words(names.begin(), names.end());
  return contains_whole_word(text, words);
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
                       const std::vector<std::string>& folder_vars, bool* any_write) {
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

  if (c.secrets && (mentions_protected(code, *c.secrets) || mentions_relocated_path(code, *c.secrets)))
    return std::string(secret_message);

  bool writes = false;
  bool names_folder = contains_any(lower, data_root_words) && names_data_folder(c, shell, lower);
  for (const fs::path& f : c.more_data_folders)
    if (!f.empty() && contains(lower, core::lower_text(f.string()))) names_folder = true;
  if (names_folder) {
    const std::vector<std::string> folder_vars = folder_variables(c, shell, lines);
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
        if (text.empty() || rest.find('+') != std::string_view::npos || rest.find('%') != std::string_view::npos ||
            rest.find("format(") != std::string_view::npos || rest.find("${") != std::string_view::npos ||
            rest.find("f\"") != std::string_view::npos || rest.find("f'") != std::string_view::npos ||
            rest.find(" + ") != std::string_view::npos)
          runs_unseen = true;
        if (!text.empty() && std::find(handed.begin(), handed.end(), text) == handed.end())
          handed.push_back(std::move(text));
      }
    for (const std::string& text : handed) {
      ShellState copy = shell;
      if (auto v = judge_command_line(c, text, copy, depth + 1)) return v;
    }
  }

  bool signals = false;
  for (std::string_view line : lines) {
    if (!contains_any(line, pid_signal_calls)) continue;
    signals = true;
    if (auto v = unnamed_signal_refusal(c)) return v;
  }
  const bool links = contains_any(lower, link_calls);
  if (links) c.links_unknown = true;
  if (!writes) {
    for (std::string_view line : lines) {
      bool opened = false;
      (void)opens_for_writing(c, shell, line, {}, &opened);
      if (opened || contains_any(line, write_calls)) writes = true;
    }
  }
  if (writes) c.wrote_anywhere = true;

  const bool names_program = contains_whole_word(lower, {"tamlix"}) || contains(lower, "tam lix");
  if ((names_folder && (writes || links || runs_unseen)) || (names_program && (runs_unseen || signals)))
    ask_owner(c, "it runs code that names Tamlix and can write, run programs or signal");
  return std::nullopt;
}

}  // namespace tamlix::guards
