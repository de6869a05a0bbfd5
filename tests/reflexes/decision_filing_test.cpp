/*
 * Checks the two steps of filing a decision: reading a message as a request to file, with or
 * without a recommendation, and taking the question and the recommendation out of her reply.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "reflexes/decision_filing.hpp"

namespace tamlix::reflexes {
namespace {

TEST(DecisionFiling, RequestsToFileADecision) {
  struct Case {
    const char* message;
    std::optional<bool> wants_rec;  // none: not a request
  };
  const Case cases[] = {
      {"put that on my decisions card", false},
      {"Make it a decision.", false},
      {"add this to my Decisions, with your recommendation", true},
      {"file it as a decision and give me your rec", true},
      {"what did we decide about the logo", std::nullopt},
      {"the decision is yours", std::nullopt},
      {"put the kettle on", std::nullopt},
      {"I have been thinking a lot about it and I really want to put off every decision until the team meets next week", std::nullopt},
  };
  // Whether there is a request is compared first, since wants_rec can be read only when there is
  // one.
  for (const Case& c : cases) {
    auto got = decision_filing_request(c.message);
    ASSERT_EQ(got.has_value(), c.wants_rec.has_value()) << c.message;
    if (got) {
      EXPECT_EQ(got->wants_rec, *c.wants_rec) << c.message;
    }
  }
}

TEST(DecisionFiling, TheQuestionAndHerRecommendation) {
  auto d = decision_from_reply("Both work.\n\n**Should the shop open on Sunday?**\n\nI'd open at noon.", true);
  ASSERT_TRUE(d);
  // The bold marks and the sentence before the question are left out.
  EXPECT_EQ(d->question, "Should the shop open on Sunday?");
  EXPECT_EQ(d->recommendation, "I'd open at noon.");
  // The reply does contain a pick, but none was asked for, so the recommendation stays empty.
  auto only = decision_from_reply("Should the shop open on Sunday? My pick: yes, from noon.\n\nDone here.", false);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->question, "Should the shop open on Sunday?");
  EXPECT_FALSE(only->recommendation);
  // A reply that asks nothing yields no decision, even when a recommendation is wanted.
  EXPECT_FALSE(decision_from_reply("All done. The page is live.", true));
}

}  // namespace
}  // namespace tamlix::reflexes
