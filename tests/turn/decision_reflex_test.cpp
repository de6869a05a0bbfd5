/*
 * Checks that a message asking for her last question to go on the Decisions card becomes a row of
 * ASKS.md and a spoken confirmation without the brain. Desk lays out a home on disk, say() grows
 * the transcript that holds her question, and the tests call file_decision_reflex directly or come
 * in through dovrin_hold and try_reflexes. They compare the sentence returned, the text of ASKS.md
 * and the asks-changed event. The steps share state through those files, so her line has to be
 * said before the request that refers to it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "turn/kit_hq.hpp"
#include "support/test_support.hpp"
#include "reflexes/ping_reflex.hpp"
#include "turn/decision_reflex.hpp"
#include "turn/events_heard.hpp"
#include "turn/holds.hpp"
#include "turn/live_holds.hpp"
#include "turn/reflex_chain.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;


// tmp is declared ahead of the environment members and the paths because members are initialised
// in declaration order, and those read tmp.
struct Desk {
  explicit Desk(bool with_kit)
      : home_env("HOME", tmp.path().string()), data_env("XDG_DATA_HOME", (tmp / "xdg").string()) {
    fs::create_directories(hq);
    fs::create_directories(data);
    write_file(data / "settings.json",
               nlohmann::json{{"hq_root", hq.string()}, {"tamlix_root", ""}, {"theme", "system"}, {"brain", "viviro"}}
                   .dump());
    if (with_kit) {
      test_events::lay_out_kit_hq(hq);
    }
  }
  void say(const std::string& role, const std::string& text) {
    // The elements of a braced list are evaluated left to right, so ++n runs before ts reads n:
    // the first line is l1 at 1769850001, the second l2 at 1769850002.
    nlohmann::ordered_json line{{"id", fmt::format("l{}", ++n)}, {"role", role}, {"text", text}, {"ts", 1769850000 + n}};
    std::string old = fs::exists(data / "transcript.jsonl") ? read_all(data / "transcript.jsonl") : "";
    write_file(data / "transcript.jsonl", old + line.dump() + "\n");
  }
  test::TempDir tmp;
  test::ScopedEnv home_env;
  test::ScopedEnv data_env;
  fs::path hq = tmp / "HQ";
  // The program's own data folder for this home, as the quick lane finds it.
  fs::path data = tmp / "xdg" / "com.tamlix.app";
  int n = 0;
};

TEST(DecisionReflex, FilesHerLastQuestionOnceThroughTheKit) {
  Desk s(true);
  s.say("user", "what about the launch");
  // Her text holds an HTML comment of its own: a row keeps its id and state in such a comment, and
  // hers must not open or close one there. The reply still quotes her unchanged, while in ASKS.md
  // each double dash of the marker is down to one.
  s.say("dovrin", "The site is ready. Should we launch on Friday or wait a week? I'd wait a week for the <!--copy-->.");
  test_events::EventsHeard heard;
  auto first = file_decision_reflex(s.data, s.hq, "put that on my decisions card with your recommendation");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first,
            "on your Decisions card now: \"The site is ready. Should we launch on Friday or wait a week?\", with my "
            "recommendation: I'd wait a week for the <!--copy-->.");
  std::string asks = read_all(s.hq / "ASKS.md");
  EXPECT_NE(asks.find("The site is ready. Should we launch on Friday or wait a week? Recommend: I'd wait a week for "
                      "the <!-copy->."),
            std::string::npos)
      << asks;
  auto events = heard.named("dovrin://asks-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"], "filed");
  std::string id = events[0]["ids"][0];
  EXPECT_NE(asks.find("id:" + id), std::string::npos);

  // Her filing answer is skipped; the same question is already there.
  s.say("dovrin", *first);
  // Her last line is now the confirmation, which quotes a question itself. The reflex has to step
  // over it to the launch question, find that row already filed, and leave both the file and the
  // event count as they were.
  auto again = file_decision_reflex(s.data, s.hq, "put that on my decisions card with your recommendation");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again,
            "that's already on your Decisions card: \"The site is ready. Should we launch on Friday or wait a week?\"");
  EXPECT_EQ(heard.named("dovrin://asks-changed").size(), 1u);
  EXPECT_EQ(read_all(s.hq / "ASKS.md"), asks);
}

TEST(DecisionReflex, WithoutTheScriptTheRowIsWrittenDirectly) {
  Desk s(false);
  // With the question mark this is 2001 characters, past both limits checked below: the reply
  // quotes 140 (139 and the ellipsis), the row keeps 600 (599 and the ellipsis).
  std::string question(2000, 'x');
  question += "?";
  s.say("dovrin", "Let me ask:\n" + question);
  write_file(s.hq / "ASKS-DONE.md", "- [x] old  <!-- id:q-taken state:answered -->\n");
  auto filed = file_decision_reflex(s.data, s.hq, "make it a decision");
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, "on your Decisions card now: \"" + std::string(139, 'x') + "…\"");
  std::string asks = read_all(s.hq / "ASKS.md");
  // Her question alone, cut to 600 characters: a long one carries no context.
  ASSERT_TRUE(asks.starts_with("# ASKS\n\n- [ ] " + std::string(599, 'x') + "…  <!-- id:q-")) << asks.substr(0, 40);
  EXPECT_TRUE(asks.ends_with(" team:Dovrin report:- state:open project:hq -->\n"));
}

TEST(DecisionReflex, OtherMessagesGoOnToHer) {
  Desk s(true);
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "put that on my decisions card"));  // nothing of hers
  s.say("dovrin", "All done, the page is live.");
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "put that on my decisions card"));  // she asked nothing
  s.say("dovrin", "Which logo do you like?");
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "what did we decide about the logo yesterday, and why did it take so long"));
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "the blue one"));
  EXPECT_FALSE(fs::exists(s.hq / "ASKS.md"));
  // An HQ folder that is gone is said in her reply.
  auto gone = file_decision_reflex(s.data, s.tmp / "nowhere", "add it to my decisions");
  // The logo question is still her last line, so this request is one to act on; a missing folder
  // gives him a sentence instead of the empty result that passes a message on.
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, fmt::format("that didn't reach your Decisions card: the HQ folder {} isn't there.", (s.tmp / "nowhere").string()));
}

// Beside a running turn, the quick lane takes only a request that files now;
// every other message waits for its turn in the holds, never lost. Alone,
// the same messages file or go on to the brain.
TEST(DecisionReflex, BesideATurnAndAloneAMessageFilesOrGoesOn) {
  const std::string with_rec = "The build is green. Want me to ship it now? I'd go with shipping today.";
  const std::string without_rec = "The build is green. Should the shop open on Sunday?";
  const struct {
    std::string reply;
    std::string message;
    std::string answer;  // empty: not answered at once
  } cases[] = {
      {with_rec, "put that on my decisions",
       "on your Decisions card now: \"The build is green. Want me to ship it now?\", with my recommendation: Shipping "
       "today."},
      {with_rec, "ok add it to the decisions list please",
       "on your Decisions card now: \"The build is green. Want me to ship it now?\", with my recommendation: Shipping "
       "today."},
      {without_rec, "make a decision of that",
       "on your Decisions card now: \"The build is green. Should the shop open on Sunday?\""},
      {with_rec, "make it a decision with your recommendation",
       "on your Decisions card now: \"The build is green. Want me to ship it now?\", with my recommendation: Shipping "
       "today."},
      // Her recommendation asked for and not given.
      {without_rec, "put that on my decisions with your recommendation", ""},
      // Ordinary sentences and negations.
      {with_rec, "I want to put off every decision until Monday", ""},
      {with_rec, "don't put that on my decisions", ""},
      {with_rec, "put that on my calendar", ""},
      {with_rec, "decide that for me", ""},
      // Her reply asks nothing.
      {"All done, the page is live.", "put that on my decisions", ""},
  };
  // Ten messages, each tried beside a turn and alone, make twenty runs, each with a Desk of its
  // own so that a row or hold from one cannot answer for the next.
  for (const auto& c : cases) {
    for (const bool beside : {true, false}) {
      SCOPED_TRACE(fmt::format("{} ({})", c.message, beside ? "beside a turn" : "alone"));
      Desk s(true);
      s.say("user", "what now");
      s.say("dovrin", c.reply);
      test_events::EventsHeard heard;
      std::optional<std::string> answer;
      if (beside) {
        ASSERT_FALSE(BUSY().exchange(true));
        auto held = dovrin_hold(live_hold_deps(), c.message, std::nullopt);
        ASSERT_TRUE(held) << held.error();
        if (held->starts_with("turn-")) {
          // A message answered at once comes back as turn- and a number, so turn-12 gives 12 after
          // the first five characters. The answer's text travels in that turn's ended event, which
          // is waited for.
          const std::uint64_t turn = std::stoull(held->substr(5));
          ASSERT_TRUE(test::eventually([&] {
            for (const auto& e : heard.named("dovrin://turn-ended"))
              if (e["turn_id"] == turn) return true;
            return false;
          }));
          for (const auto& e : heard.named("dovrin://turn-ended")) {
            if (e["turn_id"] == turn) answer = e["text"].get<std::string>();
          }
        }
        // Cleared ahead of the checks on the holds, since a failing ASSERT leaves the test and
        // would hand a set flag to whatever runs next.
        BUSY().store(false);
        const auto holds = list_holds(holds_path(s.data));
        ASSERT_TRUE(holds);
        // What was not answered waits, as he wrote it.
        ASSERT_EQ(holds->size(), c.answer.empty() ? 1u : 0u);
        if (!holds->empty()) {
          EXPECT_EQ(holds->front().text, c.message);
        }
      } else {
        const ReflexOutcome got = try_reflexes({s.data, s.hq, s.tmp.path()}, reflexes::filler_reply(c.message), 0, false);
        if (got.answer) answer = got.answer->text;
      }
      EXPECT_EQ(answer.value_or(""), c.answer);
      const std::string asks = fs::exists(s.hq / "ASKS.md") ? read_all(s.hq / "ASKS.md") : "";
      // A filed row carries team:Dovrin, so her name in ASKS.md tells whether one was written; an
      // expected answer and a row must come together or not at all.
      EXPECT_EQ(asks.find("Dovrin") != std::string::npos, !c.answer.empty()) << asks;
    }
  }
}

TEST(DecisionReflex, RowText) {
  // Runs of blanks and line breaks become one space, and the closing comment mark in the
  // recommendation loses a dash.
  EXPECT_EQ(decision_row_text("Ship  it\n now?", std::string("yes -->")), "Ship it now? Recommend: yes ->");
  EXPECT_EQ(decision_row_text("  ", std::nullopt), "");
}

}  // namespace
}  // namespace tamlix::turn
