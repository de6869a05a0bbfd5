// Code of any language an agent runs (inline, from a here-document, a script
// file), judged line by line without parsing it: writes into the data folder,
// signals near the program's name, launches and AppleScript.
#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "guards/command_words.hpp"
#include "guards/live_guard.hpp"
#include "guards/live_judge.hpp"

namespace tamlix::guards {
namespace {

constexpr std::array<std::string_view, 5> data_root_words = {"application support", "appdata", "/com.tamlix.app",
                                                             "\\com.tamlix.app", ".config"};

constexpr std::array<std::string_view, 5> declaration_words = {"const ", "let ", "var ", "my ", "local "};

constexpr std::string_view assignment_blockers = "=!<>+-*/%:";

constexpr std::array<std::string_view, 35> write_calls = {
    "write_text", "write_bytes",  "writefile",   "appendfile",  "os.replace",  "os.rename",   "os.remove",
    "os.unlink",  "os.rmdir",     "os.makedirs", "os.mkdir",    "shutil.",     ".unlink(",    ".touch(",
    ".mkdir(",    "rmsync",       "renamesync",  "mkdirsync",   "copyfile",    "fs.rm",       "fs.cp",
    "file.write", "fileutils",    "file.delete", "set-content", "out-file",    "add-content", "remove-item",
    "copy-item",  "move-item",    "new-item",    "sysopen",     "rename(",     "unlink(",     "createwritestream"};

constexpr std::array<std::string_view, 20> signal_calls = {
    "os.kill(",   "killpg(",     ".kill(",       "send_signal(", ".terminate(", "stop-process -", "'kill'",
    "\"kill\"",   "'pkill'",     "\"pkill\"",    "'killall'",    "\"killall\"", "'kill ",         "\"kill ",
    "'pkill ",    "\"pkill ",    "'killall ",    "\"killall ",   "'taskkill",   "\"taskkill"};

// The ways to start a program, here and elsewhere.
constexpr std::array<std::string_view, 16> launch_words = {
    "'open'",        "\"open\"",  "open -",         "open ~",     "open /", "nsworkspace", "xdg-open", "start-process",
    "launchapplication", "gtk-launch", "gio open", "gapplication", "gdbus", "dbus-send", "busctl", "systemctl --user"};

// Signs that code means the owner's program rather than some other one.
constexpr std::array<std::string_view, 5> app_signs = {"dovrin://", "tamlix://", "tamlix.app", "tam lix.app",
                                                       "tamlix.desktop"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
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
std::vector<std::string> folder_variables(JudgeContext& c, const std::vector<std::string_view>& lines,
                                          const Variables& vars) {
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
      bindings.push_back({std::move(a->first), a->second, c.checks.names_data_folder(c, a->second, vars)});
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
  if (mode.empty() || mode.size() > 3) return false;
  if (!std::all_of(mode.begin(), mode.end(), [](char ch) { return contains("rwabx+t", std::string_view(&ch, 1)); }))
    return false;
  return mode.find_first_of("wax+") != std::string_view::npos;
}

// open(path, mode) with a writing mode on a path in the folder.
bool opens_for_writing(JudgeContext& c, std::string_view line, const std::vector<std::string>& folder_vars,
                       const Variables& vars) {
  for (auto at = line.find("open("); at != std::string_view::npos; at = line.find("open(", at + 1)) {
    const std::size_t start = at + 5;
    const std::string_view first = line.substr(start, line.find_first_of(",)", start) - start);
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) continue;
    std::string_view mode = line.substr(comma + 1);
    mode = core::trim_text(mode.substr(0, std::min(mode.find(')'), mode.size())));
    if (mode.starts_with("mode=")) mode.remove_prefix(5);
    while (!mode.empty() && (mode.front() == '\'' || mode.front() == '"')) mode.remove_prefix(1);
    while (!mode.empty() && (mode.back() == '\'' || mode.back() == '"')) mode.remove_suffix(1);
    if (!writing_mode(mode)) continue;
    if (c.checks.names_data_folder(c, first, vars) || mentions_variable(first, folder_vars)) return true;
  }
  return false;
}

}  // namespace

Refusal judge_code_text(JudgeContext& c, std::string_view code, const Variables& vars) {
  const std::string lower = core::lower_text(code);
  const std::vector<std::string_view> lines = core::split_lines(lower);

  if (contains_any(lower, data_root_words) && c.checks.names_data_folder(c, lower, vars)) {
    const std::vector<std::string> folder_vars = folder_variables(c, lines, vars);
    for (std::string_view line : lines) {
      if (opens_for_writing(c, line, folder_vars, vars)) return std::string(folder_refusal);
      if (contains_any(line, write_calls) &&
          (c.checks.names_data_folder(c, line, vars) || mentions_variable(line, folder_vars)))
        return std::string(folder_refusal);
    }
  }

  for (std::string_view line : lines)
    if ((contains(line, "tamlix") || contains(line, "tam lix")) && contains_any(line, signal_calls))
      return std::string(unnamed_signal_refusal_text);

  const bool names_app = contains_any(lower, app_signs) || c.checks.names_data_folder(c, code, vars);
  if (names_app && contains_any(lower, launch_words) && !contains(lower, "tamlix_instance"))
    return drive_refusal("open");

  if (c.checks.applescript_drive_verbs(code)) return drive_refusal("quit or drive");
  return std::nullopt;
}

}  // namespace tamlix::guards
