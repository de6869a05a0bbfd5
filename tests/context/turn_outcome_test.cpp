#include "context/turn_outcome.hpp"

#include <gtest/gtest.h>

#include "core/records_agents.hpp"

using namespace tamlix;
using namespace tamlix::context;
using Json = core::json::Json;

TEST(TurnOutcomeWords, EachOutcomeHasItsWordAndSentence) {
  const char* words[] = {"ok",    "no-binary", "no-voice",  "died",      "session-gone", "credits-exhausted",
                         "not-authenticated", "overloaded", "timed-out", "not-wired", "cancelled", "app-error"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(outcome_word(static_cast<TurnOutcome>(i)), words[i]);

  const struct {
    TurnOutcome outcome;
    std::optional<std::string> detail;
    std::string words;
  } cases[] = {
      {TurnOutcome::ok, std::nullopt, ""},
      {TurnOutcome::died, std::nullopt, "the session died and nothing came back. ask again."},
      {TurnOutcome::died, "exit 9", "the session died and nothing came back \u2014 exit 9. ask again."},
      {TurnOutcome::not_authenticated, "codex",
       "codex is signed out, so nothing ran \u2014 press Sign in on the codex banner and send it once it's green."},
      {TurnOutcome::not_authenticated, std::nullopt,
       "viviro is signed out, so nothing ran \u2014 press Sign in on the viviro banner and send it once it's green."},
      {TurnOutcome::no_binary, std::nullopt,
       "viviro isn't on this machine's PATH, so there's no way to reach HQ. install viviro code, or pick a different "
       "brain in Settings."},
      {TurnOutcome::no_binary, "gemini",
       "gemini isn't on this machine's PATH, so there's no way to reach HQ. install gemini, or pick a different brain "
       "in Settings."},
      {TurnOutcome::overloaded, "API Error: 529 Overloaded",
       "the api is overloaded \u2014 a 529. nothing came back. try again in a minute."},
      {TurnOutcome::overloaded, std::nullopt,
       "the api is overloaded \u2014 a 529. nothing came back. try again in a minute."},
      {TurnOutcome::no_voice, std::nullopt,
       "i can't read Team/VOICE.md, so i won't answer as myself. check the HQ root in Settings."},
      {TurnOutcome::timed_out, "20 minutes",
       "nothing came back in 20 minutes and i stopped waiting. the team may still be running \u2014 check the queue."},
      {TurnOutcome::timed_out, std::nullopt,
       "nothing came back in a long while and i stopped waiting. the team may still be running \u2014 check the "
       "queue."},
      {TurnOutcome::not_wired, std::nullopt, "that brain isn't wired up yet."},
      {TurnOutcome::not_wired, "the phone brain is not set up.", "the phone brain is not set up."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(brain_failure_words(c.outcome, c.detail), c.words) << outcome_word(c.outcome);
  for (auto o : {TurnOutcome::session_gone, TurnOutcome::credits_exhausted, TurnOutcome::cancelled,
                 TurnOutcome::app_error})
    EXPECT_FALSE(brain_failure_words(o).empty());
}

TEST(TurnOutcomeWords, AStoppedTurnNamesTheQueueOnlyWhenItPutWorkThere) {
  EXPECT_EQ(stopped_words(true),
            "stopped, on your say-so. whatever it had done up to that point is in the queue; nothing more is coming.");
  EXPECT_EQ(stopped_words(false), "stopped, on your say-so. nothing more is coming.");
  // A caller that cannot tell claims nothing of the queue.
  EXPECT_EQ(brain_failure_words(TurnOutcome::cancelled), stopped_words(false));
}

TEST(TurnOutcomeWords, QueuedClaimNote) {
  const std::string note =
      "(Nothing is queued or running for that: no queue row was written and no run started. Say \"queue it\" and it "
      "will be.)";
  const struct {
    const char* reply;
    bool claims;
  } cases[] = {
      {"Done. It's queued.", true},
      {"I\u2019ve kicked off the build.", true},
      {"the fix is in flight", true},
      {"It's queued once you say so.", false},
      {"It'll be queued if you want.", false},
      {"Is it queued?", false},
      {"(Queued: nothing.)\n\nok", false},
      {"Sure.\n\n(it's queued)", false},
      {"Nothing queued yet.", false},
      {"Say \"go\" and it's queued.", false},
      {"Here's the plan.\nThe build is running now. More later", true},
      {"All good, thanks.", false},
  };
  for (const auto& c : cases) {
    int asked = 0;
    auto got = queue_claim_words(c.reply, false, [&] {
      ++asked;
      return false;
    });
    EXPECT_EQ(got.value_or(""), c.claims ? note : "") << c.reply;
    EXPECT_EQ(asked, c.claims ? 1 : 0) << c.reply;
  }
  // Work that is queued or running, as the check finds it: no note.
  EXPECT_FALSE(queue_claim_words("Done. It's queued.", false, [] { return true; }));
  // A report turn gets its own note whatever the text, without asking.
  bool asked = false;
  auto report = queue_claim_words("All good, thanks.", true, [&] { return asked = true; });
  EXPECT_EQ(report.value_or(""),
            "(Nothing was queued: a reply to a report can't add work to the queue, only a message of yours can. Say "
            "\"queue it\" and it will be.)");
  EXPECT_FALSE(asked);
}

TEST(TurnOutcomeWords, SourceFooter) {
  core::SharedAgentAnswered agent;
  agent.name = "handbook";
  agent.team = "People";
  agent.owner = "Ann";
  agent.commit = "abc1234";
  agent.sources = {"docs/leave.md", "README.md"};
  EXPECT_FALSE(source_footer(nullptr, "anything"));
  EXPECT_EQ(version_commit_line(agent), "commit abc1234");
  const std::string footer =
      "\n\n\u2014 Source: handbook (People team, owner Ann), commit abc1234, docs/leave.md, README.md";
  const struct {
    const char* reply;
    bool dropped;
  } cases[] = {
      {"The people team says 20 days (leave.md).", true},
      {"The People team says so, commit abc1234.", true},
      {"The People team says so.", false},
      {"See docs/leave.md.", false},
      {"Nothing about it.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(source_footer(&agent, c.reply).value_or(""), c.dropped ? "" : footer) << c.reply;

  agent.app_version = "1.2.0";
  agent.sources.clear();
  EXPECT_EQ(version_commit_line(agent), "version 1.2.0");
  EXPECT_EQ(source_footer(&agent, "people team, abc1234").value_or(""),
            "\n\n\u2014 Source: handbook (People team, owner Ann), version 1.2.0");
  EXPECT_FALSE(source_footer(&agent, "people team, v1.2.0"));
}

TEST(TurnOutcomeWords, QueueActionFields) {
  auto plain = queue_action_fields(Json("  fix the   login page "));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->project);
  EXPECT_FALSE(plain->text.empty());
  auto request = queue_action_fields(Json{{"request", "tidy up"}, {"project", ".hidden"}});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->text, "tidy up");
  EXPECT_FALSE(request->project);
  auto both = queue_action_fields(Json{{"text", "ship it"}, {"request", "no"}, {"project", " web-app_2.0 "}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->text, "ship it");
  EXPECT_EQ(both->project, "web-app_2.0");
  EXPECT_FALSE(queue_action_fields(Json{{"text", "x"}, {"project", std::string(65, 'p')}})->project);
  EXPECT_FALSE(queue_action_fields(Json{{"text", "x"}, {"project", "a/b"}})->project);
  EXPECT_FALSE(queue_action_fields(Json(42)));
  EXPECT_FALSE(queue_action_fields(Json{{"text", 3}, {"request", "fallback"}}));
  EXPECT_FALSE(queue_action_fields(Json{{"project", "x"}}));
  EXPECT_FALSE(queue_action_fields(Json("   ")));
}

TEST(TurnOutcomeWords, TextRoutines) {
  EXPECT_EQ(request_compare_form("  Fix   the LOGIN\tpage......"), "fix the login page");
  EXPECT_EQ(request_compare_form("wait... then go"), "wait... then go");
  EXPECT_EQ(request_compare_form("wait\u2026"), "wait\u2026");

  EXPECT_EQ(line_break_clip("a\r\nb", 10), "a  b");
  EXPECT_EQ(line_break_clip("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");
  EXPECT_EQ(line_break_clip("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9\u2026");

  EXPECT_EQ(short_clip("  hi  "), "hi");
  EXPECT_EQ(short_clip(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(short_clip(" " + std::string(201, 'x')), std::string(200, 'x') + "\u2026");

  std::size_t budget = 10;
  std::string buffer;
  EXPECT_TRUE(push_line_within_budget(budget, buffer, "123456789"));
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(buffer, "123456789\n");
  EXPECT_FALSE(push_line_within_budget(budget, buffer, ""));
  EXPECT_EQ(buffer, "123456789\n");
  budget = 3;
  EXPECT_FALSE(push_line_within_budget(budget, buffer, "abc"));
  EXPECT_EQ(budget, 3u);
  EXPECT_TRUE(push_line_within_budget(budget, buffer, "\u00e9\u00e9"));
  EXPECT_EQ(budget, 0u);
}

TEST(TurnOutcomeWords, StreamWithoutToolUse) {
  EXPECT_TRUE(stream_has_no_tool_use(""));
  const std::string text = R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})";
  const std::string tool = R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Bash"}]}})";
  const std::string user_tool = R"({"type":"user","message":{"content":[{"type":"tool_use"}]}})";
  EXPECT_TRUE(stream_has_no_tool_use(text + "\r\n" + user_tool + "\nnot json\n"));
  EXPECT_FALSE(stream_has_no_tool_use(text + "\r\n" + tool + "\r\n"));
  EXPECT_FALSE(stream_has_no_tool_use(tool));
}
