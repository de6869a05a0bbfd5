/*
 * Checks how an incoming message is sorted into short reply, steering, question, empty or no
 * label, and then the word helpers on their own. The helpers work on lists of lower-case words, so
 * punctuation and apostrophes make no difference to them. The full classifier also looks at
 * punctuation.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "turn/intake.hpp"

namespace tamlix::turn {
namespace {

TEST(Intake, MessagesGetTheirLabels) {
  struct Case {
    const char* text;
    std::optional<std::string> label;
  };
  const std::optional<std::string> none;
  const std::string shortr(kIntakeShortReply), steer(kIntakeSteering), q(kIntakeQuestion), empty(kIntakeEmpty);
  // Near pairs mark the borders. "what time is it?" is a question, but without its mark it gets no
  // label, and "go ahead with the plan" steers while "go ahead" followed by a longer order does
  // not.
  const Case cases[] = {
      {"", empty},
      {"?!", empty},
      {"yes", shortr},
      {"sounds good to me", none},
      {"go ahead", shortr},
      {"stop", shortr},
      {"what's up?", shortr},
      {"yes, add the header too", shortr},
      {"ok add the header", none},
      {"go ahead with the plan", steer},
      {"go ahead and rename every file in the project folder", none},
      {"Fix the title. Then take over the drawer.", none},
      {"Please, then take over the drawer for me and look around the page.", steer},
      {"take over, it's broken", none},
      {"what time is it?", q},
      {"what time is it", none},
      {"how? add it", none},
      {"is it possible to add dark mode?", none},
      {"Where's the report? Did it land?", q},
      {"Where’s the report now? Did it land?", q},
      {"version 3.5 is out? is it really out?", q},
      {"Could the report please land on my desk by the end of the day", none},
      {"I went to the shop today and the weather was lovely all along", none},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_intake(c.text), c.label) << c.text;
}

TEST(Intake, WordsAndPhrases) {
  using W = std::vector<std::string>;
  // Curly and straight apostrophes are both dropped without splitting the word.
  EXPECT_EQ(intake_words("what’s up?"), (W{"whats", "up"}));
  EXPECT_EQ(intake_words("what's up?"), (W{"whats", "up"}));
  EXPECT_EQ(intake_words("ÉTÉ 3.5, déjà-vu"), (W{"été", "3", "5", "déjà", "vu"}));
  EXPECT_EQ(drop_lead_words("OK so please just fix it"), (W{"fix", "it"}));
  EXPECT_TRUE(starts_with_phrase({"id", "like", "tea"}, "i'd like"));
  EXPECT_FALSE(starts_with_phrase({"id"}, "i'd like"));
  // A phrase with no words in it matches nothing, rather than everything.
  EXPECT_FALSE(starts_with_phrase({"id"}, " ! "));
  EXPECT_TRUE(is_request({"stop", "the", "build", "server", "and", "restart", "everything"}));
  EXPECT_FALSE(is_request({"stop", "it"}));
  EXPECT_TRUE(is_steering({"take", "over", "and", "click", "every", "button", "on", "the", "page"}));
}

}  // namespace
}  // namespace tamlix::turn
