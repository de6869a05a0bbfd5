// The focus guard's rules, judged with lookups that answer from a table.
#include "shell/focus_guard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/focus_content.hpp"
#include "support/test_support.hpp"

using namespace tamlix::shell;
using Json = nlohmann::ordered_json;

namespace {

// An in-memory machine for the guard to look at: files maps a full path to its content, and apps
// holds the names that count as installed.
struct Table {
  std::map<std::string, std::string> files;
  std::set<std::string> apps;
};

// The lambdas keep a reference to the table, so it must outlive the probe. A path with no entry
// answers nullopt, like a file that cannot be read.
tamlix::guards::FocusProbe table_host(const Table& t) {
  tamlix::guards::FocusProbe h;
  h.read_small_file = [&t](const std::filesystem::path& p) -> std::optional<std::string> {
    auto it = t.files.find(p.string());
    return it == t.files.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  h.read_file_bytes = h.read_small_file;
  h.app_installed = [&t](const std::string& name) { return t.apps.contains(name); };
  h.own_executable = [] { return std::string("/opt/tamlix/tamlix"); };
  // Just this exact word counts as the program itself; the second argument is ignored.
  h.is_own_binary = [](const std::string& word, const std::string&) { return word == "/opt/tamlix/tamlix"; };
  return h;
}

// The literal is split after \x7F because the E of ELF is a hex digit and would be read as part of
// the escape. The explicit length takes the seven header bytes, and the library name follows as
// plain text.
std::string elf_linking(const std::string& library) { return std::string("\x7F" "ELF\x02\x01\x01", 7) + library; }

// The reason a command gets ("" for none), strict or lenient.
std::string reason(const Table& t, const std::string& command, bool strict = true) {
  // The working folder is /w, which is how `sh run.sh` finds the table's /w/run.sh. A verdict of
  // nullopt becomes "", so the tests can compare plain strings.
  FocusCheck check{"/w", table_host(t), strict};
  return judge_command_text(check, command, 0, false).value_or("");
}

}  // namespace

// Each command is judged twice against the same table. An empty lenient text beside a filled
// strict one marks a rule that is dropped in lenient mode; two equal texts mark a rule that holds
// in both.
TEST(FocusGuard, CommandRules) {
  Table t;
  // This entry is what separates `killall node`, refused in strict mode, from `killall python3`,
  // which passes. Finder is refused without an entry.
  t.apps = {"node"};
  // The scripts are harmless by name, so a refusal of `sh run.sh` or `./tool.py` shows that their
  // content was read.
  t.files["/w/run.sh"] = "#!/bin/bash\nxdotool type hi\n";
  t.files["/w/tool.py"] = "#!/usr/bin/env python3 -u\nimport pyautogui\n";
  // The winit dependency is what makes `cargo run` count as opening a window.
  t.files["/w/Cargo.toml"] = "[dependencies]\nwinit = \"0.29\"\n";
  // The two binaries differ in the library they name, and that alone decides between a refusal and
  // a pass.
  t.files["/w/gui"] = elf_linking("libgtk-3.so.0");
  t.files["/w/cli"] = elf_linking("libc.so.6");
  const std::string drives = "`xdotool` drives his pointer and keyboard.";
  const std::string opens = "`open` raises what it opens, whatever -g says, and the app can raise itself.";
  struct Case {
    std::string command;
    std::string strict;
    std::string lenient;
  };
  // Many neighbouring rows differ by one word or flag. `screencapture -x shot.png` passes, and
  // adding -i brings a strict refusal; `--backstage -- godot` passes, while `--backstage -- open
  // x` is still refused in strict mode. When adding a rule, add the near miss that must pass as
  // well.
  const Case cases[] = {
      {"xdotool key a", drives, drives},
      {"bash -lc 'xdotool key a'", drives, drives},
      {"source -lc run.sh", drives, drives},
      {"source -c 'xdotool key a'", drives, drives},
      {"sh run.sh", drives, drives},
      {"killall Finder", "`killall` of one of his apps closes it on him.", ""},
      {"killall node", "`killall` of one of his apps closes it on him.", ""},
      {"killall python3", "", ""},
      {"pkill Finder", "", ""},
      {"open -h", "", ""},
      {"open", "", ""},
      {"open -g report.pdf", opens, ""},
      {"xdg-open report.pdf", opens, ""},
      {"screencapture -x shot.png", "", ""},
      {"screencapture -x -i shot.png",
       "`screencapture` without -x makes his screen flash and sound, and -i/-w/-s wait on his pointer.", ""},
      {"godot4 --headless", "", ""},
      {"godot", "Godot opens its window with no `--headless`.", ""},
      {"chromium", "a browser with no `--headless` opens on his screen.",
       "a browser with no `--headless` opens on his screen."},
      {"chromium --headless=new x", "", ""},
      {"npx --yes electron .", "`electron` opens its window on his screen.", "`electron` opens its window on his screen."},
      {"npx electron --version", "", ""},
      {"npm run tauri dev", "`tauri dev` opens the app on his screen.", "`tauri dev` opens the app on his screen."},
      {"cargo tauri dev", "`tauri dev` opens the app on his screen.", "`tauri dev` opens the app on his screen."},
      {"cargo run", "`cargo run` of a windowed crate opens its window on his screen.",
       "`cargo run` of a windowed crate opens its window on his screen."},
      {"python3 tool.py", "this code posts input to his desktop.", "this code posts input to his desktop."},
      {"./tool.py", "this code posts input to his desktop.", "this code posts input to his desktop."},
      {"./gui", "`gui` links a window toolkit and opens on his screen.", ""},
      {"./cli", "", ""},
      {"x .viviro/scripts/queue.sh", "", ""},
      {"echo $(xdotool getmouselocation)", drives, drives},
      {"/opt/tamlix/tamlix --backstage -- open x", opens, ""},
      {"/opt/tamlix/tamlix --backstage -- godot", "", ""},
      {"/opt/tamlix/tamlix --backstage --desktop -- godot", "", ""},
      {"/opt/tamlix/tamlix --backstage godot", "", ""},
      {"TAMLIX_INSTANCE=t /opt/tamlix/tamlix", "", ""},
      {"env TAMLIX_INSTANCE=t xdotool key a", drives, drives},
      {"/opt/tamlix/tamlix --unstick-dock", "", ""},
      {"osascript -e 'tell application \"Safari\" to activate'", "AppleScript's `activate` takes his screen.", ""},
      {"osascript -e 'tell app \"X\" to keystroke \"a\"'", "AppleScript's `keystroke` drives his keyboard and pointer.",
       "AppleScript's `keystroke` drives his keyboard and pointer."},
  };
  // The command is printed with a failure, since the line number is the same for all rows.
  for (const Case& c : cases) {
    EXPECT_EQ(reason(t, c.command, true), c.strict) << c.command;
    EXPECT_EQ(reason(t, c.command, false), c.lenient) << c.command << " (lenient)";
  }
}

TEST(FocusGuard, NestingStopsAtDepthFive) {
  Table t;
  std::string command = "xdotool key a";
  // Each pass wraps the whole previous command in one more `bash -c`. JSON's escapes for quotes
  // and backslashes also work inside the shell's double quotes, so dump() serves as the quoting.
  // After four wraps the inner xdotool is still found.
  for (int i = 0; i < 4; ++i) command = "bash -c " + Json(command).dump();
  EXPECT_NE(reason(t, command), "");
  // The fifth wrap is past the depth the judge follows, so no reason comes back.
  command = "bash -c " + Json(command).dump();
  EXPECT_EQ(reason(t, command), "");
}

TEST(FocusGuard, ContentChecks) {
  EXPECT_EQ(judge_code_text("subprocess.run([\"open\", \"x\"])", false, true),
            "this code runs `open`, which raises what it opens.");
  // A call behind a condition, a name in a comment and a name inside a string being replaced are
  // mentions that bring no verdict, unlike the plain call above.
  EXPECT_FALSE(judge_code_text("if (x) subprocess.run([\"open\", \"x\"])", false, true));
  EXPECT_FALSE(judge_code_text("# pyautogui.click()", false, true));
  EXPECT_FALSE(judge_code_text("s.replace(\"pyautogui.\", \"\")", false, true));
  EXPECT_EQ(judge_code_text("launch(headless=False)", false, false), "a headed browser opens on his screen.");
  EXPECT_FALSE(judge_code_text("launch(headless=False)", true, true));
  // Addressing an application just to read from it is no reason to refuse.
  EXPECT_FALSE(judge_applescript("tell application \"Finder\" to get name of window 1", true));
  // The hyphen ends a word, so "quit" stands alone here; in "überquit" the letter before it makes
  // it part of a longer word.
  EXPECT_TRUE(contains_word("it is über-quit", "quit"));
  EXPECT_FALSE(contains_word("überquit", "quit"));
}

TEST(FocusGuard, VerdictTextAndJudgedTools) {
  Table t;
  const auto host = table_host(t);
  // These calls go through focus_verdict_with, which picks the command out of the tool call and
  // wraps the bare reason in the full message.
  const Json call = {{"tool_name", "Bash"}, {"tool_input", {{"command", "xdotool key a"}}}, {"cwd", "/w"}};
  const auto text = focus_verdict_with(call, true, host);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Tamlix guard: `xdotool` drives his pointer and keyboard. That reaches his desktop"));
  // The suggested command carries the path that the probe's own_executable returned.
  EXPECT_NE(text->find("\"/opt/tamlix/tamlix\" --backstage -- <program> [args]"), std::string::npos);
  EXPECT_TRUE(text->ends_with("waits until he is idle and stops when he is back (exit 75)."));
  // The same text under an editing tool is not a command that runs, so it is not judged.
  const Json edit = {{"tool_name", "Edit"}, {"tool_input", {{"command", "xdotool key a"}}}};
  EXPECT_FALSE(focus_verdict_with(edit, true, host));
  // The command is also found under the key CommandLine.
  const Json powershell = {{"tool_name", "PowerShell"}, {"tool_input", {{"CommandLine", "xdotool key a"}}}};
  EXPECT_TRUE(focus_verdict_with(powershell, true, host));
}

// The hook finds its data folder through the environment, so HOME points into the temporary
// folder, and with no value for XDG_DATA_HOME the run is laid out under .local/share.
TEST(FocusGuard, OwnersLiveTurnIsJudgedLeniently) {
  tamlix::test::TempDir tmp;
  tamlix::test::ScopedEnv home("HOME", tmp.path().string());
  tamlix::test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  tamlix::test::ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  tamlix::test::ScopedEnv stage("TAMLIX_BACKSTAGE", std::nullopt);
  tamlix::test::ScopedEnv run("TAMLIX_GUARD_RUN", std::nullopt);
  const auto runs = tmp / ".local/share/com.tamlix.app/runs/20260101-1";
  std::filesystem::create_directories(runs);
  // This running record with session s-1 is what makes the first call below lenient: `open` passes
  // for s-1 and is refused for s-2.
  tamlix::test::write_all(runs / "meta.json", R"({"status":"running","session_id":"s-1"})");
  const Json open_call = {{"tool_name", "Bash"}, {"tool_input", {{"command", "open report.pdf"}}}, {"session_id", "s-1"}};
  EXPECT_FALSE(focus_guard_hook(open_call.dump()));
  Json other = open_call;
  other["session_id"] = "s-2";
  EXPECT_TRUE(focus_guard_hook(other.dump()));
  // With this variable set, the session that passed a moment ago is judged strictly again.
  tamlix::test::ScopedEnv staged("TAMLIX_BACKSTAGE", "1");
  EXPECT_TRUE(focus_guard_hook(open_call.dump()));
}
