#include "guards/process_lookup.hpp"

#include <gtest/gtest.h>

#include "guards/probe_table.hpp"

using namespace tamlix::guards;
using tamlix::test::Pids;
using tamlix::test::ProbeTable;

namespace {

ProbeTable table() {
  ProbeTable t;
  t.env["USER"] = "o";
  t.env["LOOP"] = "$USER";
  t.files["/work/app.pid"] = "123 456 abc 789";
  t.files["/work/mine.pid"] = "  77\n78\n";
  t.files["/work/words.pid"] = "abc 123";
  t.files["/work/empty.pid"] = "";
  t.pgrep[{"-f", "tamlix"}] = Pids{9, 10};
  t.shell["'ps' '-o' 'pid=' '-p' '77'"] = "   77\n";
  t.shell["'ps' 'ax' | 'grep' 'x'"] = "1 x\n2 y\n";
  t.shell["'/usr/bin/ps' 'ax'"] = "5\n";
  return t;
}

const Variables variables{{"HOME", "/home/o"}, {"PID", "123"}, {"PIDFILE", "/work/mine.pid"}, {"P", "9"}};

}  // namespace

TEST(ProcessLookup, VariablesArePutIn) {
  struct Case {
    std::string word;
    std::string expanded;
  };
  const Case cases[] = {
      {"$PID", "123"},
      {"${PID}", "123"},
      {"$PIDFILE", "/work/mine.pid"},
      {"${PIDFILE}x", "/work/mine.pidx"},
      {"$PIDx", "123x"},
      {"~/x", "/home/o/x"},
      {"~", "/home/o"},
      {"a~/x", "a~/x"},
      {"  $HOME/y ", "/home/o/y"},
      {"$USER-x", "o-x"},
      {"${USER}", "o"},
      {"$LOOP", "$USER"},
      {"${HOME", "${HOME"},
      {"${UNSET}", "${UNSET}"},
      {"$UNSET", "$UNSET"},
      {"$!", "$!"},
      {"${!}", "${!}"},
      {"$1", "$1"},
      {"$", "$"},
      {"$(pgrep x)", "$(pgrep x)"},
      {"cost $5 and $P", "cost $5 and 9"},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    EXPECT_EQ(expand_shell_vars(context, c.word, variables), c.expanded) << c.word;
  }
}

TEST(ProcessLookup, ExpansionsTheGuardCannotRead) {
  struct Case {
    std::string text;
    bool unreadable;
  };
  const Case cases[] = {
      {"`date`", true}, {"$!", true},   {"$(x)", true}, {"$_", true},  {"${X}", true}, {"$a", true},
      {"$Z", true},     {"$1", false},  {"$?", false},  {"$$", false}, {"a$", false},  {"plain", false},
      {"", false},      {"$-", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_unreadable_expansion(c.text), c.unreadable) << c.text;
}

TEST(ProcessLookup, WordsThatNameTheDataFolder) {
  struct Case {
    std::string word;
    std::string cwd;
    bool names;
  };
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
    ProbeTable t = table();
    JudgeContext context = t.context();
    context.cwd = c.cwd;
    EXPECT_EQ(names_data_folder(context, c.word, variables), c.names) << c.word << " in " << c.cwd;
  }
}

