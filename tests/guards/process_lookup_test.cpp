/*
 * Checks how the guard works out, without running anything, which processes or which folder a
 * shell word refers to. Most tests build a table of files, variables and processes, make a context
 * over it, expand or resolve a word in a shell state, and compare the ids that come back.
 * Throughout, an empty list of ids means the answer is known to be nobody, while nullopt or the
 * kind unnamed means the guard cannot tell. The last test leaves the table aside and sends whole
 * tool calls through the hook against real temporary files.
 */
#include "guards/process_lookup.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "guards/live_guard.hpp"
#include "guards/probe_table.hpp"
#include "support/test_support.hpp"

using namespace tamlix::guards;
using tamlix::test::Pids;
using tamlix::test::ProbeTable;
using tamlix::test::process;
using tamlix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Expected ids in the tests below are worked out from these entries, so adding or changing a
// process or file shifts several tables at once.
ProbeTable table() {
  ProbeTable t;
  t.env["USER"] = "o";
  t.env["LOOP"] = "$USER";
  // The word in the middle matters: reading a pid file stops at the first thing that is no number,
  // so this gives 123 and 456 but not 789.
  t.files["/work/app.pid"] = "123 456 abc 789";
  // Leading blanks and line breaks both separate ids here, giving 77 and 78.
  t.files["/work/mine.pid"] = "  77\n78\n";
  // A file that starts with a word gives no answer at all, even though a number follows.
  t.files["/work/words.pid"] = "abc 123";
  t.files["/work/empty.pid"] = "";
  // Ids 9 and 10 share a name but differ in command line, 200 alone belongs to uid 0, and 300
  // mentions tamlix in its arguments but not in its name. These differences let the cases tell
  // name, full command line, user and path matching apart.
  t.processes = {process(9, "tamlix", "/opt/t/tamlix --route x"), process(10, "tamlix", "tamlix"),
                 process(77, "sleep", "sleep 100"), process(200, "bash", "bash -l", 0),
                 process(300, "node", "node server.js --tamlix-port 9")};
  return t;
}

// X and UNSET are left out on purpose of this state: the cases that use them need a variable
// without a known value.
ShellState variables(JudgeContext& c) {
  ShellState shell = shell_at_start(c);
  shell.vars["PID"] = {{"123"}, true};
  shell.vars["PIDFILE"] = {{"/work/mine.pid"}, true};
  shell.vars["P"] = {{"9"}, true};
  return shell;
}

}  // namespace

TEST(ProcessLookup, WordsThatNameTheDataFolder) {
  struct Case {
    std::string word;
    std::string cwd;
    bool names;
  };
  // The folder name matches in any letter case and as a whole path component, so
  // com.tamlix.app-old and com.tamlix.apple do not count. Relative words are resolved against the
  // case's cwd: ../com.tamlix.app/x from .../share/other lands inside the folder. An empty word
  // names nothing, even when cwd is the folder itself.
  const Case cases[] = {
      {"$HOME/.local/share/com.tamlix.app", "/work", true},
      {"~/.local/share/com.tamlix.app/settings.json", "/work", true},
      {"/home/o/.local/share/COM.TAMLIX.APP/x", "/work", true},
      {"/home/o/.local/share/com.tamlix.app-old/x", "/work", false},
      {"/home/o/.local/share/com.tamlix.demo", "/work", false},
      {"Application Support/com.tamlix.app/settings.json", "/work", true},
      {"com.tamlix.app'", "/work", true},
      {"com.tamlix.app-copy", "/work", false},
      {"com.tamlix.apple", "/work", false},
      {"com.tamlix.app.bak", "/work", false},
      {"$X/com.tamlix.app", "/work", true},
      {"/tmp/x", "/work", false},
      {"settings.json", "/home/o/.local/share/com.tamlix.app", true},
      {"../com.tamlix.app/x", "/home/o/.local/share/other", true},
      {"settings.json", "/work", false},
      {"", "/home/o/.local/share/com.tamlix.app", false},
  };
  for (const Case& c : cases) {
    // The probe inside the context points back at this table, so the table must be a named local
    // that outlives the context. Calling context() on a temporary would leave the probe dangling.
    ProbeTable t = table();
    JudgeContext context = t.context();
    ShellState shell = variables(context);
    shell.cwd = c.cwd;
    const Expanded e = expand_text_word(context, shell, c.word, ExpandMode::words);
    bool names = false;
    // One word may expand to several fields, and a single field that names the folder is enough.
    for (const std::string& f : e.fields) names = names || names_data_folder(context, shell, f);
    EXPECT_EQ(names, c.names) << c.word << " in " << c.cwd;
  }
}

