/*
 * Turns one step of an agent's work, given as a kind, a tool name and a detail text, into an icon
 * name and a short phrase a reader without technical knowledge can follow. plain_step picks the
 * route: notes, the table of built-in tools, MCP servers, and last the tool's own name made
 * readable. Shell tools go on to plain_step_words, which finds the first telling command in the
 * line and looks it up by name. The routes end in make_plain_step, which limits the length of the
 * phrase. No state is kept between calls; the tables are constant, and a step that matches none of
 * them still gets a general phrase.
 */
#include "runs/plain_step.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "core/agent_tools.hpp"
#include "core/text.hpp"
#include "guards/outward_names.hpp"

namespace tamlix::runs {
namespace {

using namespace std::string_view_literals;

// Compared by hand rather than through the ctype calls, since a byte of a UTF-8 character can be a
// negative char, which those calls do not accept.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `chars` is a set, not a string to match: each end loses characters for as long as they are in
// it. The result is a view into `text` and lives no longer than what that points to.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

using core::ascii_lower;

// Views only, so it suits the constant tables below, whose entries are string literals.
struct Words {
  std::string_view icon;
  std::string_view words;
};

// A known name decides the phrase alone, and the detail is then ignored. With another name the
// detail itself is shown, shortened, unless it is blank.
PlainStep note_step(std::string_view name, std::string_view detail) {
  static constexpr std::array<std::pair<std::string_view, Words>, 6> notes = {{
      {"queued", {"queue", "Added to the queue"}},
      {"crossed", {"note", "Switched to another brain"}},
      {"reattached", {"note", "Picked back up"}},
      {"queue-failed", {"note", "Couldn't add it to the queue"}},
      {"shared-agent", {"team", "Asking a shared agent"}},
      {"resume-failed", {"note", "Starting fresh"}},
  }};
  for (const auto& [note, w] : notes)
    if (note == name) return make_plain_step(w.icon, w.words);
  if (core::trim_text(detail).empty()) return make_plain_step("note", "Working on it");
  return make_plain_step("note", detail);
}

// `tool` is the part after the server's name, such as "click". It is empty when the MCP name had
// no tool part, which ends in the general phrase at the bottom.
PlainStep browser_step(std::string_view tool) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> tools = {{
      {"go", "Opening a page"},
      {"new_tab", "Opening a page"},
      {"open_page", "Opening a page"},
      {"read_tab", "Reading the page"},
      {"read_page", "Reading the page"},
      {"look", "Looking at the page"},
      {"screenshot", "Looking at the page"},
      {"click", "Clicking on the page"},
      {"fill", "Typing on the page"},
      {"type_text", "Typing on the page"},
      {"scroll", "Scrolling the page"},
      {"press_key", "Pressing a key"},
      {"list_tabs", "Looking at your tabs"},
      {"switch_tab", "Switching tabs"},
      {"close_tab", "Closing a tab"},
      {"check_app", "Checking an app"},
      {"open_app", "Using one of your apps"},
      {"installed_app", "Using one of your apps"},
      {"send_text", "Writing a text"},
      {"attach_file", "Attaching a file"},
      {"read_transcript", "Reading your chat"},
  }};
  for (const auto& [name, words] : tools)
    if (name == tool) return make_plain_step("browser", words);
  return make_plain_step("browser", "Working in the browser");
}

// Removes `suffix` from the end as often as it repeats there.
void strip_suffix_repeatedly(std::string_view& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
}

// `rest` is the tool name without its leading "mcp__". For "github__create_issue" the server is
// "github" and the tool "create_issue"; the tool matters only to the browser server, the others
// are described by server alone.
PlainStep mcp_step(std::string_view rest) {
  std::string_view server = rest;
  std::string_view tool;
  // The first "__" splits the name, so any later one stays in the tool part. Without one, the
  // whole text is the server.
  if (auto at = rest.find("__"); at != std::string_view::npos) {
    server = rest.substr(0, at);
    tool = rest.substr(at + 2);
  }
  if (server == "tessmoor") return make_plain_step("key", "Using your password manager");
  if (server == "tamlix_gate") return make_plain_step("check", "Checking it's allowed");
  if (server == "tamlix_browser") return browser_step(tool);
  // Asked with the server's name as it came, before the prefix and suffixes are cut off below.
  const std::string family = guards::connector_tool_prefix(server);
  if (core::one_of(family, {"gmail", "calendar", "drive"}))
    return make_plain_step("app", fmt::format("Using {}", guards::google_scope_name(family)));
  // What remains after the cuts is the name to show: "unityMCP" becomes "unity" and is shown as
  // "Unity". The count in remove_prefix is the length of the prefix tested beside it, so the two
  // must change together.
  std::string_view cleaned = server;
  while (cleaned.starts_with("viviro_ai_")) cleaned.remove_prefix(10);
  strip_suffix_repeatedly(cleaned, "MCP");
  strip_suffix_repeatedly(cleaned, "_mcp");
  strip_suffix_repeatedly(cleaned, "-mcp");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> known = {{
      {"unity", "Unity"}, {"unreal", "Unreal"}, {"github", "GitHub"}, {"blender", "Blender"}, {"gmail", "Gmail"}}};
  // Lower case is for the lookup only; a name not in the table is shown from `cleaned`, with the
  // capitals it came with.
  const std::string lower = ascii_lower(cleaned);
  for (const auto& [key, shown] : known)
    if (key == lower) return make_plain_step("app", fmt::format("Using {}", shown));
  // "my-notes_mcp" gives "Using My Notes". If the cuts left nothing, tool_words supplies "a tool",
  // so the phrase is never left hanging.
  return make_plain_step("app", fmt::format("Using {}", tool_words(cleaned)));
}

// A file tool's words: the template with the file, or the fallback without one.
PlainStep file_step(std::string_view icon, std::string_view with_file, std::string_view without, std::string_view detail) {
  // Only the file's name is shown, not its folders: "src/app/main.cpp" read gives "Reading
  // main.cpp".
  const std::string file = last_path_part(detail);
  if (file.empty()) return make_plain_step(icon, without);
  // The template comes in as an argument, so fmt cannot check it while compiling; each one passed
  // must hold a single {} for the file.
  return make_plain_step(icon, fmt::format(fmt::runtime(with_file), file));
}

// An empty result means the name is not a built-in tool, and tells plain_step to try its next
// route. Names are matched exactly, capitals included.
std::optional<PlainStep> table_tool_step(std::string_view name, std::string_view detail) {
  // For the shell tools the detail is the command line, so the phrase comes from what the command
  // does, not from the tool.
  if (core::one_of(name, {"Bash", "PowerShell"})) return plain_step_words(detail);
  if (core::one_of(name, {"Read", "NotebookRead"})) return file_step("read", "Reading {}", "Reading a file", detail);
  if (core::edits_file(name))
    return file_step("write", "Editing {}", "Writing a file", detail);
  if (name == "Write") return file_step("write", "Writing {}", "Writing a file", detail);
  // A slash in the detail makes it read as a path rather than a description, so the general phrase
  // is used instead.
  if (core::one_of(name, {"Task", "Agent"})) {
    const std::string_view what = core::trim_text(detail);
    if (!what.empty() && what.find('/') == std::string_view::npos)
      return make_plain_step("team", fmt::format("Helper: {}", what));
    return make_plain_step("team", "Handing part to a helper");
  }
  static constexpr std::array<std::pair<std::string_view, Words>, 18> simple = {{
      {"LS", {"folder", "Looking in a folder"}},
      {"Glob", {"folder", "Finding files"}},
      {"Grep", {"search", "Searching through files"}},
      {"Skill", {"app", "Using a skill"}},
      {"ToolSearch", {"app", "Getting her tools ready"}},
      {"ImageGen", {"app", "Making a picture"}},
      {"Monitor", {"check", "Checking on a background job"}},
      {"BashOutput", {"check", "Checking on a background job"}},
      {"TaskOutput", {"check", "Checking on a background job"}},
      {"KillBash", {"check", "Stopping a background job"}},
      {"KillShell", {"check", "Stopping a background job"}},
      {"TaskStop", {"check", "Stopping a background job"}},
      {"WebFetch", {"web", "Reading a web page"}},
      {"WebSearch", {"web", "Searching the web"}},
      {"TodoWrite", {"plan", "Making a plan"}},
      {"TaskCreate", {"plan", "Making a plan"}},
      {"TaskUpdate", {"plan", "Making a plan"}},
      {"ExitPlanMode", {"plan", "Making a plan"}},
  }};
  for (const auto& [tool, w] : simple)
    if (tool == name) return make_plain_step(w.icon, w.words);
  return std::nullopt;
}

// ---- Shell command lines ----

// Takes off up to three shell wrappers ("bash -lc '...'", "cmd /c ...").
std::string unwrap_shells(std::string line) {
  // Each round takes off one wrapper, so "bash -lc 'git status'" becomes "git status". The limit
  // bounds the work on deeply nested lines; whatever wrapper is left after it is treated as the
  // command.
  for (int unwrapped = 0; unwrapped < 3; ++unwrapped) {
    std::string_view view = line;
    const auto gap = std::find_if(view.begin(), view.end(), is_space);
    // A line of one word, such as a bare "bash", has nothing inside to take out.
    if (gap == view.end()) break;
    const std::string_view first = view.substr(0, static_cast<std::size_t>(gap - view.begin()));
    // The path is dropped first, so "/bin/zsh" counts as "zsh".
    const std::string shell = last_path_part(first);
    if (!core::one_of(shell, {"sh", "zsh", "bash", "cmd", "cmd.exe"})) break;
    std::string_view rest = view.substr(first.size());
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    const auto flag_end = std::find_if(rest.begin(), rest.end(), is_space);
    const std::string_view flag = rest.substr(0, static_cast<std::size_t>(flag_end - rest.begin()));
    // The letter c may stand among others in the flag, as in "-lc". In "bash build.sh" the next
    // word is no flag, and the line stays as it is.
    const bool run_flag = (flag.starts_with('-') && flag.find('c') != std::string_view::npos) || flag == "/c";
    if (!run_flag || flag_end == rest.end()) break;
    std::string_view body = core::trim_text(rest.substr(flag.size()));
    body = trim_chars(body, "'\"");
    // `body` points into `line`, so the text is copied into a new string before `line` is
    // replaced.
    line = std::string(body);
  }
  return line;
}

// "CI=1" is a setting, but "--depth=1" is an option and "=x" has no name before the sign.
bool is_env_setting(std::string_view word) {
  return word.find('=') != std::string_view::npos && !word.starts_with('-') && !word.starts_with('=');
}

// Accepts digits, dots and the letter s, as in "30" or "1.5s". The cast is needed because
// std::isdigit takes no negative values.
bool is_duration(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 's';
  });
}

