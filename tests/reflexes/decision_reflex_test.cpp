/*
 * Checks how a request to file a decision is matched with her last reply. decision_request sorts
 * his message into no request, a plain one or one that wants her recommendation. last_dovrin_reply
 * finds the reply in transcript.jsonl, and extract_decision cuts the question and the
 * recommendation out of it. decision_reflex_applies depends on all of this: it says yes when the
 * message is a request and the reply holds what was asked for.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "reflexes/decision_reflex.hpp"
#include "reflexes/words.hpp"
#include "support/test_support.hpp"

namespace tamlix::reflexes {
namespace {

using enum DecisionRequest;

// A request needs a verb, something pointing back such as "that" or "it", and decisions as the
// target, with nothing else of substance left over. So "put that on my decisions and email bob" is
// refused: acting on half of it would lose the rest.
TEST(DecisionReflex, HisWordsAreReadAsARequestOnlyWhenTheyAreOne) {
  const std::string twenty = "ok so please just go ahead and put that one on my decisions card with your rec too now please";
  // The rows with twenty and twenty-one words test the length limit, so the count is checked
  // before the table relies on it. One "please" in front is then enough to turn the request down.
  ASSERT_EQ(blank_words(core::words_of(twenty)).size(), 20u);
  const struct {
    std::string message;
    DecisionRequest want;
  } cases[] = {
      // Requests.
      {"put that on my decisions", File},
      {"ok add it to the decisions list please", File},
      {"make a decision of that", File},
      {"make it a decision", File},
      {"Dovrin, could you put that one on my Decisions card? thanks", File},
      {"move this to decisions for later", File},
      {"log it as a decision, thanks!", File},
      {"make a decision out of this one", File},
      {"put that on my decisions with your recommendation", FileWithRecommendation},
      {"make it a decision with your recommendation", FileWithRecommendation},
      {"add it to decisions and include your pick", FileWithRecommendation},
      {twenty, FileWithRecommendation},
      {"please " + twenty, NotARequest},  // 21 words
      // Ordinary sentences that name decisions or a verb.
      {"put that on my calendar", NotARequest},
      {"decide that for me", NotARequest},
      {"the decision is yours", NotARequest},
      {"what did we decide about the logo", NotARequest},
      {"put the kettle on", NotARequest},
      {"add milk to my todo list", NotARequest},
      {"make a decision about the logo", NotARequest},
      {"file it under decisions", NotARequest},
      {"put that on my decisions and email bob", NotARequest},
      {"I want to put off every decision until Monday", NotARequest},
      {"decisions", NotARequest},
      {"", NotARequest},
      // Negations.
      {"don't put that on my decisions", NotARequest},
      {"do not put that on my decisions", NotARequest},
      {"never make that a decision", NotARequest},
      {"no, don't make it a decision", NotARequest},
  };
  for (const auto& c : cases) EXPECT_EQ(decision_request(c.message), c.want) << c.message;
}

TEST(DecisionReflex, HerQuestionIsCutOutWithTheSentencesThatGiveItSense) {
  // Long enough to stand alone. A short question such as "Want me to ship it now?" takes the
  // sentence before it along, while this one drops "Plan A." and "Quick update first."
  const std::string long_question =
      "Plan B, the one with the longer runway and the bigger team, or should we wait for the next round of numbers?";
  ASSERT_GE(long_question.size(), 80u);
  // A single sentence of 701 characters is cut to 599 and an ellipsis, 600 characters in all.
  const std::string endless = std::string(700, 'x') + "?";
  const struct {
    std::string reply;
    // Does not decide whether a recommendation is returned: the first two rows differ in this flag
    // alone and give the same result. When it is true, a reply without a recommendation gives
    // nothing at all, as the two rows asking about Sunday opening show.
    bool wants_rec;
    std::optional<std::string> decision;  // none: nothing to file
    std::optional<std::string> rec;
  } cases[] = {
      {"The build is green. Want me to ship it now? I'd go with shipping today.", false,
       "The build is green. Want me to ship it now?", "Shipping today."},
      {"The build is green. Want me to ship it now? I'd go with shipping today.", true,
       "The build is green. Want me to ship it now?", "Shipping today."},
      // Abbreviations and initials end no sentence; a capital letter does.
      {"We could reuse e.g. the old plan. Should we keep it?", false,
       "We could reuse e.g. the old plan. Should we keep it?", std::nullopt},
      {"Mr. Smith agreed. Do we sign today?", false, "Mr. Smith agreed. Do we sign today?", std::nullopt},
      {"Plan A. " + long_question, false, long_question, std::nullopt},
      // Numbers, list marks, headings and stars are not part of a sentence.
      {"Two things came up.\n2. Should we keep the old logo?", false,
       "Two things came up. Should we keep the old logo?", std::nullopt},
      {"Both work.\n\n**Should the shop open on Sunday?**", false, "Both work. Should the shop open on Sunday?",
       std::nullopt},
      {"## Where we are\n- The site is up\n> Keep the beta banner or drop it?", false,
       "Where we are Keep the beta banner or drop it?", std::nullopt},
      // A question that points back carries the first sentence and the one before it.
      {"The site is ready. The copy is late. That means we launch without it or wait a week. So do you want to "
       "launch on Friday?",
       false,
       "The site is ready. That means we launch without it or wait a week. So do you want to launch on Friday?",
       std::nullopt},
      // A long one that does not stands alone.
      {"Quick update first. " + long_question, false, long_question, std::nullopt},
      // Left to him without a question mark.
      {"The shop could open Sunday. It's your call.", false, "The shop could open Sunday. It's your call.",
       std::nullopt},
      // Her recommendation, its opening words off; never the context of her question.
      {"Should we launch Friday? My recommendation is to wait a week.", true, "Should we launch Friday?",
       "Wait a week."},
      {"I'd wait a week. Should we launch Friday?", true, "Should we launch Friday?", "I'd wait a week."},
      {"Should we launch Friday? I\u2019d go with Monday.", true, "Should we launch Friday?", "Monday."},
      // Asked for and not given: nothing is filed.
      {"Should the shop open on Sunday?", true, std::nullopt, std::nullopt},
      {"I'd already sent the draft. Should we launch Friday?", true, std::nullopt, std::nullopt},
      {"Should the shop open on Sunday?", false, "Should the shop open on Sunday?", std::nullopt},
      // Nothing asked.
      {"All done. The page is live.", false, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
      {endless, false, std::string(599, 'x') + "\u2026", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = extract_decision(c.reply, c.wants_rec);
    // Stops the test on a mismatch, because the lines below read through the optional. Rows where
    // both sides are empty are finished here.
    ASSERT_EQ(got.has_value(), c.decision.has_value()) << c.reply;
    if (!got) continue;
    EXPECT_EQ(got->decision, *c.decision) << c.reply;
    // Compares the optionals themselves, so a row without a recommendation also fails if one is
    // found.
    EXPECT_EQ(got->recommendation, c.rec) << c.reply;
  }
}

TEST(DecisionReflex, HerLastReplyIsHerNewestThatIsNotAFilingAnswer) {
  test::TempDir tmp;
  const auto data = tmp.path();
  // No transcript has been written yet, and that gives no reply instead of an error.
  EXPECT_FALSE(last_dovrin_reply(data));
  std::string lines;
  // Adds a turn and writes the whole transcript again, so the file is complete after each call.
  // The counter gives every turn its own id and a timestamp one second after the last.
  auto say = [&](const std::string& role, const std::string& text) {
    static int n = 0;
    ++n;
    // dump() without an indent keeps a turn on one line and escapes line breaks in the text, as a
    // file with one record per line needs.
    lines += nlohmann::json{{"id", fmt::format("l{}", n)}, {"role", role}, {"text", text}, {"ts", 1769850000 + n}}
                 .dump() +
             "\n";
    test::write_file(data / "transcript.jsonl", lines);
  };
  say("dovrin", "Ship it now or wait?");
  say("user", "put that on my decisions");
  // This is the reflex's own confirmation. It quotes the question, so taking it for her reply
  // would file the same decision again.
  say("dovrin", "on your Decisions card now: \"Ship it now or wait?\"");
  say("dovrin", "   ");
  // Going back from the newest turn, the blank reply, the confirmation and his own message are
  // passed over, which leaves the first turn.
  EXPECT_EQ(last_dovrin_reply(data), "Ship it now or wait?");
  EXPECT_TRUE(decision_reflex_applies(data, "put that on my decisions"));
  // The reply asks a question but recommends nothing, so a request that wants a recommendation is
  // left alone.
  EXPECT_FALSE(decision_reflex_applies(data, "put that on my decisions with your rec"));
  EXPECT_FALSE(decision_reflex_applies(data, "put that on my calendar"));
  // Only the newest 40 turns are looked at.
  for (int i = 0; i < 40; ++i) say("user", "hello");
  // Forty turns of his now fill the window, so her reply, though still in the file, is out of
  // reach.
  EXPECT_FALSE(last_dovrin_reply(data));
}

}  // namespace
}  // namespace tamlix::reflexes
