/*
 * Decides whether a shell command an agent wants to run would reach the owner's desktop, and words
 * the refusal. focus_guard_hook parses the hook's input, focus_verdict_with takes out the command,
 * judge_command_text splits it, and judge_simple_command applies rules by program name, handing
 * scripts and program files to the content checks. The first reason found ends the search, and
 * nullopt lets the command pass. Nested shells and scripts come back through judge_command_text
 * with a growing depth. The hook judges strictly first and falls back to the milder verdict only
 * during the owner's live turn.
 */
#include "shell/focus_guard.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/json.hpp"
#include "guards/app_identity.hpp"
#include "guards/backstage.hpp"
#include "guards/command_words.hpp"
#include "guards/shell_split.hpp"
#include "shell/focus_content.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Compares whole arguments, so "--headless=new" is not found by "--headless"; rules that accept
// such forms test the prefix themselves.
bool has_arg(const std::vector<std::string>& args, std::initializer_list<std::string_view> list) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return core::one_of(a, list); });
}

// Covers versioned names such as python3 and python3.12.
bool is_python_name(std::string_view name) { return name.size() >= 6 && name.starts_with("python"); }

bool has_string(const Json& obj, const char* key) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string();
}

std::string program_name_of(std::string_view word) { return core::ascii_lower(guards::last_component(word)); }

// Processes whose end takes the owner's desktop with it.
bool is_desktop_process(std::string_view target) {
  return core::one_of(target, {"Dock", "Finder", "loginwindow", "WindowServer", "ControlCenter", "SystemUIServer",
                         "NotificationCenter", "gnome-shell", "plasmashell", "kwin_x11", "kwin_wayland", "mutter",
                         "xfwm4", "xfce4-panel", "nautilus", "Xorg", "Xwayland"});
}

// Finds what a shell would run, in the order script file, -c text, heredoc, and judges it one
// level deeper. The staged flag travels along, so a script run on the stage keeps the stage's
// milder rules.
std::optional<std::string> shell_rule(const FocusCheck& check, const std::string& name, const FocusCommand& cmd,
                                      int depth, bool staged) {
  const std::vector<std::string> args(cmd.words.begin() + 1, cmd.words.end());
  // For these two a c inside an option does not announce a command string, so only an exact -c
  // does.
  const bool sources = name == "." || name == "source";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool command_flag = a == "-c";
    if (!command_flag && (a.empty() || a.front() != '-')) {
      // Tool kit scripts pass unread; so does a script that cannot be read, two lines below.
      if (is_tool_kit_path(core::ascii_lower(a))) return std::nullopt;
      auto text = check.host.read_small_file(resolve_in_cwd(check.cwd, a));
      if (!text) return std::nullopt;
      return judge_command_text(check, *text, depth + 1, staged);
    }
    // Keeps the c of --norc from being taken for -c by the next test.
    if (a.starts_with("--")) continue;
    // Short options can be joined: in bash -lc "open a.png" the -lc counts as -c, and args[1] is
    // judged as a command.
    if (!command_flag && a.find('c') != std::string::npos && !sources) command_flag = true;
    if (command_flag) {
      if (i + 1 >= args.size()) return std::nullopt;
      return judge_command_text(check, args[i + 1], depth + 1, staged);
    }
  }
  // Reached only when the arguments held neither a script nor a command string, so the shell reads
  // its input.
  if (cmd.heredoc) return judge_command_text(check, *cmd.heredoc, depth + 1, staged);
  return std::nullopt;
}

std::optional<std::string> screencapture_rule(const std::vector<std::string>& args) {
  bool quiet = false;
  for (const std::string& a : args) {
    if (!a.starts_with('-')) continue;
    // These options can have their value attached, as in -R0,0,100,100, and its characters must
    // not be read as option letters.
    if (a.starts_with("-R") || a.starts_with("-l")) continue;
    // Tested before x, so -xi is refused although it holds an x, while -x shot.png passes.
    if (a.find_first_of("BJPUWisw") != std::string::npos)
      return std::string("`screencapture` without -x makes his screen flash and sound, and -i/-w/-s wait on his pointer.");
    if (a.find('x') != std::string::npos) quiet = true;
  }
  if (!quiet)
    return std::string("`screencapture` without -x makes his screen flash and sound, and -i/-w/-s wait on his pointer.");
  return std::nullopt;
}

