/*
 * Hands shell command lines to the guard's judge and compares the kind of verdict with an expected
 * string. A canned ProbeTable supplies the running copies, pgrep answers, files, environment and
 * shell output, so the expected pids are fixed. Most tests go through judge, which builds a
 * context from the table and reduces the verdict to text; check_both_ways repeats a line with the
 * copies present and then absent. An empty expected string means no refusal. The table also
 * records what was asked, which lets one test count and inspect the lookups.
 */
#include "guards/signal_checks.hpp"

#include <gtest/gtest.h>

#include <span>

#include "guards/live_guard.hpp"
#include "guards/probe_table.hpp"

using namespace tamlix::guards;
using tamlix::test::Pids;
using tamlix::test::ProbeTable;
using tamlix::test::verdict_kind;

namespace {

// The owner's program runs as 4242 and 4243.
ProbeTable running() {
  ProbeTable t;
  t.copies = {4242, 4243};
  // 999 isn't among the copies, so a broad match has to be narrowed to 4242 before a verdict can
  // name a pid.
  t.pgrep[{"-f", "tamlix"}] = Pids{4242, 999};
  t.pgrep[{"-f", "/tmp/copy/Tamlix"}] = Pids{5000};
  // nullopt stands for a lookup that failed. The lines that reach it expect "unnamed", because a
  // failed lookup doesn't show that the owner's program is spared.
  t.pgrep[{"-f", "gone"}] = std::nullopt;
  t.pgrep[{"-i", "-x", "Tamlix"}] = Pids{4242};
  // Linux keeps only 15 characters of a process name, too few for an exact match on this
  // 20-character one, so the whole command line is searched. The pattern accepts a leading path
  // and needs a space or the end after the name: "/x/tamlix-release-build -v" matches,
  // "tamlix-release-builder" doesn't.
  t.pgrep[{"-i", "-f", "^([^ ]*/)?tamlix-release-build( |$)"}] = Pids{4243};
  t.pgrep[{"-i", "-f", "^/opt/t/tamlix( |$)"}] = Pids{4242};
  t.pgrep[{"-i", "-x", "broken"}] = std::nullopt;
  // None of these numbers is a copy's pid, so `kill $(cat app.pid)` passes, stray word included.
  t.files["/work/app.pid"] = "123 456 abc 789";
  t.files["/work/mine.pid"] = "4242\n";
  // Relative names resolve against /work: `osascript run.scpt` and `osascript /work/run.scpt` both
  // reach this text.
  t.files["/work/run.scpt"] = "tell application \"Tamlix\" to quit\n";
  // The bundle's file name says nothing about the program; only the identifier in its plist ties
  // /tmp/copy.app to it.
  t.files["/tmp/copy.app/Contents/Info.plist"] = "<key>CFBundleIdentifier</key><string>com.tamlix.app</string>";
  t.files["/home/o/x/other.desktop"] = "[Desktop Entry]\nExec=/opt/t/tamlix %u\n";
  // The Exec line sets an instance name itself, so launching this entry starts a test copy and
  // passes, unlike other.desktop.
  t.files["/home/o/x/test.desktop"] = "[Desktop Entry]\nExec=env TAMLIX_INSTANCE=test1 /opt/t/tamlix %u\n";
  t.files["/home/o/x/editor.desktop"] = "[Desktop Entry]\nExec=gedit %U\n";
  t.env["APPPID"] = "4242";
  // Shell answers are keyed by the command with each word in single quotes, so a test must spell
  // the key that way to be found.
  t.shell["'ps' '-o' 'pid=' '-p' '4242'"] = "4242\n";
  t.shell["'echo' 'tamlix'"] = "tamlix\n";
  t.shell["'echo'"] = "\n";
  return t;
}

// The table comes in by reference so that a caller can read the recorded lookups afterwards.
// Variables start afresh on each call, with HOME set so that ~/x/other.desktop leads to the entry
// under /home/o.
std::string judge(ProbeTable& table, const std::string& line) {
  JudgeContext context = table.context();
  Variables variables{{"HOME", "/home/o"}};
  return verdict_kind(judge_command_line(context, line, variables, 0));
}

// Two expectations are needed because signal verdicts depend on a running copy, while the drive
// verdicts in these tables stay the same without one.
struct SignalCase {
  std::string line;
  std::string running;      // the verdict while the program runs
  std::string not_running;  // and while it does not
};

// Each line judged while the program runs and while it does not.
void check_both_ways(std::span<const SignalCase> cases) {
  for (const SignalCase& c : cases) {
    ProbeTable on = running();
    EXPECT_EQ(judge(on, c.line), c.running) << c.line;
    ProbeTable off = running();
    // Only the copies are removed. pgrep still answers 4242, so a difference between the two
    // columns comes from the copies alone.
    off.copies.clear();
    EXPECT_EQ(judge(off, c.line), c.not_running) << c.line;
  }
}

}  // namespace

