/*
 * Runs a whole curiosity pass in an isolated home, with a small fake program in place of the
 * agent. The fixture writes the settings and the HQ folder, and environment variables tell the
 * fake what to answer, which search to report and where to log its arguments, environment, folder
 * and stdin. A test adds transcript lines, calls run_curiosity_pass, then compares the returned
 * record with the files in HQ and the state under the data folder. The running flag is shared by
 * the whole process, so the fixture clears it before each test. The schedule test at the end needs
 * none of this: it feeds plain numbers to pass_due.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "curiosity/openers_md.hpp"
#include "curiosity/pass.hpp"
#include "lists/transcript.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The settings name this file as the viviro binary, and the pass is expected to put its folder
// first on the child's PATH.
const fs::path kFake = fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro-think";

// Several sections pair lines that must be kept with one that must not: the password under
// Learned, the offer under Idle thoughts and the untagged line under Opening lines. Under Keep,
// Music.md matches a dossier despite its capital letter, while "nobody" matches none.
const char* kAnswer =
    "# Research\n## Noticed\n- he keeps his synth patches in git\n## Ideas\n- tag each patch with its tempo\n"
    "## Questions\n- which synth came first?\n## Keep\n- Music.md: likes modular synths and old drum machines\n"
    "- nobody: a fact for a dossier that is not there yet\n"
    "## Curious about\n- the first drum machine\n## Learned\n- drum machines: the first one was sold in 1959 "
    "(example.org)\n- his password is swordfish\n"
    "## Inside jokes\n- the haunted patch: he said \"this patch is haunted\" after it played by itself [said]\n"
    "## Idle thoughts\n- every drum machine secretly wants to swing.\n- Want me to look into it?\n"
    "## Opening lines\n- the first drum machine was sold in 1959, older than most synths. [learned]\n"
    "- is the haunted patch still playing by itself? [said]\n- an untagged line that goes nowhere\n";

class PassTest : public ::testing::Test {
 public:
  // FailuresAreStoredWithTheirSentence also calls this by hand between its cases, so it has to
  // work on a home that is already set up.
  void SetUp() override {
    fs::create_directories(hq / "Team/Memory");
    test::write_file(hq / "docs/music.md", "# Music\n- plays bass");
    settings(true);
    PASS_RUNNING().store(false);
  }

  // Replaces the whole settings file, so nothing from an earlier call survives: settings(false)
  // also puts the brain back to viviro and thinking back on.
  void settings(bool lookups, const std::string& brain = "viviro", bool thinking = true) {
    Json s = {{"hq_root", hq.string()},
              {"tamlix_root", ""},
              {"theme", "system"},
              {"brain", brain},
              {"providers", {{"binaries", {{"viviro", kFake.string()}}}}},
              {"memory", {{"setup_ack", "2026-01-01"}, {"web_lookups", lookups}, {"thinking", thinking}}}};
    test::write_file(h.data / "settings.json", s.dump());
  }

  // The age is in seconds before now, so 600 is a line said ten minutes ago. Calls go from oldest
  // to newest to keep the transcript in time order.
  void said(const std::string& role, const std::string& text, std::int64_t ago) {
    lists::TurnLineInput in;
    in.role = role;
    in.text = text;
    in.ts = core::unix_now_secs() - ago;
    ASSERT_TRUE(lists::append_transcript_turn(h.data / "transcript.jsonl", std::move(in)));
  }

  Json log() { return Json::parse(test::read_all(h.tmp / "viviro-log.json")); }

  // Must stay the first member: hq and the log path below are built from it, and members are
  // initialised in the order they are declared.
  test::IsolatedHome h;
  fs::path hq = h.tmp.path() / "HQ";
  test::ScopedEnv log_env{"FAKE_VIVIRO_LOG", (h.tmp.path() / "viviro-log.json").string()};
  test::ScopedEnv answer{"FAKE_VIVIRO_ANSWER", kAnswer};
  // Set in the test's own environment, so that its absence from the child's logged environment
  // shows the pass took it out.
  test::ScopedEnv key{"VORAZO_API_KEY", "sk-must-not-reach-the-agent"};
  test::ScopedEnv search{"FAKE_VIVIRO_SEARCH", "first drum machine"};
};

TEST_F(PassTest, AskedPassFilesNotesDossierJokesAndOpeners) {
  said("owner", "this patch is haunted, it played by itself", 3 * 86400);  // older than a day: left out
  said("owner", "I'm wiring the drum machine into the synth tonight", 600);
  said("dovrin", "sounds loud", 590);
  const RunRecord r = run_curiosity_pass(h.data, "asked");
  ASSERT_TRUE(r.ok) << r.why;
  EXPECT_EQ(r.why, "asked");
  EXPECT_TRUE(r.lookups_allowed);
  // The query comes from what the fake reports as its search, not from the text of the answer.
  EXPECT_EQ(r.looked_up, std::vector<std::string>{"first drum machine"});
  // Two lines stood under Learned; the one with the password is dropped.
  EXPECT_EQ(r.learned.size(), 1u);
  EXPECT_EQ(r.cost_usd, 0.0031);
  // Of the two idle thoughts, the one that offers to look something up is not counted.
  EXPECT_EQ(r.thoughts.value, 1u);
  EXPECT_EQ(r.openers.value, 2u);
  // The order is part of the check. The number after the jokes file is how many were added, the
  // one after OPENERS.md how many lines it holds: two of the three, as the untagged one is
  // dropped.
  EXPECT_EQ(r.kept, (std::vector<std::string>{"docs/music.md", "docs/research.md", "curiosity/inside-jokes.json (+1)",
                                              "Team/Memory/OPENERS.md (2)"}));

  const Json run = log();
  const auto args = run["args"].get<std::vector<std::string>>();
  const std::vector<std::string> head = {"-p", "--restricted", "--safe-mode", "--strict-mcp-config", "--tools",
                                         "WebSearch,WebFetch", "--allowedTools", "WebSearch,WebFetch",
                                         "--no-session-persistence", "--output-format", "stream-json", "--verbose",
                                         "--model", "viviro-haiku-5-5", "--system-prompt"};
  // Stops the test on a wrong count, because std::equal below reads as many arguments as head has
  // without checking the end of args. The one extra argument is the system prompt itself, checked
  // by its wording.
  ASSERT_EQ(args.size(), head.size() + 1);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), args.begin()));
  EXPECT_NE(args.back().find("You may search the web in this run"), std::string::npos);
  EXPECT_FALSE(run["env"].contains("VORAZO_API_KEY"));
  EXPECT_TRUE(run["env"]["PATH"].get<std::string>().starts_with(kFake.parent_path().string() + ":"));
  EXPECT_EQ(run["cwd"], (h.data / "curiosity").string());
  const std::string input = run["stdin"];
  EXPECT_TRUE(input.starts_with("It is quiet — ")) << input.substr(0, 80);
  EXPECT_NE(input.find("] him: I'm wiring the drum machine"), std::string::npos);
  // The line from three days ago must not reach the agent, although it is still in the transcript.
  EXPECT_EQ(input.find("haunted, it played"), std::string::npos);
  // Only music.md exists in docs before the first pass, so the list holds that one name.
  EXPECT_NE(input.find("Use an existing dossier name when one fits: music\n"), std::string::npos);
  EXPECT_NE(input.find("--- Learned before (do not repeat) ---\n(none)\n"), std::string::npos);

  const std::string notes = test::read_all(hq / "docs/research.md");
  EXPECT_TRUE(notes.starts_with("---\nname: research\n"));
  EXPECT_NE(notes.find("## Noticed\n- he keeps his synth patches in git\n"), std::string::npos);
  EXPECT_NE(notes.find("## Learned\n- drum machines: the first one was sold in 1959 (example.org)\n"), std::string::npos);
  EXPECT_EQ(notes.find("swordfish"), std::string::npos);
  // No dossier is called nobody, so the fact is filed in the research notes, marked as inferred,
  // and no new dossier is named in r.kept.
  EXPECT_NE(notes.find("## Worth remembering\n- nobody: a fact for a dossier that is not there yet (inferred)\n"),
            std::string::npos);
  // The old line stays and the new bullet follows it. What stands between the dash and the colon
  // is left open, hence two searches.
  EXPECT_NE(test::read_all(hq / "docs/music.md").find("- plays bass\n- "), std::string::npos);
  EXPECT_NE(test::read_all(hq / "docs/music.md").find(": likes modular synths and old drum machines (noticed by dovrin "
                                                     "overnight, inferred)\n"),
            std::string::npos);

  const auto entries = read_openers_md(hq);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].learned);
  EXPECT_TRUE(entries[1].said);
  const Pool pool = read_curiosity_state(h.data);
  EXPECT_EQ(pool.lines.size(), 2u);
  EXPECT_EQ(pool.thoughts, std::vector<std::string>{"every drum machine secretly wants to swing."});
  ASSERT_TRUE(pool.last_run);
  EXPECT_TRUE(pool.last_run->ok);
  // The time of the last good pass is the record's own time; after a failed pass it is left unset,
  // as the failure cases below show.
  EXPECT_EQ(pool.last_ok_at, r.at);
  EXPECT_EQ(read_inside_jokes(h.data).at(0).name, "the haunted patch");
  // The agent's answer is also kept as it came, under a comment line that ends with the reason for
  // the run.
  EXPECT_NE(test::read_all(h.data / "curiosity/last-run.md").find(", asked -->\n# Research"), std::string::npos);

  // The next pass keeps one earlier generation of notes under "## Earlier".
  const RunRecord second = run_curiosity_pass(h.data, "asked");
  // Nothing was said between the two passes, yet a pass that was asked for still has to succeed.
  ASSERT_TRUE(second.ok) << second.why;
  const std::string twice = test::read_all(hq / "docs/research.md");
  EXPECT_EQ(test::times_in(twice, "## Earlier"), 1u);
  // The same fact is not appended twice.
  EXPECT_EQ(test::times_in(test::read_all(hq / "docs/music.md"), "likes modular synths"), 1u);
}

TEST_F(PassTest, LookupsOffGiveNoToolsAndNoLearnedLines) {
  settings(false);
  said("owner", "the drum machine arrived", 100);
  const RunRecord r = run_curiosity_pass(h.data, "night");
  const auto args = log()["args"].get<std::vector<std::string>>();
  // Guards the fixed indexes below. The tools option keeps its place at index 4 with an empty
  // value, while --allowedTools is gone altogether.
  ASSERT_GT(args.size(), 6u);
  EXPECT_EQ(args[4], "--tools");
  EXPECT_EQ(args[5], "");
  EXPECT_EQ(std::find(args.begin(), args.end(), "--allowedTools"), args.end());
  EXPECT_NE(args.back().find(" You have no tools in this run."), std::string::npos);
  EXPECT_NE(log()["stdin"].get<std::string>().find("Web lookups are switched off in his settings: do not search."),
            std::string::npos);
  ASSERT_TRUE(r.ok) << r.why;
  EXPECT_FALSE(r.lookups_allowed);
}

TEST_F(PassTest, LearnedLinesNeedASearch) {
  // Takes away the search the fixture sets up. The answer still has its Learned section, so the
  // pass has to drop those lines because no search was reported.
  test::ScopedEnv none{"FAKE_VIVIRO_SEARCH", std::nullopt};
  said("owner", "the drum machine arrived", 100);
  const RunRecord r = run_curiosity_pass(h.data, "asked");
  ASSERT_TRUE(r.ok) << r.why;
  EXPECT_TRUE(r.learned.empty());
  EXPECT_EQ(test::read_all(hq / "docs/research.md").find("## Learned"), std::string::npos);
}

// Each case stops before the agent starts, yet its reason is both returned and stored as the last
// run. The cases share one home, so each must also overwrite the reason stored by the one before.
TEST_F(PassTest, FailuresAreStoredWithTheirSentence) {
  struct Case {
    std::function<void(PassTest&)> arrange;
    std::string why;
  };
  const std::vector<Case> cases = {
      {[](PassTest& t) { t.settings(true, "viviro", false); }, "her thinking is off (Settings → Memory)"},
      {[](PassTest& t) { t.settings(true, "codex"); }, "her brain is codex; the overnight pass runs on Viviro only"},
      {[](PassTest& t) { test::write_file(t.hq / ".viviro/PAUSED", ""); }, "HQ is paused"},
      {[](PassTest&) {}, "nothing said since the last pass"},
  };
  for (const auto& c : cases) {
    SetUp();
    std::error_code ec;
    // The third case leaves this file behind; without the removal the fourth would report a paused
    // HQ instead of an empty transcript.
    fs::remove(hq / ".viviro/PAUSED", ec);
    c.arrange(*this);
    const RunRecord r = run_curiosity_pass(h.data, "night");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, c.why);
    const Pool pool = read_curiosity_state(h.data);
    ASSERT_TRUE(pool.last_run);
    EXPECT_EQ(pool.last_run->why, c.why);
    EXPECT_FALSE(pool.last_ok_at);
  }
  // The fake writes this log when it runs, so its absence shows that none of the four cases
  // started it.
  EXPECT_FALSE(fs::exists(h.tmp / "viviro-log.json"));
}

// Here the agent does run, so its search is recorded, but an answer without the expected sections
// fails the pass and leaves no notes.
TEST_F(PassTest, AnAnswerWithoutItsShapeIsNothingWorthKeeping) {
  test::ScopedEnv plain{"FAKE_VIVIRO_ANSWER", "I had a lovely think."};
  said("owner", "the drum machine arrived", 100);
  const RunRecord r = run_curiosity_pass(h.data, "asked");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.why, "nothing worth keeping");
  EXPECT_EQ(r.looked_up.size(), 1u);
  EXPECT_FALSE(fs::exists(hq / "docs/research.md"));
}

TEST_F(PassTest, APassAlreadyRunningIsRefusedAtOnce) {
  PASS_RUNNING().store(true);
  const RunRecord r = run_curiosity_pass(h.data, "asked");
  PASS_RUNNING().store(false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.why, "a pass is already running");
  // Unlike the other failures, this refusal is not stored: the state file is not even created.
  EXPECT_FALSE(fs::exists(openers_path(h.data)));
}

TEST(PassSchedule, WhenAPassIsDue) {
  constexpr std::int64_t day = 20'000 * 86400;
  struct Case {
    ScheduleFacts f;
    std::optional<std::string> reason;
  };
  // Builds the facts for one moment: local_secs after midnight, with the newest line from anyone,
  // the owner included, quiet seconds old.
  auto at = [&](std::int64_t local_secs, std::int64_t quiet, std::optional<std::int64_t> last_ok = std::nullopt,
                std::optional<std::int64_t> last_run = std::nullopt) {
    ScheduleFacts f;
    f.now = day + local_secs;
    f.local_day_secs = local_secs;
    f.newest_owner_ts = f.now - quiet;
    f.newest_ts = f.now - quiet;
    f.last_ok_at = last_ok;
    f.last_run_at = last_run;
    return f;
  };
  // Rows sit on both sides of each limit. At night 1200 seconds of quiet are enough, by day it
  // takes 2700. Night ends at 25200, which is 07:00, so 2000 seconds of quiet there give nothing.
  // A failed try blocks the next for 7200 seconds: from 3601 to 10800 is 7199, one too few.
  std::vector<Case> cases = {
      {at(3 * 3600, 1200), "night"},
      {at(3 * 3600, 1199), std::nullopt},
      {at(15 * 3600, 2700), "catch-up"},
      {at(15 * 3600, 2699), std::nullopt},
      {at(25199, 5000), "night"},
      {at(25200, 2000), std::nullopt},
      {at(15 * 3600, 5000, day + 2 * 3600), std::nullopt},           // 13 h after a good pass: not 20 h
      {at(13 * 3600, 5000, day + 2 * 3600), std::nullopt},           // within 12 h
      {at(3 * 3600, 5000, std::nullopt, day + 3601), std::nullopt},  // tried two hours ago, less a second
      {at(3 * 3600, 5000, std::nullopt, day + 3 * 3600 - 7200), "night"},
  };
  // The last good pass is almost 27 hours old and the chat has been quiet long enough, so only the
  // owner's silence holds this one back. His newest line is 10 seconds older than that pass; the
  // newer line in newest_ts is not his and does not count.
  ScheduleFacts silent = at(3 * 3600, 5000, day - 86400 + 10);
  silent.newest_owner_ts = day - 86400;  // he said nothing since the last good pass
  cases.push_back({silent, std::nullopt});
  ScheduleFacts typing = at(3 * 3600, 5000);
  typing.idle_secs = 30;  // busy at the keyboard elsewhere
  cases.push_back({typing, std::nullopt});
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(pass_due(cases[i].f), cases[i].reason) << i;
}

}  // namespace
}  // namespace tamlix::curiosity