// The data folder whose runs tell the owner's live turn: a test copy's own
// folder beside the owner's, else the owner's.
fs::path live_data_folder(const fs::path& home) {
  const fs::path owner = guards::app_data_dir_path(home);
  const char* instance = std::getenv("TAMLIX_INSTANCE");
  if (instance) {
    // When the name yields no id, the owner's folder is used.
    if (auto id = core::bundle_id_for(instance)) return owner.parent_path() / *id;
  }
  return owner;
}

// Only a run still going can match. A session_id in its meta settles the answer; the stream is
// searched only when meta has none.
bool run_matches_session(const fs::path& run, const std::string& session) {
  auto meta = live_run_meta(run);
  if (!meta) return false;
  if (has_string(*meta, "session_id")) return core::json::text_of(*meta, "session_id") == session;
  // Just the first 256 KiB are read, which keeps a long stream from slowing the hook; an id that
  // first appears later is not found.
  auto head = core::read_file_head(run / "stream.jsonl", 256 * 1024);
  return head && head->find(session) != std::string::npos;
}

// True when the call belongs to a turn still running, shown either by a run folder with the same
// session id or by the run named in the environment, which counts only for codex.
bool in_live_turn(const Json& input, const fs::path& home) {
  std::optional<fs::path> guard_run;
  // Ignored when VIVIROCODE is set, so such a call has to be matched by its session id.
  if (auto run = guards::env_nonempty("TAMLIX_GUARD_RUN"); run && !std::getenv("VIVIROCODE")) guard_run = *run;

  const std::string& session = core::json::text_of(input, "session_id");
  if (!session.empty()) {
    std::error_code ec;
    std::vector<fs::path> runs;
    // With the error_code forms, a missing or unreadable runs folder ends the loop instead of
    // throwing.
    for (fs::directory_iterator it(live_data_folder(home) / "runs", ec), end; !ec && it != end; it.increment(ec))
      runs.push_back(it->path());
    std::sort(runs.begin(), runs.end());
    int visited = 0;
    // Walks back from the last name and stops after 32 folders: of 40 runs, the first 8 in name
    // order are not opened.
    for (auto it = runs.rbegin(); it != runs.rend() && visited < 32; ++it, ++visited)
      if (run_matches_session(*it, session)) return true;
  }
  if (guard_run) {
    auto meta = live_run_meta(*guard_run);
    if (meta && core::json::text_of(*meta, "brain") == "codex") return true;
  }
  return false;
}

// The reason is set between two sentences, so reasons must be whole sentences with their own full
// stop. exe fills both quoted commands.
std::string refusal_text(const std::string& reason, const std::string& exe) {
  return fmt::format(
      "Tamlix guard: {} That reaches his desktop while he is using it (the owner, 2026-11-04). Run a GUI program off "
      "his screen, any number at once: \"{}\" --backstage -- <program> [args] (its windows are clear, its focus is "
      "virtual, the pointer and keyboard are never touched). Driving a Tamlix test copy needs nothing: "
      "TAMLIX_INSTANCE=<name> <binary> stages itself; drive it with tools/recording-workspace/rig.py. Headless flags "
      "pass as they are. To show him a file, put its real path in your report: his live turn with her opens it. Only "
      "a test that truly needs the real desktop: \"{}\" --backstage --desktop -- <command> waits until he is idle and "
      "stops when he is back (exit 75).",
      reason, exe, exe);
}

}  // namespace

// Absolute words, and any word when cwd is empty, come back unchanged. One leading ./ is removed:
// /w and ./a.sh give /w/a.sh. Nothing else is normalised, and ~ is not expanded.
fs::path resolve_in_cwd(const std::string& cwd, const std::string& word) {
  if (word.starts_with('/') || cwd.empty()) return word;
  std::string_view w = word;
  if (w.starts_with("./")) w.remove_prefix(2);
  return fs::path(cwd) / std::string(w);
}

std::optional<Json> live_run_meta(const fs::path& run_folder) {
  auto meta = core::read_json_file(run_folder / "meta.json");
  if (!meta || !meta->is_object()) return std::nullopt;
  // A run that already has a report counts as over, even while its status still says running.
  if (core::json::text_of(*meta, "status") != "running" || has_string(*meta, "report")) return std::nullopt;
  return meta;
}

