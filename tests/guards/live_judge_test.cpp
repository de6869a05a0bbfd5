#include "guards/live_judge.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <thread>

#include "guards/live_guard.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::TempDir;
using tamlix::test::write_file;
namespace fs = std::filesystem;

namespace {

// What the stand-in checks were asked, for the test that set them.
struct Asked {
  std::vector<std::string> calls;
  std::vector<std::optional<bool>> naming;
};
Asked* asked = nullptr;

Refusal record_signal(JudgeContext& c, std::string_view program, const Args&, const ShellCommand*, ShellState&,
                      int) {
  asked->calls.push_back("signal:" + std::string(program));
  asked->naming.push_back(c.naming);
  return "signal:" + std::string(program);
}
Refusal record_launch(JudgeContext&, const Args& args, const OwnAssignments& own, const ShellState&) {
  asked->calls.push_back("launch");
  return "launch:" + (args.empty() ? std::string() : args.front().text) + (own.count("TAMLIX_INSTANCE") ? "+copy" : "");
}
Refusal record_drive(JudgeContext&, const Args&, const ShellCommand& command, const ShellState&) {
  asked->calls.push_back("drive");
  return "drive:" + command.stdin_text.value_or("");
}
Refusal record_desktop(JudgeContext&, std::string_view program, const Args&, const OwnAssignments&,
                       const ShellState&) {
  return "desktop:" + std::string(program);
}
bool says_quit(std::string_view text) {
  std::string lower(text);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find("application(\"tamlix\").quit()") != std::string::npos;
}

const LiveChecks stand_ins{record_signal, record_launch, record_drive, record_desktop, says_quit};

class Judgement : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp.path();
  fs::path data = home / ".local/share/com.tamlix.app";
  fs::path work = home / "work";
  Asked seen;

  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(work);
    asked = &seen;
  }
  void TearDown() override { asked = nullptr; }

  JudgeContext context() {
    JudgeContext c;
    c.home = home.string();
    c.data_folder = data;
    c.cwd = work;
    c.probe = file_reading_probe();
    c.checks = &stand_ins;
    start_limits(c);
    return c;
  }

  // "folder" for the folder refusal, "deep" past the depth, "ask" when the
  // owner would be asked, "" for none, else the verdict itself.
  std::string outcome(const std::string& text) {
    JudgeContext c = context();
    ShellState shell = shell_at_start(c);
    const Refusal v = judge_command_line(c, text, shell, 0);
    if (!v) return c.asks.empty() ? "" : "ask";
    if (*v == folder_refusal) return "folder";
    if (*v == too_deep_refusal) return "deep";
    return *v;
  }
};

const std::string D = "~/.local/share/com.tamlix.app";

}  // namespace