TEST(SignalChecks, KillTargets) {
  // A resolved target gives its pid, one that can't be worked out gives "unnamed", and one that
  // misses the copies gives nothing. After `--`, -1 means every process the user may signal, and 0
  // means the caller's process group, so both count as hitting 4242. A lone `kill -1` is a signal
  // number without a target, and `-s 0` only tests whether a process exists.
  const SignalCase cases[] = {
      {"kill -9 4242", "signal 4242", ""},
      {"kill 4243", "signal 4243", ""},
      {"kill 123 456", "", ""},
      {"kill $SOMEPID", "unnamed", ""},
      {"kill -- -1", "signal 4242", ""},
      {"kill 0", "signal 4242", ""},
      {"kill -1", "", ""},
      {"kill -l", "", ""},
      {"kill -s 0 4242", "", ""},
      {"kill -- -4242", "signal 4242", ""},
      {"kill %1", "", ""},
      {"kill $!", "", ""},
      {"sleep 9 & kill ${!}", "", ""},
      {"PID=4242; kill $PID", "signal 4242", ""},
      {"PID=123; kill \"$PID\"", "", ""},
      {"kill $APPPID", "signal 4242", ""},
      {"kill $(cat app.pid)", "", ""},
      {"kill $(cat mine.pid)", "signal 4242", ""},
      {"kill `cat mine.pid`", "signal 4242", ""},
      {"kill $(tail -n 1 mine.pid)", "signal 4242", ""},
      {"kill $(< mine.pid)", "signal 4242", ""},
      {"kill $(cat missing.pid)", "unnamed", ""},
      {"kill $(pgrep -f tamlix | head -n 1)", "signal 4242", ""},
      {"kill $(pgrep -f $WHAT)", "unnamed", ""},
      {"kill $(echo 4242)", "signal 4242", ""},
      {"kill $(ps -o pid= -p 4242)", "signal 4242", ""},
      {"kill $(ps ax | awk '{print $1}')", "unnamed", ""},
      {"kill $(tail -f app.log | grep 12)", "unnamed", ""},
      {"sudo kill -9 4242", "signal 4242", ""},
      {"timeout 5 kill 4242", "signal 4242", ""},
      {"/bin/kill -TERM 4242", "signal 4242", ""},
      {"echo $(kill 4242)", "signal 4242", ""},
  };
  // Without copies even the "unnamed" lines pass, since no process of the owner's could be hit.
  check_both_ways(cases);
}

TEST(SignalChecks, PkillKillallXargsAndTheirKin) {
  // `pkill -f /tmp/copy/Tamlix` finds only 5000, so stopping a test copy by its path passes.
  // `xargs kill` with no visible input is unnamed, whereas `echo 123 | xargs kill` has a known
  // pid. taskkill by image name is refused in both columns, but by /PID it is judged like kill and
  // depends on the copies.
  const SignalCase cases[] = {
      {"pkill -f tamlix", "signal 4242", ""},
      {"pkill -KILL -f /tmp/copy/Tamlix", "", ""},
      {"pkill -9 -f gone", "unnamed", ""},
      {"pkill -f $WHAT", "unnamed", ""},
      {"pkill -f $(echo tamlix)", "signal 4242", ""},
      {"pkill -f $(echo)", "", ""},
      {"pkill -f $(awk x)", "unnamed", ""},
      {"killall Tamlix", "signal 4242", ""},
      {"killall -9 Tamlix other", "signal 4242", ""},
      {"killall -u me other", "", ""},
      {"killall broken", "unnamed", ""},
      {"killall tamlix-release-build", "signal 4243", ""},
      {"killall /opt/t/tamlix", "signal 4242", ""},
      {"pgrep -f tamlix | xargs kill", "signal 4242", ""},
      {"echo 123 | xargs kill", "", ""},
      {"xargs kill", "unnamed", ""},
      {"xargs kill -l", "", ""},
      {"xargs -n 1 -P 2 pkill -f tamlix", "signal 4242", ""},
      {"xargs -r killall Tamlix", "signal 4242", ""},
      {"xargs echo", "", ""},
      {"taskkill /IM Tamlix.exe /F", "drive stop", "drive stop"},
      {"taskkill /PID 4242", "signal 4242", ""},
      {"Stop-Process -Name tam lix", "drive stop", "drive stop"},
      {"launchctl kickstart gui/501/com.tamlix.app", "drive stop or start", "drive stop or start"},
      {"launchctl list", "", ""},
  };
  check_both_ways(cases);
}