// Drops launch words so that different spellings meet the same rules: npm run tauri dev becomes
// npm, tauri, dev. The runner's own name stays in the list, which is how a bare electron or tauri
// is caught.
std::optional<std::string> judge_js_runner(std::string_view name, const std::vector<std::string>& args) {
  std::vector<std::string> list{std::string(name)};
  for (const std::string& a : args)
    if (!core::one_of(a, {"--", "-y", "--yes", "run", "npx", "exec"})) list.push_back(a);
  auto has = [&](std::string_view w) { return std::find(list.begin(), list.end(), w) != list.end(); };
  if (has("tauri") && (has("dev") || (has("build") && has("--debug") && has("--open"))))
    return std::string("`tauri dev` opens the app on his screen.");
  // Asking for the version opens no window, and electron-builder packages an app rather than
  // starting it.
  if (has("electron") && !has("--version") && !has("-v") && !has("electron-builder"))
    return std::string("`electron` opens its window on his screen.");
  if (has("playwright") && (has("--headed") || has("--debug") || has("--ui") || has("open") || has("codegen")))
    return std::string("a headed Playwright opens a browser on his screen.");
  if (has("cypress") && has("open")) return std::string("`cypress open` opens its window on his screen.");
  return std::nullopt;
}

// Reads the manifest cargo would use, the one in cwd or the one after --manifest-path, and looks
// for a windowing crate. A manifest that cannot be read gives false.
bool crate_is_windowed(const FocusCheck& check, const std::vector<std::string>& args) {
  fs::path manifest = resolve_in_cwd(check.cwd, "Cargo.toml");
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--manifest-path") continue;
    if (i + 1 < args.size()) manifest = resolve_in_cwd(check.cwd, args[i + 1]);
    break;
  }
  auto text = check.host.read_small_file(manifest);
  if (!text) return false;
  // Tamlix's own crate is let through, as a test copy of it stages itself.
  if (text->find("name = \"tamlix\"") != std::string::npos) return false;
  static constexpr std::string_view crates[] = {"tauri", "winit",  "eframe", "egui",  "bevy",    "sdl2",
                                                "macroquad", "iced", "wry", "tao",   "gtk",     "fltk",
                                                "druid", "slint",  "ggez",   "piston", "cocoa", "objc2-app-kit"};
  for (std::string_view line : core::split_lines(*text)) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The name must end at a space or an equals sign: wry = "0" counts, while tauri-build = "0"
    // does not count as tauri. The table a line stands in is not looked at.
    for (std::string_view c : crates)
      if (line.starts_with(c) && line.size() > c.size() && (line[c.size()] == ' ' || line[c.size()] == '='))
        return true;
  }
  return false;
}

std::optional<std::string> judge_command_text(const FocusCheck& check, std::string_view text, int depth,
                                              bool staged) {
  // Ends scripts that start themselves. If a.sh runs sh a.sh, its text is judged at depths 1 to 4
  // and the call at 5 returns at once.
  if (depth >= 5) return std::nullopt;
  const guards::SplitCommand split = guards::split_shell_command(text);
  // Substitutions run as commands of their own, so they are judged before the commands that
  // contain them.
  for (const std::string& sub : split.substitutions)
    if (auto r = judge_command_text(check, sub, depth + 1, staged)) return r;
  for (const guards::ShellCommand& c : split.commands)
    if (auto r = judge_simple_command(check, FocusCommand{c.words, c.stdin_text}, depth, staged)) return r;
  return std::nullopt;
}

