/*
 * Checks the lookups that answer short status questions straight from the files in the HQ folder.
 * A message either gets an answer, is declined with or without a reason, or fails because the
 * folder is not there. Most tests write small boards into a fresh temporary folder and compare
 * whole sentences, so the wording is part of what is tested. Later tests go through reflex_answer
 * and the registered command, which turn those outcomes into text, null or an error, and the last
 * one covers the text helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/text.hpp"
#include "reflexes/commands.hpp"
#include "reflexes/reflex.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// What the lookup made of a message: the answer, "declined: <reason>",
// "declined" without one, or "error: <text>".
std::string outcome(const fs::path& hq, std::string_view message) {
  const StatusLookup got = status_reflex(hq, message);
  if (const auto* a = std::get_if<LookupAnswer>(&got)) return a->text;
  if (const auto* d = std::get_if<LookupDecline>(&got)) return d->reason ? "declined: " + *d->reason : "declined";
  // Only the error is left at this point; std::get would throw if the variant held anything else.
  return "error: " + std::get<LookupError>(got).text;
}

// Each test gets its own folder with just STATUS.json in it, so a test that needs another board
// writes it first. The folder object is declared before hq because hq is initialised from it.
struct StatusReflex : ::testing::Test {
  test::TempDir dir;
  fs::path hq = dir.path();
  // Read once when the fixture is built, so that every stamp is counted back from the same second
  // and a test can hand that second to running_lookup.
  std::int64_t now = core::unix_now_secs();
  // Web runs, Research is idle, and Design and Research Ops last said they
  // run the given seconds before `now` (over 15 minutes is stale).
  void write_status(std::int64_t design_age, std::int64_t ops_age) {
    auto ago = [&](std::int64_t secs) { return core::utc_stamp(now - secs); };
    // Replaces the whole file. Web's task carries outer spaces that the answers must not show, and
    // Design has no task, so it is listed by name alone. Web is written before Design, yet the
    // answers name Design first.
    write_file(hq / "STATUS.json",
               R"({"updated":"2026-12-17T10:00:00Z","teams":{)"
               R"("Web":{"state":"running","since":")" + ago(60) + R"(","task":" fix the login "},)"
               R"("Research":{"state":"idle","last_task":"read the papers","last_report":"Log/Reports/r.md"},)"
               R"("Research Ops":{"state":"running","since":")" + ago(ops_age) + R"(","task":"t"},)"
               R"("Design":{"state":"running","since":")" + ago(design_age) + R"("}}})");
  }
  // Far from the 15 minutes on either side: the lookups that read the clock
  // themselves may do so many seconds later on a busy machine.
  void SetUp() override { write_status(300, 1800); }
};

TEST_F(StatusReflex, KindsShapesAndReasons) {
  // One row is open and one done, which gives the "1 done and 1 queued" expected below.
  write_file(hq / "QUEUE.md", "- [ ] Fix the login  <!-- status:queued -->\n- [x] Old  <!-- status:done -->\n");
  // Only the start is compared because some answers go on with a stamp that differs on each run.
  // "what did research ops do" must find the longer team name, not stop at Research. A message
  // without a known topic is declined with no reason, while one that names a topic but fails a
  // rule says which rule.
  struct Case {
    const char* message;
    const char* starts;  // the outcome begins with this
  } cases[] = {
      {"what's running?", "Design and Web — \"fix the login\" are running."},
      {"show me the queue", "2 in the queue — 1 done and 1 queued."},
      {"queue?", "2 in the queue"},
      {"how many are queued right now", "2 in the queue"},
      {"queue stuff",
       "declined: queue: not query-shaped: a topic noun needs a leading query word plus a cue (what, how many, any…) or "
       "to stand alone (\"decisions?\")"},
      {"why is the queue not moving", "declined: queue: contains \"not\", which marks talk rather than a lookup"},
      {"what is in my queue for today and this week then", "declined: queue: 11 words — a reflex lookup is at most 8"},
      {"what is in my queue for this week", "2 in the queue"},  // 8 words
      {"tell me what's running", "declined: running: not query-shaped: does not lead with a query word (what, how, any…)"},
      {"hello", "declined"},
      {"?!", "declined"},
      {"what did research ops do", "Research Ops is stale and STATUS.json records no last task for it. (since "},
      {"what did research do", "Research last did \"read the papers\". report: Log/Reports/r.md"},
      {"what is design doing", "Design is running and STATUS.json records no last task for it. (since "},
  };
  // The second outcome call is part of the failure message and runs only when the check fails.
  for (const auto& c : cases) EXPECT_TRUE(outcome(hq, c.message).starts_with(c.starts)) << c.message << "\n" << outcome(hq, c.message);
}

TEST_F(StatusReflex, RunningTeamsLiveAndStale) {
  // Read at the moment the stamps were made from: 900 s is live, 901 s stale.
  write_status(900, 901);
  // Passing the saved second makes the edge exact: Design at 900 seconds is still live and
  // Research Ops at 901 is already stale.
  const std::string text = running_lookup(hq, now);
  EXPECT_EQ(text,
            "Design and Web — \"fix the login\" are running. Research Ops still says running but hasn't updated in over 15 "
            "minutes, so the light is stale. STATUS.json last changed 2026-12-17T10:00:00Z.");
  // This board has no "updated" value either, so the closing sentence about the last change is
  // left out.
  write_file(hq / "STATUS.json", R"({"teams":{"A":{"state":"running","since":"long ago"}}})");
  EXPECT_EQ(running_lookup(hq, core::unix_now_secs()), "A is running.") << "a since that does not parse stays live";
  // A list is valid JSON but not a board; the failure comes back as the answer's text, not as an
  // exception.
  write_file(hq / "STATUS.json", "[]");
  EXPECT_TRUE(running_lookup(hq, 0).starts_with("i couldn't read " + (hq / "STATUS.json").string() + ": decode error"));
}

TEST_F(StatusReflex, QueueAsksTodoAndProjects) {
  // QUEUE.md does not exist yet, and a missing queue reads the same as an empty one.
  EXPECT_EQ(queue_lookup(hq), (hq / "QUEUE.md").string() + " has no rows. you haven't asked for anything that isn't already done.");
  write_file(hq / "QUEUE.md", "- [x] Done one  <!-- status:done -->\n- [x] Done two  <!-- status:done -->\n");
  EXPECT_EQ(queue_lookup(hq), "2 in the queue — 2 done.") << "no open row, no newest open one";

  EXPECT_EQ(asks_lookup(hq), "nothing open in the computed NEEDS OWNER harvest (ASKS.md isn't written yet).");
  // The first open row is reported as the newest, so the order of the file matters; the second row
  // shows that an ask without a team is still counted.
  write_file(hq / "ASKS.md", "- [ ] Ship?  <!-- id:q-1 team:web state:open -->\n- [ ] Logo?  <!-- id:q-2 state:open -->\n");
  EXPECT_EQ(asks_lookup(hq), "2 open in ASKS.md. newest: \"Ship?\" — web.");
  EXPECT_EQ(outcome(hq, "decisions?"), "2 open in ASKS.md. newest: \"Ship?\" — web.");
  EXPECT_EQ(outcome(hq, "anything waiting on me"), "2 open in ASKS.md. newest: \"Ship?\" — web.");

  EXPECT_EQ(todo_lookup(hq), "there is no " + (hq / "TODO.md").string() + ".");
  write_file(hq / "TODO.md", "# Todo\n\nsome words\n");
  EXPECT_EQ(todo_lookup(hq), (hq / "TODO.md").string() + " has no checkbox items.");
  // The top item is the first unchecked one, so "Paid rent" is skipped and 2 of 3 remain.
  write_file(hq / "TODO.md", "- [x] Paid rent\n- [ ] Call the bank\n- [ ] Book flights\n");
  EXPECT_EQ(outcome(hq, "show my todo list"), "2 of 3 still unchecked on the todo. top one: \"Call the bank\".");

  EXPECT_TRUE(projects_lookup(hq).starts_with("i couldn't read " + (hq / "Teams/REGISTRY.md").string() + ": "));
  // The label is taken out of its markup and trailing words: "`Active` since May" and "**Active**"
  // both count as Active. The dashes and the empty cell count as unlabelled, so the 5 rows split
  // into 2, 1 and 2.
  write_file(hq / "Teams/REGISTRY.md",
             "| Name | Slug | Status |\n|---|---|---|\n| Site | `site` | `Active` since May |\n"
             "| Shop | `shop` | **Active** |\n| Old | `old` | Paused |\n| Blank | `blank` | -- |\n"
             "| Lost | `lost` |  |\n");
  EXPECT_EQ(outcome(hq, "how many projects are active"),
            "5 projects in the registry — 2 Active, 1 Paused, and 2 unlabelled.");
  write_file(hq / "Teams/REGISTRY.md", "no tables here\n");
  EXPECT_EQ(projects_lookup(hq), (hq / "Teams/REGISTRY.md").string() + " lists no project rows.");
}

TEST_F(StatusReflex, AnHqThatIsNoFolderIsTheOnlyError) {
  // Missing files inside HQ are answered with a sentence; only a missing HQ folder is an error.
  EXPECT_EQ(outcome(hq / "missing", "what's running"), "error: HQ root is not a directory: " + (hq / "missing").string());
  auto rejected = reflex_answer((hq / "missing").string(), "what's running");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "HQ root is not a directory: " + (hq / "missing").string());
  auto declined = reflex_answer(hq.string(), "queue stuff");
  ASSERT_TRUE(declined);
  EXPECT_EQ(*declined, std::nullopt) << "a decline resolves with null";
  auto answered = reflex_answer(hq.string(), "whats running");
  // Both layers are tested before the double dereference below: the call succeeded, and it holds
  // an answer and not null.
  ASSERT_TRUE(answered && *answered);
  EXPECT_TRUE((*answered)->starts_with("Design and Web"));
}

TEST(StatusReflexCommand, AnswersOnlyForTheSavedHq) {
  test::IsolatedHome home;
  const fs::path hq = home.tmp / "HQ";
  fs::create_directories(hq / "Log");
  fs::create_directories(home.tmp / "other");
  fs::create_directory_symlink(hq, home.tmp / "hq-link");
  // The command compares the folder it is given with this saved one, so the settings must be on
  // disk before the first call.
  test::write_file(home.data / "settings.json",
                   core::json::dump_compact(core::json::Json{{"hq_root", hq.string()}, {"tamlix_root", ""}, {"theme", "dark"}}));
  core::CommandTable table;
  register_reflexes_commands(table);
  const auto ask = [&](const fs::path& root) {
    core::Call c;
    c.name = "reflex_answer";
    c.args = core::json::Json{{"hqRoot", root.string()}, {"question", "queue stuff"}};
    // Calls the command's body directly; its answer is JSON text, which is why a decline reads as
    // the word null.
    return table.find("reflex_answer")->body(c);
  };
  EXPECT_EQ(ask(hq).value_or("?"), "null");
  EXPECT_EQ(ask(home.tmp / "hq-link").value_or("?"), "null") << "the same folder by another path";
  // The same question was declined with null for HQ, so this error can only come from the folder.
  EXPECT_EQ(ask(home.tmp / "other").error(), (home.tmp / "other").string() + " is not HQ");
}

TEST(StatusReflexText, ClipsAndLists) {
  const std::string s120(120, 'x');
  // White space goes before the count: 123 characters shrink to 120 and need no cut.
  EXPECT_EQ(clip_120("  " + s120 + "\n"), s120);
  EXPECT_EQ(clip_120(s120 + "y"), s120 + "…");
  // 119 letters, a space and "b" make 121. The cut at 120 would leave the space at the end, so it
  // is dropped before the ellipsis.
  EXPECT_EQ(clip_120(std::string(119, 'a') + " b"), std::string(119, 'a') + "…") << "white space before the cut goes";
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "é";
  EXPECT_EQ(clip_120(accents), accents) << "characters are counted, not bytes";
  EXPECT_EQ(join_and({}), "");
  EXPECT_EQ(join_and({"a"}), "a");
  EXPECT_EQ(join_and({"a", "b"}), "a and b");
  EXPECT_EQ(join_and({"a", "b", "c"}), "a, b, and c");
  EXPECT_TRUE(leads_with_query_word(" whats up "));
  EXPECT_FALSE(leads_with_query_word(" "));
  // "show" is no query word, although "show me the queue" is answered above, so the lookup must
  // accept it by another route.
  EXPECT_FALSE(leads_with_query_word(" show the queue "));
}

}  // namespace
}  // namespace tamlix::reflexes