TEST(ProcessLookup, KillTargetsResolveToProcessIds) {
  using Kind = KillTarget::Kind;
  struct Case {
    std::string word;
    Kind kind;
    Pids pids;
  };
  // A sign before a number is dropped, so -4242 gives 4242. Filters such as head or tail do not
  // narrow the answer: pgrep -f tamlix | head -n 1 still gives 9, 10 and 300, a wider set than the
  // shell would signal. Asking ps for 78 gives an empty list, since the table has no such process.
  const Case cases[] = {
      {"$PID", Kind::pids, {123}},
      {"$UNSET", Kind::unnamed, {}},
      {"$!", Kind::pids, {}},
      {"${!}", Kind::pids, {}},
      {"-4242", Kind::pids, {4242}},
      {"+12", Kind::pids, {12}},
      {"$(cat app.pid)", Kind::pids, {123, 456}},
      {"$(cat $PIDFILE)", Kind::pids, {77, 78}},
      {"$(cat -- mine.pid)", Kind::pids, {77, 78}},
      {"$(tail -n 1 mine.pid)", Kind::pids, {77, 78}},
      {"`cat mine.pid`", Kind::pids, {77, 78}},
      {"$(< mine.pid)", Kind::pids, {77, 78}},
      {"$(pgrep -f tamlix | head -n 1)", Kind::pids, {9, 10, 300}},
      {"$(pgrep -x tamlix)", Kind::pids, {9, 10}},
      {"$(pgrep -n tamlix)", Kind::pids, {9, 10}},
      {"$(pgrep -f $X)", Kind::unnamed, {}},
      {"$(echo 5 x 6)", Kind::pids, {5, 6}},
      {"$(ps -o pid= -p 77)", Kind::pids, {77}},
      {"$(ps -o pid= -p 78)", Kind::pids, {}},
      // ps's other columns are no ids the guard can read.
      {"$(ps ax | grep x)", Kind::unnamed, {}},
      {"$(ps ax | awk '{print $1}')", Kind::unnamed, {}},
      {"$(tail -f app.log | grep 12)", Kind::unnamed, {}},
      {"$(cat words.pid)", Kind::unnamed, {}},
      {"$(cat /dev/zero)", Kind::unnamed, {}},
      {"abc", Kind::unnamed, {}},
      {"4242x", Kind::unnamed, {}},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    const KillTarget r = resolve_kill_target(context, {Kind::named, c.word, {}}, variables(context));
    EXPECT_EQ(r.kind, c.kind) << c.word;
    EXPECT_EQ(r.pids, c.pids) << c.word;
  }
  // Other targets come back as they are.
  ProbeTable t = table();
  JudgeContext context = t.context();
  EXPECT_EQ(resolve_kill_target(context, {Kind::every, "-1", {}}, variables(context)).kind, Kind::every);
}

TEST(ProcessLookup, PidFiles) {
  struct Case {
    std::string path;
    std::optional<Pids> pids;
  };
  const Case cases[] = {
      {"app.pid", Pids{123, 456}},   {"/work/mine.pid", Pids{77, 78}}, {"$PIDFILE", Pids{77, 78}},
      {"words.pid", std::nullopt},   {"empty.pid", std::nullopt},     {"missing.pid", std::nullopt},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    ShellState shell = variables(context);
    const Expanded e = expand_text_word(context, shell, c.path, ExpandMode::words);
    // front() needs at least one field, which each path here expands to; $PIDFILE becomes
    // /work/mine.pid.
    EXPECT_EQ(pids_in_file(context, e.fields.front(), shell), c.pids) << c.path;
  }
  // A pid file an earlier command of the call wrote holds what that command
  // printed, not what is in it now.
  ProbeTable t = table();
  JudgeContext context = t.context();
  ShellState shell = variables(context);
  // Judging and lookup share one context and shell, so the lookup sees what judging the redirect
  // left behind. Without that it would return 77 and 78 from the table.
  ASSERT_FALSE(judge_command_line(context, "pgrep tamlix > mine.pid", shell, 0));
  EXPECT_EQ(pids_in_file(context, "mine.pid", shell), std::nullopt);
}