// Applies the rules in order: own-program escapes, the stage wrapper, rules for every mode, then
// window rules. The order matters, since many branches return without reaching the path rule at
// the end.
std::optional<std::string> judge_simple_command(const FocusCheck& check, const FocusCommand& command, int depth,
                                                bool staged) {
  std::vector<std::string> words = command.words;
  std::map<std::string, std::string> assigned;
  // Takes off leading NAME=value words, keeping the last value of a repeated name. Only after this
  // and strip_wrappers does words.front() name the program.
  while (!words.empty()) {
    auto a = guards::env_assignment(words.front());
    if (!a) break;
    assigned[a->first] = a->second;
    words.erase(words.begin());
  }
  guards::strip_wrappers(words, assigned);
  if (words.empty()) return std::nullopt;

  // The escapes of a test copy and of the unsticker hold only for this
  // program's own executable: any other program could ignore them.
  const bool own_program = check.host.is_own_binary && check.host.is_own_binary(words.front(), check.cwd);
  // own_program is false when the probe carries no is_own_binary function, so without one the
  // escape never applies.
  if (assigned.contains("TAMLIX_INSTANCE") && own_program) return std::nullopt;

  const std::string name = program_name_of(words.front());
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (!args.empty() && args[0] == "--unstick-dock" && own_program) return std::nullopt;

  const bool stage_wrapper = name == "backstage" || (!args.empty() && args[0] == "--backstage");
  if (stage_wrapper) {
    // When the program is named backstage, all its arguments are kept; otherwise the leading
    // --backstage is dropped.
    const std::vector<std::string> rest(args.begin() + (name == "backstage" ? 0 : 1), args.end());
    if (rest.empty()) return std::nullopt;
    auto dashes = std::find(rest.begin(), rest.end(), "--");
    // Nothing is judged when there is no command after the dashes, or when --desktop stands before
    // them and the stage command itself waits for the owner to be idle.
    if (dashes == rest.end() || std::find(rest.begin(), dashes, "--desktop") != dashes || dashes + 1 == rest.end())
      return std::nullopt;
    // For --backstage -- godot game, the words godot game are judged again with staged true, which
    // skips the window rules but not those on input, AppleScript and shells.
    return judge_simple_command(check, FocusCommand{{dashes + 1, rest.end()}, command.heredoc}, depth + 1, true);
  }

  const bool help = has_arg(args, {"-h", "-v", "-V", "--version", "--help"});

  // Rules that hold in every mode, on the stage too.
  if (core::one_of(name, {"hs", "wtype", "nircmd", "xdotool", "ydotool", "cliclick", "autohotkey"}))
    return fmt::format("`{}` drives his pointer and keyboard.", name);
  // Returns the AppleScript verdict as it is, even nullopt, so osascript at a full path is not
  // also judged as a program file.
  if (name == "osascript") return osascript_source(check, args, command.heredoc);
  // Passes the stripped words, because shell_rule takes the first one for the shell and the rest
  // for its arguments.
  if (core::one_of(name, {".", "source", "sh", "bash", "dash", "fish", "zsh", "ksh"}))
    return shell_rule(check, name, FocusCommand{words, command.heredoc}, depth, staged);
  if (check.strict && core::one_of(name, {"killall", "pkill"})) {
    if (name == "pkill") return std::nullopt;
    for (const std::string& t : args) {
      if (t.starts_with('-')) continue;
      // Desktop processes are matched by exact name; other targets count only if the probe knows
      // them as installed apps.
      if (is_desktop_process(t) || check.host.app_installed(t))
        return std::string("`killall` of one of his apps closes it on him.");
    }
    return std::nullopt;
  }
  if (check.strict && core::one_of(name, {"open", "xdg-open", "explorer", "invoke-item", "start-process"})) {
    if (help) return std::nullopt;
    if (!args.empty()) return std::string("`open` raises what it opens, whatever -g says, and the app can raise itself.");
  }
  // The mild mode lets screen captures pass whatever their options.
  if (name == "screencapture") return check.strict ? screencapture_rule(args) : std::nullopt;

  // On the stage, or when only help or a version is asked for, windows do not matter. Interpreter
  // code is still read for posted input, with the window checks off.
  if (staged || help) {
    if (core::one_of(name, {"node", "ruby", "perl", "swift"}) || is_python_name(name))
      return interpreter_code(check, args, command.heredoc, true);
    return std::nullopt;
  }

  // Second-stage rules; a rule that falls through leaves it to the path rule.
  if (core::one_of(name, {"godot", "godot4"})) {
    // These programs pass freely in the mild mode. In strict mode one with its headless flag falls
    // through, so /opt/godot --headless is still judged by the path rule.
    if (!check.strict) return std::nullopt;
    if (!has_arg(args, {"--headless"})) return std::string("Godot opens its window with no `--headless`.");
  } else if (name == "unity") {
    if (!check.strict) return std::nullopt;
    if (!has_arg(args, {"-batchmode"})) return std::string("Unity opens its editor with no `-batchmode`.");
  } else if (name == "blender") {
    if (!check.strict) return std::nullopt;
    if (!has_arg(args, {"-b", "--background"})) return std::string("Blender opens its window with no `-b`.");
  } else if (core::one_of(name, {"love", "love2d"})) {
    if (!check.strict) return std::nullopt;
    return std::string("LÖVE opens a window.");
  } else if (core::one_of(name, {"chrome", "msedge", "firefox", "chromium", "brave", "google-chrome", "microsoft-edge",
                           "chromium-browser", "google-chrome-stable", "firefox-esr"})) {
    // The prefix test admits --headless=new, and -headless is Firefox's spelling. This rule does
    // not ask for strict, so a headed browser is refused in both modes.
    const bool headless = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return a.starts_with("--headless") || a == "-headless";
    });
    if (!headless) return std::string("a browser with no `--headless` opens on his screen.");
  } else if (name == "cargo") {
    // The first word without a dash is taken as the subcommand, so cargo --locked run is seen as
    // run.
    auto first = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !a.starts_with('-'); });
    if (first != args.end() && (*first == "r" || *first == "run") && crate_is_windowed(check, args))
      return std::string("`cargo run` of a windowed crate opens its window on his screen.");
    if (args.size() >= 2 && args[0] == "tauri" && args[1] == "dev")
      return std::string("`tauri dev` opens the app on his screen.");
    return std::nullopt;
  } else if (core::one_of(name, {"tauri", "electron", "cypress", "playwright", "npm", "npx", "bun", "pnpm", "yarn", "bunx"})) {
    return judge_js_runner(name, args);
  } else if (name == "flutter") {
    const bool web = std::any_of(args.begin(), args.end(),
                                 [](const std::string& a) { return a.find("web-server") != std::string::npos; });
    if (!args.empty() && args[0] == "run" && !web) return std::string("`flutter run` opens the app on his screen.");
  } else if (name == "emulator") {
    // Listing devices, as with -list-avds, opens no window.
    const bool listing = std::any_of(args.begin(), args.end(),
                                     [](const std::string& a) { return a.size() > 4 && a.starts_with("-list"); });
    if (!has_arg(args, {"-no-window"}) && !listing)
      return std::string("the Android emulator opens a window with no `-no-window`.");
  } else if (name == "vboxmanage") {
    // VBoxManage takes the type as two words or one, so both headless and --type=headless are
    // looked for.
    if (!args.empty() && args[0] == "startvm" && !has_arg(args, {"headless", "--type=headless"}))
      return std::string("a VM started without `--type headless` opens a window.");
  } else if (name == "vmrun") {
    if (has_arg(args, {"start"}) && !has_arg(args, {"nogui"}))
      return std::string("a VM started without `nogui` opens a window.");
  } else if (core::one_of(name, {"node", "ruby", "perl", "deno", "pwsh", "powershell", "swift"}) || is_python_name(name)) {
    return interpreter_code(check, args, command.heredoc, false);
  }

  // Only a program given with a path is opened and read; a bare name has had its chance with the
  // rules above.
  if (words.front().find_first_of("/\\") != std::string::npos)
    return judge_program_path(check, words.front(), name, depth);
  return std::nullopt;
}

