#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "turn/act_reflex.hpp"

namespace tamlix::turn {
namespace {

TEST(ActReflex, TheClockIsAnsweredWithWakeWordsAndPleaseAround) {
  {
    test::ScopedEnv tz{"TZ", "Europe/Berlin"};
    tzset();
    // 2026-03-29 00:30 UTC is 01:30 in Berlin, just before the clocks go forward.
    for (const char* m : {"what time is it", "Hey Dovrin, what's the time please", "time check?"})
      EXPECT_EQ(act_reflex_reply(m, 1774744200), "it's 1:30 AM, Sunday, March 29.") << m;
  }
  tzset();
  EXPECT_EQ(act_reflex_reply("what time is it in tokyo", 1774744200), std::nullopt);
  EXPECT_EQ(act_reflex_reply("open the build log", 1774744200), std::nullopt);
}

TEST(ActReflex, WhatCouldAskForAProject) {
  struct Case {
    const char* message;
    bool act;
  } cases[] = {
      {"open my garden site", true},
      {"hey can you pull up tamlix", true},
      {"visit reddit", false},        // a site only
      {"fire up the game", false},    // an app only
      {"open", false},                // nothing after the phrase
      {"please tell me what you think about opening it up", false},
      {"open a b c d e f g h i j k l", false},  // 13 words
  };
  for (const auto& c : cases) EXPECT_EQ(could_be_act_request(c.message), c.act) << c.message;
}

TEST(ActReflex, PageAndShoppingTests) {
  EXPECT_TRUE(is_about_page({"who", "is", "this", "guy"}, {}));
  EXPECT_TRUE(is_about_page({"what", "about", "this"}, {}));
  EXPECT_TRUE(is_about_page({"summarize", "it"}, {}));
  EXPECT_TRUE(is_about_page({"tell", "me", "about", "garden"}, {"garden"}));
  EXPECT_FALSE(is_about_page({"is", "this", "guy", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {}));
  EXPECT_FALSE(is_about_page({"fix", "the", "build"}, {}));
  EXPECT_TRUE(is_shopping_question("Which one should I pick?"));
  EXPECT_TRUE(is_shopping_question("is it cheaper at Costco"));
  EXPECT_TRUE(is_shopping_question("what's the best blender"));
  EXPECT_FALSE(is_shopping_question("what's the best way to ask him"));
  EXPECT_FALSE(is_shopping_question("what is apple doing"));
}

}  // namespace
}  // namespace tamlix::turn