// The piece's words without the prefixes that only wrap the real command.
std::vector<std::string_view> without_prefixes(std::vector<std::string_view> words) {
  // Prefixes can follow one another in any order: "CI=1 sudo timeout 30s npm test" comes out as
  // "npm test". The result is empty when the piece was prefixes alone, and the caller then moves
  // on to the next piece.
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (is_env_setting(word) ||
        core::one_of(word, {"(", "{", "do", "env", "time", "sudo", "nice", "exec", "then", "nohup", "command"})) {
      ++i;
    } else if (word == "timeout" || word == "taskpolicy") {
      // These two take options and a duration of their own, which must go as well, or "30s" would
      // be taken for the command.
      ++i;
      while (i < words.size() && (words[i].starts_with('-') || is_duration(words[i]))) ++i;
    } else {
      break;
    }
  }
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(i));
  return words;
}

// `script` is the file name without its folder, and `sub` the word after it, empty if there was
// none.
PlainStep kit_script_step(std::string_view script, std::string_view sub) {
  if (script == "queue.sh")
    return make_plain_step("queue", sub.empty() || sub == "show" ? "Checking the queue" : "Updating the queue");
  if (core::one_of(script, {"pause.sh", "status.sh", "model-tier.sh"})) return make_plain_step("check", "Checking HQ's status");
  // "dispatch-running.sh" has to be matched here, ahead of the test for names starting with
  // "dispatch", which would report it as sending work.
  if (core::one_of(script, {"runs.sh", "running.sh", "dispatch-running.sh"}))
    return make_plain_step("team", "Checking on the team");
  if (script == "project.sh") {
    // Quotes around the project's name are dropped before it is shown. A word starting with a dash
    // is an option, not a name, and gets the general phrase.
    const std::string_view name = trim_chars(sub, "'\"");
    if (!name.empty() && !name.starts_with('-')) return make_plain_step("team", fmt::format("Sending work to {}", name));
    return make_plain_step("team", "Sending work to the team");
  }
  if (script.starts_with("dispatch")) return make_plain_step("team", "Sending work to the team");
  if (core::one_of(script, {"asks.sh", "note.sh"})) return make_plain_step("note", "Updating Decisions");
  if (core::one_of(script, {"todo.sh", "todo-link.sh"})) return make_plain_step("note", "Updating Action Items");
  if (script == "desk.sh") return make_plain_step("read", "Looking at the org");
  if (script == "memory.sh") return make_plain_step("read", "Checking her memory");
  return make_plain_step("script", "Running one of HQ's scripts");
}