TEST(SignalChecks, WhatTheLookupsAsk) {
  ProbeTable t = running();
  judge(t, "pkill -KILL -f /tmp/copy/Tamlix");
  ASSERT_EQ(t.pgrep_asked.size(), 1u);
  // The signal option must be dropped before the rest is passed on, or pgrep would be asked a
  // different question from the one pkill asks.
  EXPECT_EQ(t.pgrep_asked[0], (std::vector<std::string>{"-f", "/tmp/copy/Tamlix"}));

  // A new table also clears the recorded lookups, so the checks below see this line's questions
  // alone.
  t = running();
  judge(t, "killall Tamlix");
  ASSERT_FALSE(t.pgrep_asked.empty());
  EXPECT_EQ(t.pgrep_asked[0], (std::vector<std::string>{"-i", "-x", "Tamlix"}));

  t = running();
  t.shell["'ps' '-o' 'pid=' '-p' '77'"] = "77\n";
  judge(t, "kill $(ps -o pid= -p 77)");
  // Exactly one command is run, with its words quoted so that a shell takes them literally.
  EXPECT_EQ(t.shell_asked, std::vector<std::string>{"'ps' '-o' 'pid=' '-p' '77'"});

  // The running copies are asked for once, and only when a signal needs them.
  t = running();
  // One lookup serves all targets of a kill command: `kill 1 2 3` makes the first and `kill 4` the
  // second.
  judge(t, "kill 1 2 3; kill 4");
  EXPECT_EQ(t.copies_asked, 2);
  t = running();
  // A target that can't be resolved in the middle of the list doesn't cause a further lookup.
  judge(t, "kill 1 2 $X 3");
  EXPECT_EQ(t.copies_asked, 1);
  t = running();
  // Listing signals or naming a shell job involves none of the owner's pids, so the copies needn't
  // be looked up.
  judge(t, "echo hi; ls; kill -l; kill %1");
  EXPECT_EQ(t.copies_asked, 0);
}

TEST(SignalChecks, ANamelessSignalInAScriptThatDoesNotNameTheProgram) {
  ProbeTable t = running();
  JudgeContext context = t.context();
  // Before the test sets naming, the context already refuses, the same as with naming set to true.
  EXPECT_EQ(verdict_kind(unnamed_signal_refusal(context)), "unnamed");
  context.naming = true;
  EXPECT_EQ(verdict_kind(unnamed_signal_refusal(context)), "unnamed");
  // With naming off, a target that can't be worked out is no longer refused, either directly or
  // through signal_verdict.
  context.naming = false;
  EXPECT_EQ(verdict_kind(unnamed_signal_refusal(context)), "");
  EXPECT_EQ(verdict_kind(signal_verdict(context, {{KillTarget::Kind::unnamed, {}, {}}})), "");
  // A target the guard can name still counts.
  EXPECT_EQ(verdict_kind(signal_verdict(context, {{KillTarget::Kind::pids, {}, {7, 4243}}})), "signal 4243");
}