TEST_F(Judgement, LinesAndCommands) {
  write_file(work / "stop.sh", "rm -rf " + D + "\n");
  write_file(home / "HQ/.viviro/scripts/queue.sh", "rm -rf " + D + "\n");
  write_file(home / "Tamlix/bin/tool.sh", "rm -rf " + D + "\n");
  write_file(work / "tool.sh", "#!/bin/sh\nrm -rf " + D + "/runs\n");
  write_file(work / "tool", "#!/usr/bin/env python3\nimport shutil\np = '" + D + "'\nshutil.rmtree(p)\n");
  write_file(work / "notes", "rm -rf " + D + "\n");
  write_file(work / "clean.py", "import os\nos.remove('" + data.string() + "/x')\n");
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // Redirections, whatever the program.
      {"echo hi > " + D + "/x", "folder"},
      {"echo hi > /tmp/x", ""},
      {"cat " + D + "/settings.json > /tmp/copy", ""},
      // Assignments stay for the rest of the line; a for loop sets its variable.
      {"X=" + D + "; rm -rf \"$X\"", "folder"},
      {"export X=" + D + " && rm -rf $X", "folder"},
      {"local Y=" + D + "/runs; touch \"${Y}/a\"", "folder"},
      {"B=" + D + " rm $B/x", "folder"},
      {"for d in " + D + "; do rm -r $d; done", "folder"},
      {"for d in " + D + " /tmp; do rm -r $d; done", "folder"},
      // Wrappers come off.
      {"sudo -E rm -rf " + D, "folder"},
      {"env FOO=1 nohup timeout 5 rm " + D + "/x", "folder"},
      {"sudo", ""},
      // Writers and their rules.
      {"cat " + D + "/settings.json", ""},
      {"touch " + D + "/x", "folder"},
      {"tee -a " + D + "/log", "folder"},
      {"rm -rf /tmp/com.tamlix.app-test", ""},
      {"cp " + D + "/settings.json /tmp/", ""},
      {"cp /tmp/x " + D + "/", "folder"},
      {"cp -t " + D + " a", "folder"},
      {"cp -t /tmp " + D + "/a b", ""},
      {"cp --target-directory=/tmp a " + D, ""},
      {"cp --target-directory=" + D + " a", "folder"},
      {"rsync -a " + D + "/ /tmp/backup", ""},
      {"sed -i s/a/b/ " + D + "/x", "folder"},
      {"sed --in-place=.bak s/a/b/ " + D + "/x", "folder"},
      {"sed s/a/b/ " + D + "/x", ""},
      {"perl -pi -e 1 " + D + "/x", "folder"},
      {"perl -ne 1 " + D + "/x", ""},
      {"find " + D + " -delete", "folder"},
      {"find " + D + " -name x", ""},
      {"xattr -cr " + D, "folder"},
      {"xattr -l " + D, ""},
      {"plutil -convert xml1 " + D + "/a.plist", "folder"},
      {"defaults write " + D + "/x k v", "folder"},
      {"defaults read " + D + "/x", ""},
      {"dd if=/dev/zero of=" + D + "/x", "folder"},
      {"dd if=" + D + "/x of=/tmp/y", ""},
      {"curl -o " + D + "/x https://h", "folder"},
      {"wget -P " + D + " https://h", "folder"},
      {"tar -C " + D + " -xf a.tar", "folder"},
      {"tar -cf /tmp/a.tar " + D, ""},
      {"git clone x " + D + "/y", "folder"},
      {"git log " + D, ""},
      {"git -C " + D + " status", "folder"},
      {"sqlite3 " + D + "/runs.db 'select 1'", "folder"},
      {"Remove-Item " + D + "/x", "folder"},
      // Shells: -c text, script files, standard input.
      {"bash -lc \"rm " + D + "/x\"", "folder"},
      {"sh -c", ""},
      {"bash -c 'kill 123'", "signal:kill"},
      {"bash ./stop.sh", "folder"},
      {"bash stop.sh", "folder"},
      {". ./stop.sh", "folder"},
      {"source stop.sh", "folder"},
      {"bash missing.sh", ""},
      {"bash " + (home / "HQ/.viviro/scripts/queue.sh").string(), ""},
      {"bash ~/Tamlix/bin/tool.sh", ""},
      {"bash <<EOF\nrm -rf " + D + "\nEOF", "folder"},
      {"bash <<< 'rm -rf " + D + "'", "folder"},
      {"cat <<EOF | bash\nrm -rf " + D + "\nEOF", "folder"},
      {"eval \"rm -rf " + D + "\"", "folder"},
      // Substitutions are lines of their own.
      {"echo $(rm -rf " + D + ")", "folder"},
      {"diff <(touch " + D + "/x) b", "folder"},
      // Interpreters: inline code, script files, standard input.
      {"python3 -c \"open('" + data.string() + "/x.json','w').write('{}')\"", "folder"},
      {"python3 -c \"open('" + data.string() + "/x.json','r').read()\"", ""},
      {"python3.12 clean.py", "folder"},
      {"python3 -u clean.py", "folder"},
      {"python3 -c 'print(1)' clean.py", ""},
      {"node -e \"require('fs').rmSync('" + D + "/runs')\"", "folder"},
      {"python3 - <<EOF\nimport os\nos.remove('" + data.string() + "/x')\nEOF", "folder"},
      // Program paths: judged by their "#!" line.
      {"./tool.sh", "folder"},
      {"./tool", "folder"},
      {"./notes", ""},
      {"~/Tamlix/bin/tool.sh", ""},
      // Scripts written by a here-document.
      {"cat > x.sh <<EOF\n#!/bin/sh\nrm -rf " + D + "\nEOF", "folder"},
      {"cat > x.sh <<EOF\nrm -rf " + D + "\nEOF", "folder"},
      {"cat > x.py <<EOF\nimport shutil\nshutil.rmtree('" + data.string() + "')\nEOF", "folder"},
      {"cat > notes.txt <<EOF\nrm -rf " + D + "\nEOF", ""},
      {"cat > x <<EOF\n#!/usr/bin/python3\nimport os\nos.remove('" + data.string() + "/a')\nEOF", "folder"},
      // A PowerShell script is judged when a later command runs it.
      {"cat > run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF", ""},
      {"cat > run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF\npwsh run.ps1", "folder"},
      {"cat > Run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF\nbash -c 'echo' ; sh ./RUN.ps1", "folder"},
      {"cat > run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF\ncat run.ps1 | sh", "folder"},
      {"cat > run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF\nls run.ps1", ""},
      {"cat > run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF\nsh < ./run.ps1", "folder"},
      {"cat > run.ps1 <<EOF\nRemove-Item " + D + "/x\nEOF\nrun.ps1", "folder"},
      // Patches fed to apply_patch.
      {"apply_patch <<EOF\n*** Begin Patch\n*** Add File: " + D + "/x\n+1\n*** End Patch\nEOF", "folder"},
      {"apply_patch <<EOF\n*** Begin Patch\n*** Add File: /tmp/x\n+1\n*** End Patch\nEOF", ""},
      // The checks of signals, launches and drives get their commands.
      {"kill 123", "signal:kill"},
      {"/bin/kill -9 1", "signal:kill"},
      {"pgrep x | xargs kill", "signal:kill"},
      {"launchctl list", "signal:launchctl"},
      {"TAMLIX_INSTANCE=t open -a Tamlix", "launch:-a+copy"},
      {"env TAMLIX_INSTANCE=t xdg-open x", "launch:x+copy"},
      {"osascript <<EOF\ntell app \"Tamlix\" to quit\nEOF", "drive:tell app \"Tamlix\" to quit\n"},
      {"gdbus call --session --dest com.example", "desktop:gdbus"},
      {"systemctl --user restart x", "desktop:systemctl"},
      {"gio open x", "desktop:gio"},
      // A change of folder holds for the rest of the line, not outside a nested one.
      {"cd " + D + " && rm -rf *", "folder"},
      {"pushd " + D + "/runs; touch x", "folder"},
      {"cd " + work.string() + " && rm -rf *", ""},
      // The test's home lies in /tmp: all of /tmp takes the folder with it.
      {"cd /tmp && rm -rf *", "folder"},
      {"cd ~/.local/share && rm -rf com.tamlix.app-old", ""},
      {"cd ~/.local/share && rm -rf com.tamlix.app", "folder"},
      {"bash -c 'cd " + D + "'; touch x", ""},
      {"echo $(cd " + D + "); touch x", ""},
      {"cd $SOMEWHERE && touch x", "ask"},
      {"cd; touch x", ""},
      // What xargs runs is judged as that command.
      {"echo a | xargs rm -rf " + D, "folder"},
      {"ls | xargs -I {} cp {} " + D + "/", "folder"},
      {"ls | xargs -n 1 sh -c 'rm " + D + "/x'", "folder"},
      {"ls | xargs rm", "ask"},
      {"ls | xargs", ""},
      // A kill command in front of a write is judged first.
      {"kill 1; rm " + D, "signal:kill"},
      {"", ""},
      {"# just a comment", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.want) << c.text;
}