// Expects a bare command name, with folders and quotes already removed. `sub` is the next word on
// the line and refines the phrase for git, the build tools and the package managers; an empty
// result leaves the general phrase to the caller.
std::optional<PlainStep> command_table_step(std::string_view word, std::string_view sub) {
  auto step = [](std::string_view icon, std::string_view words) { return make_plain_step(icon, words); };
  if (core::one_of(word, {"cat", "sed", "awk", "head", "tail", "less", "type", "jq", "plutil", "pdftotext", "Get-Content"}))
    return step("read", "Reading files");
  if (word == "sqlite3") return step("read", "Checking a database");
  if (core::one_of(word, {"ls", "fd", "du", "wc", "find", "tree", "stat", "realpath"}))
    return step("folder", "Looking through folders");
  if (core::one_of(word, {"rg", "ag", "grep", "egrep", "fgrep"})) return step("search", "Searching through files");
  if (core::one_of(word, {"cp", "mv", "rm", "ln", "zip", "tar", "mkdir", "trash", "touch", "rsync", "unzip", "ditto"}))
    return step("folder", "Tidying files");
  if (core::one_of(word, {"dig", "curl", "wget", "ping", "nslookup", "Invoke-WebRequest"}))
    return step("web", "Checking the web");
  if (word == "git") {
    if (core::one_of(sub, {"push", "pull", "fetch", "clone"})) return step("git", "Syncing the code");
    if (sub == "commit") return step("git", "Saving the code");
    return step("git", "Checking the code history");
  }
  if (word == "gh") return step("git", "Checking GitHub");
  if (core::one_of(word, {"ps", "top", "lsof", "pgrep", "pmset", "uptime", "tasklist", "launchctl", "Get-Process"}))
    return step("check", "Checking what's running");
  if (core::one_of(word, {"kill", "pkill", "killall", "Stop-Process"})) return step("check", "Stopping a process");
  if (core::one_of(word, {"df", "diskutil"})) return step("check", "Checking disk space");
  if (core::one_of(word, {"cal", "date"})) return step("check", "Checking the time");
  // "cargo test" gives "Running tests", while "cargo build", or "make" with nothing after it,
  // gives "Building".
  if (core::one_of(word, {"make", "tsc", "cargo", "swift", "gradle", "gradlew", "xcodebuild"}))
    return step("build", core::one_of(sub, {"test", "check"}) ? "Running tests" : "Building");
  if (word == "vite") return step("build", "Building");
  if (core::one_of(word, {"npm", "bun", "pnpm", "yarn"})) {
    if (core::one_of(sub, {"i", "ci", "add", "install"})) return step("build", "Installing packages");
    if (core::one_of(sub, {"t", "test"})) return step("build", "Running tests");
    // Covers the remaining subcommands: "npm run build" has "run" as its second word and ends
    // here.
    return step("build", "Running a project task");
  }
  if (word == "npx") return step("build", "Running a project task");
  if (core::one_of(word,
             {"uv", "node", "deno", "ruby", "perl", "pwsh", "python", "python3", "osascript", "powershell"}))
    return step("script", "Running a script");
  if (core::one_of(word, {"open", "start"})) return step("app", "Opening something");
  if (core::one_of(word, {"sips", "magick", "ffmpeg", "convert", "ffprobe"})) return step("app", "Working on a picture");
  if (core::one_of(word, {"wait", "sleep"})) return step("wait", "Waiting a moment");
  if (core::one_of(word, {"agy", "codex", "viviro", "gemini"})) return step("team", "Asking another brain");
  if (word == "tamlix") return step("app", "Using Tamlix");
  if (word == "security") return step("key", "Checking the keychain");
  if (word == "tessmoor") return step("key", "Using your password manager");
  return std::nullopt;
}

}  // namespace