// Looks only at tools that run shell commands and reads command first, then CommandLine. Other
// tools, and input without either string, give nullopt.
std::optional<std::string> focus_verdict_with(const Json& input, bool strict, const guards::FocusProbe& host) {
  const std::string& tool = core::json::text_of(input, "tool_name");
  if (!core::one_of(tool, {"Bash", "shell", "PowerShell", "run_command", "exec_command"})) return std::nullopt;
  const Json empty;
  // empty is a JSON null, so a missing tool_input fails both has_string tests below instead of
  // being indexed.
  const Json& tool_input = input.is_object() && input.contains("tool_input") ? input["tool_input"] : empty;
  std::string command;
  if (has_string(tool_input, "command")) command = core::json::text_of(tool_input, "command");
  else if (has_string(tool_input, "CommandLine")) command = core::json::text_of(tool_input, "CommandLine");
  else return std::nullopt;
  FocusCheck check{core::json::text_of(input, "cwd"), host, strict};
  auto reason = judge_command_text(check, command, 0, false);
  if (!reason) return std::nullopt;
  return refusal_text(*reason, host.own_executable());
}

std::optional<std::string> focus_verdict(const Json& input, bool strict, const fs::path& home) {
  return focus_verdict_with(input, strict, guards::live_focus_probe(home));
}

// Input that is not JSON, or an environment without a home folder, gives no refusal.
std::optional<std::string> focus_guard_hook(std::string_view input_text) {
  auto input = core::json::parse_text(input_text);
  if (!input) return std::nullopt;
  auto home = guards::home_from_env();
  if (!home) return std::nullopt;
  auto strict_verdict = focus_verdict(*input, true, *home);
  // A command that passes the strict judgement ends here, without the run folders being searched
  // for a live turn.
  if (!strict_verdict) return std::nullopt;
  // With backstage enabled, the strict verdict stands even during a live turn.
  if (guards::backstage_enabled()) return strict_verdict;
  // The command is judged afresh in the mild mode, so open a.png is now allowed, while xdotool key
  // a is refused again.
  if (in_live_turn(*input, *home)) return focus_verdict(*input, false, *home);
  return strict_verdict;
}

}  // namespace tamlix::shell