TEST(ProcessLookup, PgrepIsWorkedOutOverTheProcessTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<Pids> pids;
  };
  // Plain patterns match the kernel name, -f the command line, and -x asks for the whole text: -fx
  // tamlix leaves 10, because 9 was started with a path and arguments. With -v tamlix, 300 is
  // included, as its name is node.
  const Case cases[] = {
      {{"tamlix"}, Pids{9, 10}},
      {{"-f", "tamlix"}, Pids{9, 10, 300}},
      {{"-fx", "tamlix"}, Pids{10}},
      {{"-i", "TAMLIX"}, Pids{9, 10}},
      {{"TAMLIX"}, Pids{}},
      {{"-x", "tam"}, Pids{}},
      {{"-v", "tamlix"}, Pids{77, 200, 300}},
      {{"-u", "0"}, Pids{200}},
      {{"-u0", "bash"}, Pids{200}},
      {{"-P", "1", "sleep"}, Pids{77}},
      {{"--full", "--", "-port"}, Pids{300}},
      {{"-n", "-f", "server"}, Pids{300}},
      {{"-o", "sle+p"}, Pids{77}},
      // What the guard does not follow gives no answer.
      {{"-c", "tamlix"}, std::nullopt},
      {{"-t", "pts/1"}, std::nullopt},
      {{"-r", "S", "x"}, std::nullopt},
      {{"("}, std::nullopt},
      {{"a", "b"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    EXPECT_EQ(pgrep_pids(context, c.args), c.pids) << testing::PrintToString(c.args);
  }
  ProbeTable t = table();
  JudgeContext context = t.context();
  // Unlike pgrep, killall ignores letter case here: the same TAMLIX gave pgrep an empty list.
  EXPECT_EQ(killall_pids(context, {"TAMLIX"}), Pids({9, 10}));
  EXPECT_EQ(killall_pids(context, {"-u", "0"}), Pids({200}));
  // A name with a slash is compared with the executable's path, which the table takes from the
  // command line's first word, so 10 drops out.
  EXPECT_EQ(killall_pids(context, {"/opt/t/tamlix"}), Pids({9}));
  EXPECT_EQ(killall_pids(context, {"-r", "^t.ml"}), Pids({9, 10}));
  EXPECT_EQ(killall_pids(context, {"-r", "("}), std::nullopt);
  // Listing signal names kills nobody, hence an empty list and not nullopt.
  EXPECT_EQ(killall_pids(context, {"-l"}), Pids{});
}

TEST(ProcessLookup, WhatOneCommandPrints) {
  struct Case {
    std::string command;
    std::optional<Pids> pids;
  };
  // Printed words that are no numbers are skipped, so echo 1 x 2 gives 1 and 2, unlike a pid file,
  // where reading stops. Output with no number at all, as from echo x, gives no answer.
  const Case cases[] = {
      {"echo 1 x 2", Pids{1, 2}},
      {"printf 7", Pids{7}},
      {"echo x", std::nullopt},
      {"pgrep -f tamlix", Pids{9, 10, 300}},
      {"pgrep -f $X", std::nullopt},
      {"pgrep -f other", Pids{}},
      {"pidof tamlix", Pids{9, 10}},
      {"awk x", std::nullopt},
      {"cat app.pid", Pids{123, 456}},
      {"head -n 1", std::nullopt},
      {"ps -o pid= -p 77", Pids{77}},
      {"ps -o pid= -C sleep", Pids{77}},
      {"ps -e -o pid=", Pids{9, 10, 77, 200, 300}},
      {"ps -o pid,comm -p 77", std::nullopt},
      {"< mine.pid", Pids{77, 78}},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    const SplitCommand split = split_shell_command(c.command);
    // An assertion that ends the test, because commands[0] is read next.
    ASSERT_EQ(split.commands.size(), 1u) << c.command;
    EXPECT_EQ(substitution_pids(context, split.commands[0], variables(context)), c.pids) << c.command;
  }
}

// The lookups read /proc and the words themselves: whatever a substitution
// asks for is never run, not even while the call is judged.
TEST(ProcessLookup, LookupsRunNothing) {
  TempDir tmp;
  const fs::path settings = tmp / "settings.json";
  tamlix::test::write_all(settings, "{\"kept\": true}\n");
  const fs::path marker = tmp / "marker";
  const fs::path script = tmp / "s.sh";
  tamlix::test::write_all(script, "#!/bin/sh\ntouch " + marker.string() + "\n");
  // The script has to be executable; otherwise a missing marker would prove nothing about whether
  // the guard tried to run it.
  fs::permissions(script, fs::perms::owner_all);
  LiveGuardSetup setup;
  setup.home = tmp.path();
  setup.cwd = tmp.path();
  // Each line would leave a trace if its substitution ran: sort -o and uniq would overwrite the
  // settings file, the script and sh would create the marker, and cat /dev/zero would never
  // finish.
  const std::string lines[] = {
      "kill $(sort -o " + settings.string() + " /dev/null)",
      "kill $(sort --compress-program=" + script.string() + " -S 1 /etc/hostname)",
      "kill $(sh -c 'touch " + marker.string() + "')",
      "kill $(uniq /etc/hostname " + settings.string() + ")",
      "pkill -f $(" + script.string() + ")",
      "kill $(cat /dev/zero) $(cat /dev/zero) $(cat /dev/zero)",
  };
  const auto started = std::chrono::steady_clock::now();
  for (const std::string& line : lines) {
    // The hook's answer is dropped because the test is about side effects and time, whatever the
    // verdict.
    const nlohmann::ordered_json call = {{"tool_name", "Bash"}, {"tool_input", {{"command", line}}}};
    (void)live_guard_hook(call, setup);
  }
  // The two seconds cover all the lines together, so an endless read of /dev/zero shows up here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(tamlix::test::read_all(settings), "{\"kept\": true}\n");
  EXPECT_FALSE(fs::exists(marker));
}
