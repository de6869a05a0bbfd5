/*
 * Drives the queue and decision commands through the command table, as a page would, against an HQ
 * in a temporary folder. Settings are saved there first, because the commands accept just the HQ
 * named in them. The kit's scripts are replaced by small shell fakes that record their arguments,
 * environment or pid, so a test can see what the program handed over. Where a script is absent,
 * the tests check that the program edits QUEUE.md or ASKS.md itself. Drainers run detached, so
 * tests wait for the files they leave instead of for the call.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/command_table.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "lists/ask_settle.hpp"
#include "lists/commands.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/queue_change.hpp"
#include "core/busy.hpp"
#include "lists/queue_kick.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using test::read_all;
using test::TempDir;
using test::write_all;

// The lists' commands called as a page calls them, with the saved HQ in a
// data folder of the test's own and the kit's scripts as small fakes.
class QueueCommands : public testing::Test {
 protected:
  // The settings must exist before a command is called, since the saved hq_root decides which
  // folder may be touched. No scripts are written here, so a test starts with an HQ that has none
  // and adds those it needs.
  void SetUp() override {
    register_lists_commands(table);
    fs::create_directories(hq / ".viviro" / "scripts");
    test::write_file(data / "settings.json",
                     core::json::dump_compact(Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}));
  }

  // Runs the command's body on the calling thread and ignores where the table says it should run.
  // The value is JSON text, which is why the tests below expect quotes around plain messages.
  Result<std::string> call(const std::string& name, Json args) {
    core::Call c;
    c.name = name;
    c.args = std::move(args);
    const core::RegisteredCommand* command = table.find(name);
    if (!command) return fail("no command " + name);
    return command->body(c);
  }
  // The mode is set after the text and replaces the old one, so a test can also write a script
  // that may not run.
  void script(const std::string& name, const std::string& body, fs::perms mode = fs::perms::owner_all) const {
    fs::path file = hq / ".viviro" / "scripts" / name;
    write_all(file, "#!/usr/bin/env bash\n" + body);
    fs::permissions(file, mode);
  }
  std::string queue() const { return read_all(hq / "QUEUE.md"); }
  // Waits for a file a detached child writes (whole: the fakes rename it into place).
  static std::string wait_for(const fs::path& file) {
    // Gives up after 200 waits of 50 milliseconds, about ten seconds, and returns a text that no
    // fake writes.
    for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(file) ? read_all(file) : std::string("(never written)");
  }

  // Members are built in this order, and the environment and paths below read tmp, so it has to
  // stay first. The variables are put in place before a command can look them up.
  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  // Has to match the folder the program derives from XDG_DATA_HOME, or the commands would not find
  // the settings written in SetUp.
  fs::path data = tmp.path() / "share" / "com.tamlix.app";
  fs::path hq = tmp.path() / "HQ";
  core::CommandTable table;
};

TEST_F(QueueCommands, EveryQueueAndDecisionCommandIsOnThePool) {
  for (const char* name : {"append_queue_item", "edit_queue_item", "delete_queue_item", "dismiss_queue_item", "queue_set_status",
                           "clear_done_queue_items", "asks_answer", "asks_dismiss", "read_decisions"}) {
    // Stops the test on a missing name, because the next line follows the pointer.
    ASSERT_NE(table.find(name), nullptr) << name;
    EXPECT_EQ(table.find(name)->runs, core::Runs::pool) << name;
  }
  EXPECT_TRUE(table.duplicates().empty());
}

// Two variables are set in the parent purely so that their absence from the child's environment
// proves something. The request's text carries a status marker of its own, which must not be read
// as the row's state.
TEST_F(QueueCommands, AnAddedRequestIsDefusedAndKicksADrainerWithACleanedEnvironment) {
  test::ScopedEnv key{"VORAZO_API_KEY", "sk-secret"};
  test::ScopedEnv depth{"HQ_CHAIN_DEPTH", "3"};
  // The environment goes to a temporary name and is then renamed, so wait_for cannot see a
  // half-written file.
  script("queue-drain.sh", "env > \"$PWD/drainer-env.txt.tmp\"; mv \"$PWD/drainer-env.txt.tmp\" \"$PWD/drainer-env.txt\"\n"
                           "echo \"$(date) | drained\" >> Log/DRAIN.md\n");
  fs::create_directories(hq / "Log");
  // The empty kind comes out as "request", and the dash given for "to" leaves no field in the row.
  auto added = call("append_queue_item", {{"hqRoot", hq.string()}, {"text", "Fix <!-- status:done --> it"}, {"kind", ""},
                                          {"project", "site"}, {"to", "-"}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, "null");
  std::string text = queue();
  EXPECT_TRUE(text.starts_with("# Queue\n\n## ")) << text;
  // A space inside the comment marks breaks the marker in the words, so the row has one real
  // marker, at its end. The stamp is compared up to "20" so that the test doesn't depend on the
  // date.
  EXPECT_NE(text.find("\n\n- [ ] Fix < !-- status:done -- > it  <!-- status:queued added:20"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" kind:request project:site -->\n")) << text;

  std::string env = wait_for(hq / "drainer-env.txt");
  EXPECT_NE(env.find("HQ_APP_CONFIG=" + data.string() + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("VORAZO_API_KEY"), std::string::npos) << env;
  EXPECT_EQ(env.find("HQ_CHAIN_DEPTH"), std::string::npos) << env;
  EXPECT_NE(env.find("\nPATH="), std::string::npos);
  // Every agent it starts goes through the program's sandbox, on the throttle's
  // models: balanced when the dial was never moved.
  EXPECT_NE(env.find(fmt::format("\nHQ_SANDBOX={}\n", test::program_path())), std::string::npos) << env;
  EXPECT_NE(env.find("\nTAMLIX_WORKER_MODEL=viviro-opus-5-5\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTAMLIX_WORKER_EFFORT=medium\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("TAMLIX_FLOOR_MODEL"), std::string::npos) << env;

  // Text made of spaces and line breaks counts as empty, and the check after this one shows that
  // the queue was not written.
  EXPECT_EQ(call("append_queue_item", {{"text", " \n "}, {"kind", "request"}}).error(), "a queue item needs some text");
  EXPECT_EQ(queue(), text);
}

// The brains the drainer's runs start are those her turns run on, found by
// the program's one lookup and handed over: a program set in Settings, one
// under npm's user prefix (which ~/.npmrc names and PATH does not hold), and
// none for agy where only Google's Gemini CLI is installed (the kit's Gemini
// runs speak agy's protocol). The kit looks none of them up itself.
TEST_F(QueueCommands, AKickHandsTheDrainerTheBrainsHerTurnsRunOn) {
  const fs::path own = tmp.path() / "own" / "viviro";
  test::write_file(own, "#!/bin/sh\n");
  // The prefix is quoted and starts with a tilde, and a comment line stands before it, so the
  // lookup has to cope with all three.
  test::write_file(tmp.path() / ".npmrc", "; npm's own settings\nprefix = \"~/.npm-packages\"\n");
  test::write_file(tmp.path() / ".npm-packages/bin/codex", "#!/bin/sh\n");
  test::write_file(tmp.path() / ".local/bin/gemini", "#!/bin/sh\n");
  for (const fs::path& p : {own, tmp.path() / ".npm-packages/bin/codex", tmp.path() / ".local/bin/gemini"})
    fs::permissions(p, fs::perms::owner_all);
  test::write_file(data / "settings.json",
                   core::json::dump_compact(Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"},
                                                 {"providers", {{"order", {"viviro"}}, {"binaries", {{"viviro", own.string()}}}}}}));
  // A narrow PATH keeps the brains installed in the developer's own folders out of the lookup.
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  // An inherited value must not win: the drainer has to be given the path the program found
  // itself.
  test::ScopedEnv handed{"HQ_BRAIN_CODEX", "/somewhere/an/agent/wrote/codex"};
  script("queue-drain.sh", "env > \"$PWD/drainer-env.txt.tmp\"; mv \"$PWD/drainer-env.txt.tmp\" \"$PWD/drainer-env.txt\"\n");
  ASSERT_TRUE(kick_queue_drain(hq));
  // The added line break lets a variable on the first line be found by the same "\nNAME=" pattern
  // as the others.
  const std::string env = "\n" + wait_for(hq / "drainer-env.txt");
  EXPECT_NE(env.find("\nHQ_BRAIN_VIVIRO=" + own.string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nHQ_BRAIN_CODEX=" + (tmp.path() / ".npm-packages/bin/codex").string() + "\n"), std::string::npos)
      << env;
  // The variable is present but empty, which tells the kit that there is no such brain. Left out,
  // it would say nothing either way.
  EXPECT_NE(env.find("\nHQ_BRAIN_AGY=\n"), std::string::npos) << env;
}

// The pid the script reports for itself must equal the one returned, so no extra shell may stand
// between them. What the fake prints does not turn up in Log/DRAIN.md.
TEST_F(QueueCommands, AKickGivesTheDrainersOwnPidAndLeavesItsOutputNowhere) {
  script("queue-drain.sh", "echo noise; echo more noise >&2; echo $$ > \"$PWD/pid.tmp\"; mv \"$PWD/pid.tmp\" \"$PWD/pid.txt\"\n");
  auto pid = kick_queue_drain(hq);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_for(hq / "pid.txt"), std::to_string(*pid) + "\n");
  EXPECT_EQ(last_drain_line(hq), "nothing in Log/DRAIN.md");
  test::write_file(hq / "Log" / "DRAIN.md", "first\n" + std::string(250, 'x') + "\n  \n");
  // Blank lines at the end are skipped, and the line of 250 characters is cut to 200 with an
  // ellipsis added.
  EXPECT_EQ(last_drain_line(hq), std::string(200, 'x') + "…");
}

// The kick alone fails with a reason, but adding a request succeeds all the same: the row is kept
// for later even if nothing can pick it up now.
TEST_F(QueueCommands, AKickWithoutARunnableDrainerStillQueuesTheRow) {
  script("queue-drain.sh", "exit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::path drainer = kit_script_path(hq, "queue-drain.sh");
  EXPECT_EQ(kick_queue_drain(hq).error(), drainer.string() + " is missing or not executable");
  auto added = call("append_queue_item", {{"text", "Renew the cert"}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_NE(queue().find("- [ ] Renew the cert  <!-- status:queued"), std::string::npos);
}

// A row can be in flight in two ways: its own status says dispatched, or the drain log has a
// DISPATCHING line for its words with no return after it. The second matters because the row still
// reads queued at that moment.
TEST_F(QueueCommands, EditsAreRefusedWhileARunStartsTheRow) {
  write_all(hq / "QUEUE.md", "# Queue\n\n- [ ] Fix the login  <!-- status:queued added:A -->\n- [ ] Busy  <!-- status:dispatched -->\n");
  test::write_file(hq / "Log" / "DRAIN.md", "2026-01-31 09:00 | DISPATCHING to web: Fix the login\n");
  auto edit = [&](const std::string& words, const std::string& to) {
    // The Busy row has no added stamp, so null is sent for it.
    return call("edit_queue_item", {{"text", words}, {"added", words == "Busy" ? Json() : Json("A")}, {"newText", to}});
  };
  EXPECT_EQ(edit("Fix the login", "Fix the login page").error(), std::string(EDIT_IN_FLIGHT));
  EXPECT_EQ(edit("Busy", "Less busy").error(), std::string(EDIT_IN_FLIGHT));
  // The return line ends the flight even though the run failed with rc=1, and the same edit is
  // then allowed.
  test::write_file(hq / "Log" / "DRAIN.md", "2026-01-31 09:00 | DISPATCHING to web: Fix the login\n2026-01-31 09:05 | returned from web rc=1\n");
  // Words are compared with their spacing evened out, so a change of spaces alone is no edit and
  // leaves no stamp.
  EXPECT_EQ(*edit("Fix the login", "  Fix the   login "), "\"unchanged\"");
  EXPECT_EQ(*edit("Fix the login", "Fix the login page"), "\"edited\"");
  EXPECT_EQ(*edit("Fix the login page", "Fix the login page now"), "\"edited\"");
  std::string text = queue();
  EXPECT_NE(text.find("- [ ] Fix the login page now  <!-- status:queued added:A edited:20"), std::string::npos) << text;
  // First and last match at the same place mean that the second edit replaced the stamp of the
  // first instead of adding another.
  EXPECT_EQ(text.find("edited:"), text.rfind("edited:"));
  // The marker is refused in capitals too, and the whole edit is dropped rather than cleaned up.
  EXPECT_EQ(edit("Fix the login page now", "set STATUS:done").error(),
            "the words can't contain “status:” — HQ's scripts read that as the row's state");
  EXPECT_EQ(edit("Fix the login page now", " ").error(), "a queue item needs some text — nothing was changed");
  EXPECT_EQ(queue(), text);
}

// Words and added stamp together pick the row. If two rows fit, neither is removed and the error
// gives their count, with a dash for the missing stamp.
TEST_F(QueueCommands, DeletesNeverGuess) {
  write_all(hq / "QUEUE.md", "- [ ] twin  <!-- status:queued -->\n- [ ] twin  <!-- status:queued -->\n- [ ] gone soon  <!-- status:failed added:A -->\n");
  std::string before = queue();
  EXPECT_EQ(call("delete_queue_item", {{"text", "twin"}}).error(), "2 queue rows read \"twin\" with added:- — not deleting a guess");
  EXPECT_EQ(queue(), before);
  EXPECT_EQ(call("delete_queue_item", {{"text", "  "}}).error(), "which row? no text was given");
  EXPECT_EQ(*call("delete_queue_item", {{"text", "gone soon"}, {"added", "A"}}), "\"deleted “gone soon”\"");
  // Only the matched line is taken out; the twins keep their exact text.
  EXPECT_EQ(queue(), "- [ ] twin  <!-- status:queued -->\n- [ ] twin  <!-- status:queued -->\n");
}

// Without queue.sh the program applies the rules for moving a row itself. Failed and dismissed
// rows may be queued again, a needs-owner row may be dismissed, and a done row cannot be retried.
TEST_F(QueueCommands, RetryAndDismissWithoutQueueShMoveTheRowHere) {
  write_all(hq / "QUEUE.md",
            "- [ ] a  <!-- status:failed added:A reason:broke -->\n- [ ] b  <!-- status:done -->\n"
            "- [ ] c  <!-- status:dismissed reason:old -->\n- [ ] d  <!-- status:needs-owner -->\n");
  auto set = [&](const std::string& text, Json added, const std::string& to) {
    return call("queue_set_status", {{"text", text}, {"added", added}, {"to", to}});
  };
  EXPECT_EQ(set("a", "A", "done").error(), "a row can be dismissed or retried, not set to done");
  EXPECT_EQ(set("b", nullptr, "queued").error(), "a done row can't be retried");
  // A dash for the added stamp stands for none, so it finds row c, which has no stamp; the refusal
  // is about its state.
  EXPECT_EQ(set("c", "-", "dismissed").error(), "a dismissed row can't be dismissed");
  EXPECT_EQ(set("zz", nullptr, "queued").error(), "no queue row reads \"zz\"; it may have moved, reload");
  EXPECT_EQ(*set("a", "A", "queued"), "\"Queued again. This HQ has no drainer to pick it up; ask Dovrin for it in the chat.\"");
  EXPECT_EQ(*set("d", nullptr, "dismissed"), "\"Dismissed.\"");
  EXPECT_EQ(*set("c", nullptr, "queued"), "\"Queued again. This HQ has no drainer to pick it up; ask Dovrin for it in the chat.\"");
  // Queueing again drops the old reason but keeps the added stamp. The new reason is written with
  // underscores because spaces part the fields in the marker.
  EXPECT_EQ(queue(),
            "- [ ] a  <!-- status:queued added:A -->\n- [ ] b  <!-- status:done -->\n"
            "- [ ] c  <!-- status:queued -->\n- [ ] d  <!-- status:dismissed reason:dismissed_by_owner -->\n");
}

TEST_F(QueueCommands, RetryAndDismissGoThroughQueueSh) {
  write_all(hq / "QUEUE.md", "- [ ] a  <!-- status:failed added:A -->\n- [ ] b  <!-- status:needs-owner added:B -->\n");
  // The arguments are written afresh on each call, ending with the value of HQ_QA_WAIT_SECS, so
  // one line shows both what was passed and that the script is told to wait zero seconds.
  script("queue.sh",
         "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"; echo \"$HQ_QA_WAIT_SECS\" >> \"$(dirname \"$0\")/args.txt\"\n"
         "echo \"1 item(s) -> $3\"\n");
  script("queue-drain.sh", "touch \"$PWD/kicked\"\n");
  EXPECT_EQ(*call("queue_set_status", {{"text", "b"}, {"added", "B"}, {"to", "dismissed"}}), "\"Dismissed.\"");
  // The call names the status the row had when it was looked up as well as the new one, and finds
  // the row by its added stamp. The two empty places are arguments passed as empty strings; a
  // reason is sent for a dismissal, not for a retry.
  EXPECT_EQ(read_all(hq / ".viviro/scripts/args.txt"), "set-if|needs-owner|dismissed|added:B|||--reason|dismissed by owner|0\n");
  EXPECT_EQ(*call("queue_set_status", {{"text", "a"}, {"added", "A"}, {"to", "queued"}}), "\"Queued again; the drainer picks it up next.\"");
  EXPECT_EQ(read_all(hq / ".viviro/scripts/args.txt"), "set-if|failed|queued|added:A|||0\n");
  EXPECT_NE(wait_for(hq / "kicked"), "(never written)");

  // This fake exits with 0 yet reports no move, so success is judged by what the script says, not
  // by its exit status alone.
  script("queue.sh", "echo \"no match for: $4\"\n");
  EXPECT_EQ(call("queue_set_status", {{"text", "a"}, {"added", "A"}, {"to", "queued"}}).error(),
            "queue.sh did not move it: no match for: added:A");
  // A script that is there but cannot run is an error. The program does not fall back to moving
  // the row itself, as it does when there is no script.
  script("queue.sh", "exit 0\n", fs::perms::owner_read);
  EXPECT_EQ(call("queue_set_status", {{"text", "a"}, {"added", "A"}, {"to", "queued"}}).error(),
            kit_script_path(hq, "queue.sh").string() + " is not executable");
}

// The test's own pid serves as the live run, since that process is sure to exist. A retry would
// send the work a second time, so it is refused, while a dismissal starts nothing and goes
// through.
TEST_F(QueueCommands, ARetryOfARowALiveRunHoldsIsRefused) {
  write_all(hq / "QUEUE.md", "- [ ] busy  <!-- status:dispatched -->\n");
  std::string pid = std::to_string(::getpid());
  test::write_file(hq / "Log" / ".dispatch" / ("req-" + pid + ".txt"), pid + "\nMon Jan  1\nsomething else\nbusy\n");
  EXPECT_EQ(call("queue_set_status", {{"text", "busy"}, {"to", "queued"}}).error(),
            "a run is working on this right now; retrying would send it twice");
  EXPECT_EQ(*call("queue_set_status", {{"text", "busy"}, {"to", "dismissed"}}), "\"Dismissed.\"");

  // The record of the rows a run took counts the same; a record naming another pid does not.
  write_all(hq / "QUEUE.md", "- [ ] taken  <!-- status:dispatched -->\n- [ ] other  <!-- status:dispatched -->\n");
  test::write_file(hq / "Log" / ".dispatch" / ("run-" + pid + ".queue"), pid + "\n\ntaken\n");
  // The file name has an extra 0 after the pid while the first line has the pid itself. The two
  // disagree, so the record does not hold the row and its retry is allowed.
  test::write_file(hq / "Log" / ".dispatch" / ("run-" + pid + "0.queue"), pid + "\n\nother\n");
  EXPECT_EQ(call("queue_set_status", {{"text", "taken"}, {"to", "queued"}}).error(),
            "a run is working on this right now; retrying would send it twice");
  EXPECT_TRUE(call("queue_set_status", {{"text", "other"}, {"to", "queued"}}));
}

// A folder other than the saved one is refused before its files are looked at, even though it
// holds a row that would match.
TEST_F(QueueCommands, QueueCommandsWorkOnlyInTheSavedHq) {
  write_all(hq / "QUEUE.md", "- [x] one  <!-- status:done -->\n");
  auto dismissed = call("dismiss_queue_item", {{"hqRoot", hq.string()}, {"text", "one"}});
  ASSERT_TRUE(dismissed) << dismissed.error();
  EXPECT_EQ(*dismissed, R"({"outcome":"dismissed","message":"Dismissed. This HQ has no qa.sh, so it is not on a QA list."})");

  fs::path elsewhere = tmp.path() / "Elsewhere";
  test::write_file(elsewhere / "QUEUE.md", "- [x] two  <!-- status:done -->\n");
  for (const char* name : {"clear_done_queue_items", "dismiss_queue_item", "edit_queue_item", "delete_queue_item", "append_queue_item"}) {
    // One set of arguments serves all five commands, with the new words there for the edit.
    auto refused = call(name, {{"hqRoot", elsewhere.string()}, {"text", "two"}, {"newText", "three"}});
    EXPECT_EQ(refused.error(), elsewhere.string() + " is not the HQ folder in Settings, and only that folder can be used here") << name;
  }
  EXPECT_EQ(read_all(elsewhere / "QUEUE.md"), "- [x] two  <!-- status:done -->\n");
}

// ---- Decisions ----

TEST_F(QueueCommands, ReadDecisionsGivesTheNewestReportsOwnerAsksInTheSavedHqOnly) {
  // The middle dot parts one NEEDS OWNER line into two asks. The team, Web, can be read from the
  // file name, after the date and time.
  test::write_file(hq / "Log" / "Reports" / "20260131-0900-Web-login.md",
            "# Web team\n\n## Reply\n\nDone: fixed.\n\nNEEDS OWNER: renew the <b>cert</b> · pick a colour\n");
  // The same ask in other letter case and in an older report; the newer report's wording is the
  // one that is kept.
  write_all(hq / "Log" / "Reports" / "20260130-0900-Ops-old.md", "# Ops\n\n## Reply\n\nNEEDS OWNER: Renew the <B>CERT</B>\n");
  auto read = [&](std::int64_t since, int limit) {
    return call("read_decisions", {{"hqRoot", hq.string()}, {"sinceUnix", since}, {"limit", limit}});
  };
  auto all = read(0, 10);
  ASSERT_TRUE(all) << all.error();
  const std::string report = (hq / "Log" / "Reports" / "20260131-0900-Web-login.md").string();
  auto rows = *core::json::parse_text(*all);
  ASSERT_EQ(rows.size(), 2u) << *all;  // the older report's ask is the same words, once
  EXPECT_EQ(rows[0]["text"], "renew the <b>cert</b>");
  EXPECT_EQ(rows[0]["team"], "Web");
  EXPECT_EQ(rows[0]["report"], report);
  EXPECT_EQ(rows[0]["source"], "report");
  EXPECT_EQ(rows[1]["text"], "pick a colour");
  std::vector<std::string> keys;
  // The keys are collected in the order they were written, so the check covers their sequence as
  // well as their names.
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "team", "text", "report", "source"}));
  EXPECT_EQ(*read(0, 0), "[]");
  EXPECT_EQ(*read(4102444800, 10), "[]");  // nothing stamped after 2100
  // A missing sinceUnix is an error that names the key, not a silent zero, which would mean every
  // report.
  EXPECT_EQ(call("read_decisions", {{"hqRoot", hq.string()}, {"limit", 5}}).error(),
            "invalid args `sinceUnix` for command `read_decisions`: command read_decisions missing required key sinceUnix");
  fs::path elsewhere = tmp.path() / "Elsewhere";
  fs::create_directories(elsewhere);
  EXPECT_EQ(call("read_decisions", {{"hqRoot", elsewhere.string()}, {"sinceUnix", 0}, {"limit", 5}}).error(),
            elsewhere.string() + " is not the HQ folder in Settings, and only that folder can be used here");
}

TEST_F(QueueCommands, WithoutAsksShTheProgramSettlesTheDecisionItself) {
  // Two rows share the id q-2, to show further down that settling an id settles both of them.
  write_all(hq / "ASKS.md",
            "# Asks\n\n- [ ] Ship now or hold?  <!-- id:q-1 team:web report:- state:open project:site -->\n"
            "- [ ] Twin  <!-- id:q-2 team:- state:open -->\n- [ ] Twin again  <!-- id:q-2 team:- state:open -->\n");
  std::vector<std::string> events;
  auto listener = core::add_event_listener([&](const std::string& name, const std::string& payload) { events.push_back(name + " " + payload); });
  auto answered = call("asks_answer", {{"id", " q-1\n"}, {"reply", " ship it "}});
  // The listener holds a reference to a local vector, so it is removed before the first assertion
  // that could leave the test early.
  core::remove_event_listener(listener);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "\"answered q-1 -> queued for web\"");
  EXPECT_EQ(events, (std::vector<std::string>{R"(dovrin://asks-changed {"reason":"answer","ids":["q-1"]})"}));
  // One answer makes two changes: the ask is ticked and stamped here, and a request with the
  // question, the reply and the ask's project goes on the queue for the team.
  std::string asks = read_all(hq / "ASKS.md");
  EXPECT_NE(asks.find("- [x] Ship now or hold?  <!-- id:q-1 team:web report:- state:answered answered:20"), std::string::npos) << asks;
  EXPECT_NE(queue().find("- [ ] Answer to q-1 (web): asked \"Ship now or hold?\" — owner says: ship it  <!-- status:queued added:"),
            std::string::npos)
      << queue();
  EXPECT_NE(queue().find(" kind:request answers:q-1 project:site -->"), std::string::npos) << queue();

  // The state written by the first answer is what blocks the second, so the queue does not get the
  // reply twice.
  EXPECT_EQ(call("asks_answer", {{"id", "q-1"}, {"reply", "again"}}).error(),
            "ask q-1 is already answered; answering it again would queue a duplicate reply");
  EXPECT_EQ(*call("asks_dismiss", {{"id", "q-2"}, {"why", ""}}), "\"dismissed q-2\"");
  asks = read_all(hq / "ASKS.md");
  EXPECT_NE(asks.find("Twin  <!-- id:q-2 team:- state:handled answered:"), std::string::npos) << asks;
  EXPECT_NE(asks.find("Twin again  <!-- id:q-2 team:- state:handled answered:"), std::string::npos) << asks;
  // An empty reason is replaced by a standard one before it is noted in the decisions log.
  EXPECT_NE(read_all(hq / "Log" / "DECISIONS.md").find(" | ask q-2 dismissed: dismissed by the owner\n"), std::string::npos);
}

// The reply and the id are judged before the file is looked for, which is why the first two errors
// come although there is no ASKS.md yet.
TEST_F(QueueCommands, DecisionsAreCheckedBeforeAnythingRuns) {
  EXPECT_EQ(call("asks_answer", {{"id", "q-1"}, {"reply", "   "}}).error(), "a reply needs some text");
  EXPECT_EQ(call("asks_answer", {{"id", "q 1"}, {"reply", "yes"}}).error(), "not an ask id: q 1");
  EXPECT_EQ(call("asks_answer", {{"id", "q-1"}, {"reply", "yes"}}).error(), "no ASKS.md at " + (hq / "ASKS.md").string());
  // The first row sits inside a code fence, so it is an example and not an ask. The second is a
  // real one, but its held state cannot be settled.
  write_all(hq / "ASKS.md", "```\n- [ ] Example  <!-- id:q-9 state:open -->\n```\n- [ ] Held  <!-- id:q-3 state:held -->\n");
  EXPECT_EQ(call("asks_answer", {{"id", "q-9"}, {"reply", "yes"}}).error(), "no ask with id q-9 in " + (hq / "ASKS.md").string());
  EXPECT_EQ(call("asks_dismiss", {{"id", "q-3"}, {"why", ""}}).error(),
            "ask q-3 is already held; answering it again would queue a duplicate reply");
}

// With asks.sh in place the program hands the whole change over. The fake just records and prints,
// so the unchanged ASKS.md shows that the program did not write to it as well.
TEST_F(QueueCommands, AsksShSettlesWhenItIsThere) {
  write_all(hq / "ASKS.md", "- [ ] Which logo?  <!-- id:q-4 team:design state:open -->\n");
  script("asks.sh", "printf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"; echo \"dismissed $2\"\n");
  EXPECT_EQ(*call("asks_dismiss", {{"id", "q-4"}, {"why", "  not needed "}}), "\"dismissed q-4\"");
  EXPECT_EQ(read_all(hq / ".viviro/scripts/args.txt"), "dismiss|q-4|not needed|");
  EXPECT_EQ(read_all(hq / "ASKS.md"), "- [ ] Which logo?  <!-- id:q-4 team:design state:open -->\n");
  // What the script says on its error output becomes the command's error, word for word.
  script("asks.sh", "echo 'no ask with id q-4 in ASKS.md' >&2; exit 1\n");
  EXPECT_EQ(call("asks_answer", {{"id", "q-4"}, {"reply", "the blue one"}}).error(), "no ask with id q-4 in ASKS.md");
}

// The reasons are tried in turn: no file, no execute bit, the script's trimmed error output, and
// last a sentence with its name, argument and exit status for a script that failed silently. On
// success the trimmed output is the result.
TEST_F(QueueCommands, CheckedScriptRunsSayWhyTheyFailed) {
  fs::path file = kit_script_path(hq, "x.sh");
  EXPECT_EQ(run_hq_script_checked(file, "x.sh", {"go"}).error(), "x.sh not found at " + file.string());
  script("x.sh", "echo hi\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(run_hq_script_checked(file, "x.sh", {"go"}).error(),
            "x.sh at " + file.string() + " is not executable (mode 644); run chmod +x on it");
  script("x.sh", "echo '  it broke  ' >&2; exit 3\n");
  EXPECT_EQ(run_hq_script_checked(file, "x.sh", {"go"}).error(), "it broke");
  script("x.sh", "exit 3\n");
  EXPECT_EQ(run_hq_script_checked(file, "x.sh", {"go"}).error(), "x.sh go exited with status 3");
  script("x.sh", "echo '  done go  '\n");
  EXPECT_EQ(*run_hq_script_checked(file, "x.sh", {"go"}), "done go");
}

}  // namespace
}  // namespace tamlix::lists

namespace tamlix::lists {
namespace {

// The timer is given a way to find the HQ, a pause of 10 milliseconds and two rounds. While the HQ
// is being moved its rounds pass without a kick; once the flag is cleared, two rounds give two
// ticks.
TEST_F(QueueCommands, TheDrainTimerKicksTheDrainerButNotWhileHqMoves) {
  script("queue-drain.sh", "echo tick >> \"$PWD/ticks.txt\"\n");
  DrainTimer timer{[this]() -> Result<fs::path> { return hq; }, std::chrono::milliseconds(10), 2};
  // The flag is shared by the whole process, so it has to be cleared again below, both for the
  // second half and for tests that run later.
  core::HQ_MOVING().store(true);
  drain_timer_loop(timer);
  // A kick returns once its drainer runs, watched by a reaper thread until it ends.
  EXPECT_TRUE(test::eventually([] { return !test::thread_named("queue-drain-reap"); }, std::chrono::seconds(20)));
  EXPECT_FALSE(fs::exists(hq / "ticks.txt"));
  core::HQ_MOVING().store(false);
  drain_timer_loop(timer);
  // Drainers run on their own after the loop returns, so the file is polled until both lines are
  // there.
  EXPECT_TRUE(test::eventually([&] { return fs::exists(hq / "ticks.txt") && read_all(hq / "ticks.txt") == "tick\ntick\n"; }))
      << (fs::exists(hq / "ticks.txt") ? read_all(hq / "ticks.txt") : "no ticks");
  // No HQ folder: nothing to kick, and no failure.
  drain_timer_loop(DrainTimer{[this]() -> Result<fs::path> { return tmp.path() / "gone"; }, std::chrono::milliseconds(1), 1});
}

}  // namespace
}  // namespace tamlix::lists