TEST(ProcessLookup, KillTargetsResolveToProcessIds) {
  using Kind = KillTarget::Kind;
  struct Case {
    std::string word;
    Kind kind;
    Pids pids;
  };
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
      {"$(pgrep -f tamlix | head -n 1)", Kind::pids, {9, 10}},
      {"$(pgrep -f $X)", Kind::unnamed, {}},
      {"$(echo 5 x 6)", Kind::pids, {5, 6}},
      {"$(ps -o pid= -p 77)", Kind::pids, {77}},
      {"$(ps ax | grep x)", Kind::pids, {1, 2}},
      {"$(ps ax | awk '{print $1}')", Kind::unnamed, {}},
      {"$(tail -f app.log | grep 12)", Kind::unnamed, {}},
      {"$(cat words.pid)", Kind::unnamed, {}},
      {"abc", Kind::unnamed, {}},
      {"4242x", Kind::unnamed, {}},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    const KillTarget r = resolve_kill_target(context, {Kind::named, c.word, {}}, variables);
    EXPECT_EQ(r.kind, c.kind) << c.word;
    EXPECT_EQ(r.pids, c.pids) << c.word;
  }
  // Other targets come back as they are.
  ProbeTable t = table();
  JudgeContext context = t.context();
  EXPECT_EQ(resolve_kill_target(context, {Kind::every, "-1", {}}, variables).kind, Kind::every);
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
    EXPECT_EQ(pids_in_file(context, c.path, variables), c.pids) << c.path;
  }
}

TEST(ProcessLookup, OnlyReadOnlyPipelinesRun) {
  struct Case {
    std::string text;
    std::optional<std::string> script;  // what reaches the shell; none when nothing may run
  };
  const Case cases[] = {
      {"ps -o pid= -p 77", "'ps' '-o' 'pid=' '-p' '77'"},
      {"ps ax | grep x", "'ps' 'ax' | 'grep' 'x'"},
      {"/usr/bin/ps ax", "'/usr/bin/ps' 'ax'"},
      {"echo $PID", "'echo' '123'"},
      {"echo", "'echo'"},
      {"ps", "'ps'"},
      {"echo \"it's\"", "'echo' 'it'\\''s'"},
      {"cat", std::nullopt},
      {"grep x", "'grep' 'x'"},
      {"ps ax | awk '{print $1}'", std::nullopt},
      {"./ps ax", std::nullopt},
      {"/tmp/bin/ps ax", std::nullopt},
      {"/usr/bin/../../tmp/ps", std::nullopt},
      {"tail -f x", std::nullopt},
      {"tail -F x", std::nullopt},
      {"tail --follow=name x", std::nullopt},
      {"tail -n 1 x", "'tail' '-n' '1' 'x'"},
      {"echo $(id)", std::nullopt},
      {"cat x > y", std::nullopt},
      {"grep x < y", std::nullopt},
      {"grep x <<< y", std::nullopt},
      {"echo $UNSET", std::nullopt},
      {"", std::nullopt},
      {"ps; rm -rf /", std::nullopt},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    (void)run_readonly_pipeline(context, c.text, variables);
    if (c.script) EXPECT_EQ(t.shell_asked, std::vector<std::string>{*c.script}) << c.text;
    else EXPECT_TRUE(t.shell_asked.empty()) << c.text;
  }
  ProbeTable t = table();
  JudgeContext context = t.context();
  EXPECT_EQ(run_readonly_pipeline(context, "ps ax | grep x", variables), "1 x\n2 y\n");
}

TEST(ProcessLookup, WhatOneCommandPrints) {
  struct Case {
    std::string command;
    std::optional<Pids> pids;
  };
  const Case cases[] = {
      {"echo 1 x 2", Pids{1, 2}},
      {"printf 7", Pids{7}},
      {"echo x", std::nullopt},
      {"pgrep -f tamlix", Pids{9, 10}},
      {"pgrep -f $X", std::nullopt},
      {"pgrep -f other", Pids{}},
      {"awk x", std::nullopt},
      {"cat app.pid", Pids{123, 456}},
      {"head -n 1", std::nullopt},
      {"ps -o pid= -p 77", Pids{77}},
      {"ps -o pid= -p 77 > out", std::nullopt},
      {"< mine.pid", Pids{77, 78}},
  };
  for (const Case& c : cases) {
    ProbeTable t = table();
    JudgeContext context = t.context();
    const SplitCommand split = split_shell_command(c.command);
    ASSERT_EQ(split.commands.size(), 1u) << c.command;
    EXPECT_EQ(substitution_pids(context, split.commands[0], variables), c.pids) << c.command;
  }
}