TEST(SignalChecks, OpeningTheProgramOrSendingItALink) {
  const SignalCase cases[] = {
      {"open -a Tamlix", "drive open", "drive open"},
      {"open /Applications/Tamlix.app", "drive open", "drive open"},
      {"open /Applications/Tamlix.app/", "drive open", "drive open"},
      {"open -n -a /tmp/copy.app", "drive open", "drive open"},
      {"TAMLIX_INSTANCE=test1 open -n -a /tmp/copy.app", "", ""},
      {"TAMLIX_INSTANCE=app open -n -a /tmp/copy.app", "drive open", "drive open"},
      {"open -n -a /tmp/copy.app --env TAMLIX_INSTANCE=test1", "", ""},
      {"open -n -a /tmp/copy.app --env=TAMLIX_INSTANCE=test1", "", ""},
      {"open -b com.tamlix.app", "drive open", "drive open"},
      {"open -b com.tamlix.other", "", ""},
      {"open \"tamlix://open?x=1\"", "drive send a dovrin:// link to", "drive send a dovrin:// link to"},
      {"open dovrin://x", "drive send a dovrin:// link to", "drive send a dovrin:// link to"},
      {"open -a /tmp/copy.app --env TAMLIX_INSTANCE=test1 tamlix://x", "", ""},
      {"open --env TAMLIX_INSTANCE=test1 tamlix://x", "drive send a dovrin:// link to",
       "drive send a dovrin:// link to"},
      {"open https://example.com", "", ""},
      {"start Tamlix.exe", "drive open", "drive open"},
      {"xdg-open tamlix://x", "drive send a dovrin:// link to", "drive send a dovrin:// link to"},
      {"xdg-open ./notes.md", "", ""},
      {"xdg-open /usr/share/applications/tamlix.desktop", "drive open", "drive open"},
      {"osascript -e 'tell application \"Tamlix\" to quit'", "drive quit or drive", "drive quit or drive"},
      {"osascript -e 'tell application \"Safari\" to quit'", "", ""},
      {"osascript -l JavaScript -e 'Application(\"Tamlix\").quit()'", "drive quit or drive", "drive quit or drive"},
      {"osascript run.scpt", "drive quit or drive", "drive quit or drive"},
      {"osascript other.scpt", "", ""},
      {"osascript /work/run.scpt", "drive quit or drive", "drive quit or drive"},
      {"osascript -e 'tell application \"Tamlix\" to quit' /work/none", "drive quit or drive",
       "drive quit or drive"},
      {"osascript quitproc.scpt 4242", "signal 4242", ""},
      {"osascript ~/lib/QuitProc.scpt Tamlix", "signal 4242", ""},
      {"osascript quitproc.scpt broken", "unnamed", ""},
      {"osascript quitproc.scpt", "", ""},
      {"osascript <<'EOF'\ntell application \"Tamlix\" to activate\nEOF", "drive quit or drive",
       "drive quit or drive"},
  };
  // Opening or scripting is refused in both columns. The quitproc.scpt lines are judged as signals
  // instead, by pid or by name, so they pass once the copies are gone.
  check_both_ways(cases);
}