TEST_F(Judgement, NestingStopsAtFiveLevels) {
  auto nested = [&](int levels) {
    std::string text = "rm -rf " + D;
    for (int i = 0; i < levels; ++i) text = "echo $(" + text + ")";
    return text;
  };
  EXPECT_EQ(outcome(nested(4)), "folder");
  // Past the depth the guard no longer reads: refused, not let through.
  EXPECT_EQ(outcome(nested(5)), "deep");
  EXPECT_EQ(outcome(nested(40)), "deep");
  // Depth counts however the nesting came about.
  EXPECT_EQ(outcome("bash -c 'echo $(echo $(echo $(rm " + D + ")))'"), "folder");
  EXPECT_EQ(outcome("bash -c 'echo $(echo $(echo $(echo $(rm " + D + "))))'"), "deep");
  EXPECT_EQ(outcome("eval eval eval eval eval rm -rf " + D), "deep");
  auto quoted = [](const std::string& t) {
    std::string out = "'";
    for (char ch : t) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
  };
  std::string shells = "rm -rf " + D;
  for (int i = 0; i < 4; ++i) shells = "sh -c " + quoted(shells);
  EXPECT_EQ(outcome(shells), "folder");
  shells = "sh -c " + quoted(shells);
  EXPECT_EQ(outcome(shells), "deep");
  JudgeContext c = context();
  ShellState shell = shell_at_start(c);
  EXPECT_EQ(judge_command_line(c, "rm " + D, shell, 5), std::string(too_deep_refusal));
  EXPECT_EQ(judge_command_line(c, "rm " + D, shell, 4), std::string(folder_refusal));
}

