/*
 * Checks the guess whether a message is conversation or delegated work, along with the sentence
 * that explains the guess. One table holds message, speed and basis, so a row fails when the right
 * speed is reached through the wrong rule.
 */
#include <gtest/gtest.h>

#include "turn/speed.hpp"

namespace tamlix::turn {
namespace {

TEST(Speed, TheFirstRuleThatAppliesDecides) {
  // Leading filler is passed over, so "Can you please go ahead and fix" is judged by "fix". "Über
  // cool, build it" starts with another word, so its later verb does not count. "dispatch" counts
  // further inside a message, but "Dispatching" is a different word. Both an empty message and
  // bare punctuation fall through to the default.
  struct Case {
    const char* message;
    Speed speed;
    const char* basis;
  } cases[] = {
      {"What's the status of the build?", Speed::conversation, "starts with whats, so it is asking rather than telling"},
      {"Can you please go ahead and fix the login bug", Speed::delegation,
       "starts with fix, which is work rather than a question"},
      {"Tell them to dispatch the site fix", Speed::delegation, "said dispatch outright"},
      {"Dispatching now", Speed::conversation,
       "no leading work verb; treated as conversation until the stream says otherwise"},
      {"fix-it", Speed::delegation, "starts with fix, which is work rather than a question"},
      {"?!", Speed::conversation, "no leading work verb; treated as conversation until the stream says otherwise"},
      {"", Speed::conversation, "no leading work verb; treated as conversation until the stream says otherwise"},
      {"Please, please send it to the design team", Speed::delegation, "said send it to outright"},
      {"I\u2019d like you to REWRITE the intro", Speed::delegation,
       "starts with rewrite, which is work rather than a question"},
      {"Let's ship it", Speed::delegation, "starts with ship, which is work rather than a question"},
      {"Über cool, build it", Speed::conversation,
       "no leading work verb; treated as conversation until the stream says otherwise"},
  };
  for (const auto& c : cases) {
    auto guess = predict_speed(c.message);
    EXPECT_EQ(guess.speed, c.speed) << c.message;
    EXPECT_EQ(guess.basis, c.basis) << c.message;
  }
}

}  // namespace
}  // namespace tamlix::turn