// The words are trimmed, shortened and copied, so callers may pass a temporary string. The callers
// here pass literals for the icon.
PlainStep make_plain_step(std::string_view icon, std::string_view words) {
  return PlainStep{shorten_words(words), icon};
}

// The order matters: a note is settled first, so its name is never looked up as a tool, and the
// built-in table is tried before the MCP prefix. `kind` has no effect beyond telling notes apart.
PlainStep plain_step(std::string_view kind, std::string_view name, std::string_view detail) {
  if (kind == "note") return note_step(name, detail);
  if (auto step = table_tool_step(name, detail)) return std::move(*step);
  // The 5 is the length of "mcp__".
  if (name.starts_with("mcp__")) return mcp_step(name.substr(5));
  return make_plain_step("app", fmt::format("Using {}", tool_words(name)));
}

// Looks at the line's pieces from left to right and describes the first that does real work. "cd
// app && npm test | tail" skips the "cd" piece and gives "Running tests"; the "tail" after it is
// never looked at.
PlainStep plain_step_words(std::string_view command_line) {
  // The words collected below are views into this string, so it must stay alive and unchanged
  // until the phrase is made.
  const std::string line = unwrap_shells(std::string(core::trim_text(command_line)));
  std::vector<std::string_view> command;
  std::size_t start = 0;
  const std::string_view view = line;
  // At the last piece `end` is the line's length, so `start` becomes one more than that and the
  // loop stops; an empty line takes one round and finds nothing.
  while (start <= view.size() && command.empty()) {
    std::size_t end = view.find_first_of("&;|\n", start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view piece = core::trim_text(view.substr(start, end - start));
    start = end + 1;
    // The two characters of "&&" or "||" have an empty piece between them.
    if (piece.empty()) continue;
    auto words = without_prefixes(core::ascii_words(piece));
    if (words.empty()) continue;
    // Shell grammar and set-up words say little about the work. In "for f in *; do cat $f; done"
    // the "for" piece is passed over, "do" is taken off as a prefix, and "cat" decides the phrase.
    if (core::one_of(words.front(), {".", "cd", "if", "fi", "set", "for", "done", "echo", "true", "while", "export",
                               "source", "printf"}))
      continue;
    command = std::move(words);
  }
  // Reached when every piece was skipped, as for "cd app" alone.
  if (command.empty()) return make_plain_step("terminal", "Running a command");
  // Quotes and the opening of a substitution go before the path is cut, so that "$(/usr/bin/git"
  // is looked up as "git".
  const std::string word = last_path_part(trim_chars(command.front(), "'\"($"));
  const std::string_view sub = command.size() > 1 ? command[1] : std::string_view{};
  // Scripts are told by their ending and never reach the command table, so an unknown one gets the
  // general script phrase.
  if (word.size() >= 3 && word.ends_with(".sh")) return kit_script_step(word, sub);
  if (auto step = command_table_step(word, sub)) return std::move(*step);
  return make_plain_step("terminal", "Running a command");
}

// Counts characters, not bytes, so a cut never falls inside a UTF-8 character. The result has at
// most 48 characters, counting the ellipsis.
std::string shorten_words(std::string_view text) {
  const std::string_view trimmed = core::trim_text(text);
  std::size_t i = 0;
  std::size_t chars = 0;
  std::size_t cut = 0;  // byte offset after 47 characters
  while (i < trimmed.size()) {
    core::next_utf8_char(trimmed, i);
    ++chars;
    if (chars == 47) cut = i;
    // A text of 48 characters is kept whole. The 49th proves it too long, and the first 47 are
    // returned with the ellipsis, without walking the rest.
    if (chars > 48) return std::string(trimmed.substr(0, cut)) + "\u2026";
  }
  return std::string(trimmed);
}

// Takes one word off the front of `rest`, which moves past it, so repeated calls walk the text; no
// value means only spaces were left.
std::optional<std::string> next_capitalised_word(std::string_view& rest) {
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  std::size_t i = 0;
  core::next_utf8_char(word, i);
  std::string out;
  // g_utf8_strup needs valid UTF-8, so a broken first character is copied unchanged.
  if (g_utf8_validate(word.data(), static_cast<gssize>(i), nullptr)) {
    // The capital is a new string, which can differ in length from the original and has to be
    // freed with g_free.
    gchar* upper = g_utf8_strup(word.data(), static_cast<gssize>(i));
    out += upper;
    g_free(upper);
  } else {
    out += word.substr(0, i);
  }
  // Only the first character changes, so capitals further on in the word survive.
  out += word.substr(i);
  return out;
}

// "create_issue" becomes "Create Issue". Several separators in a row leave a single space, because
// the words are joined afresh.
std::string tool_words(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string_view rest = spaced;
  std::string out;
  while (auto word = next_capitalised_word(rest)) {
    if (!out.empty()) out += ' ';
    out += *word;
  }
  return out.empty() ? "a tool" : out;
}

// Both kinds of slash count, whatever the platform. Those at the end go first, so "src/app/" gives
// "app" rather than nothing; "/" alone gives an empty string, which file_step answers with its
// phrase for no file.
std::string last_path_part(std::string_view text) {
  std::string_view t = core::trim_text(text);
  while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
  const auto at = t.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? t : t.substr(at + 1));
}

}  // namespace tamlix::runs