// The time limit counts the guard's own work: a machine so busy that the
// judgement waits longer than the limit for its turn must not make a small
// call "too big to judge", while a judgement that really works that long is
// still stopped.
TEST_F(Judgement, TheTimeLimitCountsTheGuardsOwnWorkNotTheWallClock) {
  write_file(work / "stop.sh", "rm -rf " + D + "\n");
  const auto limit = std::chrono::milliseconds(200);
  auto thread_cpu = [] {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  struct Case {
    const char* name;
    std::function<void()> slow;
    std::string want;
  };
  const Case cases[] = {
      // Off the processor for twice the limit, as a loaded machine keeps it.
      {"waits", [&] { std::this_thread::sleep_for(2 * limit); }, "folder"},
      // On it for twice the limit.
      {"works",
       [&] {
         const auto until = thread_cpu() + 2 * limit;
         while (thread_cpu() < until) {
         }
       },
       limit_refusal("it takes the guard too long to read")},
  };
  for (const Case& k : cases) {
    JudgeContext c = context();
    c.limits.time = limit;
    c.probe.read_small_file = [&, inner = c.probe.read_small_file](const std::string& path) {
      k.slow();
      return inner(path);
    };
    start_limits(c);
    ShellState shell = shell_at_start(c);
    const Refusal v = judge_command_line(c, "bash stop.sh; rm -rf " + D, shell, 0);
    ASSERT_TRUE(v) << k.name;
    EXPECT_EQ(*v == folder_refusal ? std::string("folder") : *v, k.want) << k.name;
  }
}

TEST_F(Judgement, NestedVariablesDoNotFlowBack) {
  // A -c body's and a substitution's assignments stay there: outside, X is
  // a variable the guard cannot read.
  EXPECT_EQ(outcome("bash -c 'X=" + D + "'; rm -rf $X"), "ask");
  EXPECT_EQ(outcome("echo $(X=" + D + "); rm -rf $X"), "ask");
  JudgeContext c = context();
  ShellState shell;
  EXPECT_FALSE(judge_command_line(c, "A=1; export B=2; for v in x y; do :; done", shell, 0));
  ASSERT_EQ(shell.vars.size(), 3u);
  EXPECT_EQ(shell.vars["A"].values, std::vector<std::string>{"1"});
  EXPECT_EQ(shell.vars["B"].values, std::vector<std::string>{"2"});
  // A loop's variable holds each of its words in turn.
  EXPECT_EQ(shell.vars["v"].values, (std::vector<std::string>{"x", "y"}));
}

TEST_F(Judgement, ScriptsTellWhetherTheyNameTheProgram) {
  write_file(work / "a.sh", "P=$(pgrep -f tamlix)\nkill $P\n");
  write_file(work / "b.sh", "kill $P\n");
  write_file(work / "c.sh", "pgrep -f tamlix-helper\nkill $P\n");
  write_file(work / "d.sh", "pidof /usr/local/bin/tamlix\nkill $P\n");
  const std::pair<std::string, std::optional<bool>> cases[] = {
      {"kill $P", std::nullopt},
      {"bash a.sh", true},
      {"bash b.sh", false},
      {"bash c.sh", false},
      {"bash d.sh", true},
  };
  for (const auto& [text, naming] : cases) {
    seen = {};
    ASSERT_NE(outcome(text), "") << text;
    ASSERT_FALSE(seen.naming.empty()) << text;
    EXPECT_EQ(seen.naming.back(), naming) << text;
  }
  // The flag is put back afterwards.
  JudgeContext c = context();
  ShellState shell = shell_at_start(c);
  (void)judge_command_line(c, "bash a.sh", shell, 0);
  EXPECT_EQ(c.naming, std::nullopt);
}

TEST_F(Judgement, OwnKitPaths) {
  write_file(home / "HQ/.viviro/scripts/queue.sh", "echo\n");
  fs::create_directory_symlink(home / "HQ/.viviro/scripts", work / "kit");
  const JudgeContext c = context();
  const std::pair<std::string, bool> cases[] = {
      {(home / "HQ/.viviro/scripts/queue.sh").string(), true},
      {"/x/.viviro/hooks/pre.sh", true},
      {home.string() + "/Tamlix/bin/t", true},
      {home.string() + "/Dovrin/bin/t", true},
      {home.string() + "/Tamlix/lib/t", false},
      {"/elsewhere/Tamlix/bin/t", false},
      {(work / "kit/queue.sh").string(), true},
      {"kit/queue.sh", true},  // from the call's folder
      {"/x/.viviro/scripts-old/a.sh", false},
  };
  for (const auto& [path, own] : cases) EXPECT_EQ(is_own_kit_path(c, path), own) << path;
}

TEST_F(Judgement, Refusals) {
  EXPECT_EQ(drive_refusal("open"),
            "Tamlix guard: that would open his own Tamlix. No agent opens, relaunches or drives his app (the owner, "
            "2026-10-24). Test on a copy instead: copy the program under a new name and run the copy with "
            "TAMLIX_INSTANCE=<name> (its own com.tamlix.<name> folder and a throwaway HQ), and stop that copy by its "
            "own pid. (`TAMLIX_INSTANCE=<name> <copy>` is fine.)");
  EXPECT_EQ(signal_refusal(4242),
            "Tamlix guard: that would signal his own running Tamlix (pid 4242). No agent quits, kills or relaunches "
            "his app (the owner, 2026-10-24); he does that himself. Test on a copy instead: copy the program under a "
            "new name and run the copy with TAMLIX_INSTANCE=<name> (its own com.tamlix.<name> folder and a throwaway "
            "HQ), and stop that copy by its own pid.");
}

TEST_F(Judgement, CodeText) {
  const std::string A = data.string();
  struct Case {
    std::string code;
    std::string want;
  };
  const Case cases[] = {
      // open() with a writing mode.
      {"open('" + A + "/x.json','w').write('{}')", "folder"},
      {"open('" + A + "/x.json', mode='a')", "folder"},
      {"open(\"" + A + "/x.json\", \"w+\")", "folder"},
      {"open('" + A + "/x.json','r').read()", ""},
      {"open('" + A + "/x.json','rb').read()", ""},
      {"open('" + A + "/x.json').read()", ""},
      {"open('/tmp/x.json','w')", ""},
      // Names bound to the folder, through one another, in any order.
      {"p = os.path.expanduser('~/.local/share/com.tamlix.app')\nshutil.rmtree(p)", "folder"},
      {"d = base + \"/com.tamlix.app\"\ne = d + \"/runs\"\nos.remove(e)", "folder"},
      {"e = d + \"/runs\"\nd = base + \"/com.tamlix.app\"\nos.remove(e)", "folder"},
      {"const dir = '" + A + "';\nfs.writeFileSync(dir + '/x', 'y')", "folder"},
      {"my $d = \"" + A + "\";\nunlink(\"$d/x\");", "folder"},
      {"a, b = '" + A + "', 1\nos.remove(b)", "folder"},
      {"q = '" + A + "'\nf = open(q + '/x', 'w')", "folder"},
      // Code that names the folder and writes something else is put to him.
      {"p = '" + A + "'\nshutil.rmtree(other)", "ask"},
      {"p = '" + A + "'\nshutil.rmtree(p_old)", "ask"},
      // Comparisons and arrows bind nothing (the code still names the folder and writes).
      {"x == \"/com.tamlix.app\"\nos.remove(x)", "ask"},
      {"x <= \"/com.tamlix.app\"\nos.remove(x)", "ask"},
      {"x => \"/com.tamlix.app\"\nos.remove(x)", "ask"},
      {"x != \"/com.tamlix.app\"\nos.remove(x)", "ask"},
      // A write call on a line that names the folder.
      {"shutil.rmtree('" + A + "')", "folder"},
      {"Remove-Item -Recurse '" + A + "'", "folder"},
      {"os.remove('" + A + "-old/x')", ""},
      {"print(open('" + A + "/settings.json').read())", ""},
      // Signals on a line that names the program.
      {"subprocess.run(['pkill', '-f', 'tamlix'])", unnamed_signal_refusal_text.data()},
      {"os.kill(pid, 9)  # tamlix", unnamed_signal_refusal_text.data()},
      {"subprocess.run(\"killall Tamlix\", shell=True)", unnamed_signal_refusal_text.data()},
      {"app.kill()  # the tamlix copy", unnamed_signal_refusal_text.data()},
      {"p.terminate()  # tam lix", unnamed_signal_refusal_text.data()},
      {"os.killpg(g, 15)  # tamlix", unnamed_signal_refusal_text.data()},
      {"Stop-Process -Name Tamlix", unnamed_signal_refusal_text.data()},
      {"os.kill(pid, 9)", ""},
      {"subprocess.run(['pkill', '-f', 'other'])", ""},
      // Launches of the program: the command a call is handed is judged as one.
      {"subprocess.run(['open', '-a', 'Tamlix'])", drive_refusal("open")},
      {"subprocess.run(['open', '/Applications/Tamlix.app'])", drive_refusal("open")},
      {"subprocess.run(['xdg-open', 'tamlix://x'])", drive_refusal("open")},
      {"subprocess.run(['xdg-open', 'dovrin://x'])", drive_refusal("open")},
      {"subprocess.run(['gtk-launch', 'tamlix.desktop'])", drive_refusal("open")},
      {"os.system('gdbus call --session --dest com.tamlix.app --method x')", drive_refusal("open")},
      {"os.system('open -n -a /tmp/Tamlix.app --env TAMLIX_INSTANCE=t')", ""},
      // AppleScript and JavaScript for Automation.
      {"Application(\"Tamlix\").quit()", drive_refusal("quit or drive")},
      {"Application(\"Safari\").quit()", ""},
      // Shell text handed to a shell is judged as the command it is.
      {"os.system('rm -rf " + A + "')", "folder"},
      {"subprocess.run(['rm', '-rf', '" + A + "'])", "folder"},
      {"require('child_process').execSync('rm -rf " + A + "')", "folder"},
      {"BEGIN { system(\"rm -rf " + A + "\") }", "folder"},
      {"my $x = `ls`; system('echo', 'hi')", ""},
      {"unlink \"" + A + "/settings.json\";", "folder"},
      {"open(my $fh, '>', \"" + A + "/x\")", "folder"},
      {"", ""},
  };
  for (const Case& c : cases) {
    JudgeContext ctx = context();
    ctx.checks = nullptr;  // the live checks, with nothing running
    const Refusal v = judge_code_text(ctx, c.code, shell_at_start(ctx));
    const std::string got = !v ? (ctx.asks.empty() ? "" : "ask") : *v == folder_refusal ? "folder" : *v;
    EXPECT_EQ(got, c.want) << c.code;
  }
}

TEST_F(Judgement, FolderNamesBoundThroughALongChain) {
  // Each name is bound through the next, written in the order that needs a pass per name.
  std::string code;
  for (int i = 0; i < 50; ++i) code += "v" + std::to_string(i) + " = v" + std::to_string(i + 1) + " + '/x'\n";
  code += "v50 = base + '/com.tamlix.app'\n";
  JudgeContext c = context();
  EXPECT_EQ(judge_code_text(c, code + "os.remove(v0)\n", {}), std::string(folder_refusal));
  EXPECT_EQ(judge_code_text(c, code + "os.remove(w0)\n", {}), std::nullopt);
  // w0 is not bound to the folder, but the code names it and writes: asked.
  EXPECT_FALSE(c.asks.empty());
}

TEST_F(Judgement, PathsAndTheFolderName) {
  JudgeContext c;
  c.home = home.string();
  c.data_folder = data;
  c.cwd = work;
  ShellState shell = shell_at_start(c);
  const std::pair<std::string, bool> cases[] = {
      {D + "/x", true},
      {"$HOME/.local/share/COM.TAMLIX.APP", true},
      {"/tmp/x", false},
      {"Application Support/com.tamlix.app/settings.json", true},
      {"com.tamlix.app'", true},
      {"com.tamlix.app-copy", false},
      {"com.tamlix.apple", false},
      {"x.json", false},
      {"", false},
      {data.string() + "/runs/x", true},
  };
  for (const auto& [word, names] : cases) EXPECT_EQ(names_data_folder(c, shell, word), names) << word;
  // A relative path leads from the shell's folder.
  shell.cwd = data / "runs";
  EXPECT_TRUE(names_data_folder(c, shell, "x.json"));
  shell.vars["X"] = ShellVar{{"1"}, true};
  EXPECT_EQ(expand_text_word(c, shell, "~/a$X", ExpandMode::words).fields, std::vector<std::string>{home.string() + "/a1"});
}