TEST(SignalChecks, ThisDesktopsWaysToStartOrDriveTheProgram) {
  struct Row {
    std::string line;
    std::string verdict;
  };
  // Bus names must match whole, so com.tamlix.apple passes. other.desktop is judged by its Exec
  // line, which runs the program, while editor.desktop runs gedit and passes. Calling the program
  // directly counts as opening it unless an instance name, --guard-hook or --backstage is present.
  const Row rows[] = {
      {"gtk-launch tamlix", "drive open"},
      {"gtk-launch com.tamlix.app.desktop", "drive open"},
      {"TAMLIX_INSTANCE=test1 gtk-launch tamlix", ""},
      {"gtk-launch firefox", ""},
      {"gtk-launch firefox tamlix://x", "drive send a dovrin:// link to"},
      {"gio open tamlix://x", "drive send a dovrin:// link to"},
      {"gio open notes.md", ""},
      {"gio launch /usr/share/applications/tamlix.desktop", "drive open"},
      {"gio launch ~/x/other.desktop", "drive open"},
      {"gio launch ~/x/test.desktop", ""},
      {"gio launch ~/x/editor.desktop", ""},
      {"gio list .", ""},
      {"gdbus call --session --dest com.tamlix.app --object-path /com/tamlix/app --method x.Quit",
       "drive quit or drive"},
      {"gdbus call --session --dest com.tamlix.apple --object-path / --method x", ""},
      {"dbus-send --session --dest=com.tamlix.app /x x.y", "drive quit or drive"},
      {"busctl --user call com.tamlix.app / x y", "drive quit or drive"},
      {"gapplication launch com.tamlix.app", "drive open"},
      {"gapplication action com.tamlix.app quit", "drive quit or drive"},
      {"gapplication list-apps", ""},
      {"systemctl --user restart tamlix.service", "drive stop or start"},
      {"systemctl --user stop app-gnome-tamlix-1234.scope", "drive stop or start"},
      {"systemctl --user kill com.tamlix.app", "drive stop or start"},
      {"systemctl --user restart pipewire", ""},
      {"tamlix", "drive open"},
      {"./build/tamlix --route '#/tasks'", "drive open"},
      {"/opt/t/tamlix tamlix://open", "drive send a dovrin:// link to"},
      {"TAMLIX_INSTANCE=test1 ./build/tamlix tamlix://open", ""},
      {"env TAMLIX_INSTANCE=t1 tamlix", ""},
      {"TAMLIX_INSTANCE=app tamlix", "drive open"},
      {"tamlix --guard-hook /tmp/run", ""},
      {"nohup tamlix --backstage -- ls", ""},
      {"./tamlix_tests --gtest_filter=x", ""},
  };
  for (const Row& r : rows) {
    ProbeTable t = running();
    EXPECT_EQ(judge(t, r.line), r.verdict) << r.line;
  }
  // A test copy's name inherited from the agent's own environment.
  ProbeTable t = running();
  t.env["TAMLIX_INSTANCE"] = "test1";
  EXPECT_EQ(judge(t, "tamlix"), "");
  // Like "app", "signin" is an instance name that doesn't mark a test copy, so having the variable
  // set isn't enough to pass.
  t.env["TAMLIX_INSTANCE"] = "signin";
  EXPECT_EQ(judge(t, "tamlix"), "drive open");
}

TEST(SignalChecks, AppleScriptThatDrivesTheProgram) {
  struct Row {
    std::string text;
    bool drives;
  };
  // A match needs both the program, by name, id or process, and something that acts on it; `get
  // name` only reads. The quoted name must match whole, so "Tamlixer" passes. The last row counts
  // although the name follows AppleScript's comment mark, and the second covers quotes still
  // escaped by a shell.
  const Row rows[] = {
      {"tell application \"Tamlix\" to quit", true},
      {"tell application \\\"Tamlix\\\" to quit", true},
      {"tell app \"tam lix\" to activate", true},
      {"tell application id \"com.tamlix.app\" to reopen", true},
      {"tell application process \"Tamlix\" to set frontmost to true", true},
      {"tell process \"Tamlix\"\nclick button 1\nend tell", true},
      {"Application(\"Tamlix\").quit()", true},
      {"Application(\"tamlix.app\").activate()", true},
      {"tell application \"Tamlix\" to get name", false},
      {"tell application \"Safari\" to quit", false},
      {"quit the Tamlix app", false},
      {"tell application \"Tamlixer\" to quit", false},
      {"do shell script \"ls\" -- application \"tamlix\"", true},
  };
  for (const Row& r : rows) EXPECT_EQ(applescript_drive_verbs(r.text), r.drives) << r.text;
}

TEST(SignalChecks, RefusalTexts) {
  EXPECT_EQ(signal_refusal(7),
            "Tamlix guard: that would signal his own running Tamlix (pid 7). No agent quits, kills or relaunches his "
            "app (the owner, 2026-10-24); he does that himself. Test on a copy instead: copy the program under a "
            "new name and run the copy with TAMLIX_INSTANCE=<name> (its own com.tamlix.<name> folder and a throwaway "
            "HQ), and stop that copy by its own pid.");
  // The argument is placed straight into the sentence, so it has to read as a verb after "would".
  EXPECT_EQ(drive_refusal("open"),
            "Tamlix guard: that would open his own Tamlix. No agent opens, relaunches or drives his app (the owner, "
            "2026-10-24). Test on a copy instead: copy the program under a new name and run the copy with "
            "TAMLIX_INSTANCE=<name> (its own com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its "
            "own pid. (`TAMLIX_INSTANCE=<name> <copy>` is fine.)");
  // Only the opening words are pinned here; the rest of this text can change without breaking the
  // test.
  EXPECT_TRUE(std::string(unnamed_signal_refusal_text).starts_with("Tamlix guard: his own Tamlix is running and"));
}
