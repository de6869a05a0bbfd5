/*
 * Checks which chat messages deserve a page as their answer, and which whole words and phrases
 * steer that choice. Messages go through page_answer, and both the yes or no and the exact reason
 * sentence are compared, so rewording a reason fails here as well. The last test calls the word
 * helpers directly, to pin down where a phrase starts and ends. The tests share no state and need
 * no files or order.
 */
#include <gtest/gtest.h>

#include <array>

#include "reflexes/page_answer.hpp"

namespace tamlix::reflexes {
namespace {

struct Case {
  std::string_view message;
  bool page;
  std::string_view why;
};

TEST(PageAnswer, MessagesAndTheirVerdicts) {
  // Many rows are near twins that part on a few words. "how does photosynthesis work" names a
  // subject and gets a page, while "how does this work" does not; "make it html" asks for a page,
  // while "make the html renderer faster" is an order about html. A change to one rule should be
  // tried against both halves of a pair.
  const std::array cases = {
      Case{"hey dovrin", false, "nothing to answer"},
      Case{"  ", false, "nothing to answer"},
      Case{"hey dovrin, explain how black holes form", true, "he asked to learn or understand a subject"},
      Case{"Hey Dovrin! Could you please explain how black holes form?", true,
           "he asked to learn or understand a subject"},
      Case{"explain the queue", false, "about HQ's own state or work"},
      Case{"tell me about it", false, "a follow-up about what was just said"},
      Case{"how do i reset my password", false, "how to do something, not a subject"},
      Case{"how does this work", false, "how to do something, not a subject"},
      Case{"how does photosynthesis work", true, "he asked to learn or understand a subject"},
      Case{"how does the tide", false, "how to do something, not a subject"},
      Case{"make me a dashboard of my spending", true, "he asked for a page"},
      Case{"make it html", true, "he asked for a page"},
      Case{"could you shoot that over as html", true, "he asked for a page"},
      Case{"make the html renderer faster", false, "an order, not a question"},
      Case{"explain black holes, make it short", true, "he asked to learn or understand a subject"},
      Case{"explain black holes in one line", false, "he asked for it short"},
      Case{"tl;dr on roman concrete", false, "he asked for it short"},
      Case{"a page about roman concrete", true, "he asked for a page"},
      Case{"open the report", false, "an order, not a question"},
      Case{"what is /Users/me/HQ/docs/x/x.html about?", false, "a plain question or remark"},
      Case{"what is the history of roman concrete", true, "he asked to learn or understand a subject"},
      Case{"what\u2019s the history of roman concrete", true, "he asked to learn or understand a subject"},
      Case{"so what's the difference between ravens and crows", true, "he asked to learn or understand a subject"},
      Case{"what's the difference between the queue and my todos", false, "about HQ's own state or work"},
      Case{"ravens vs. crows", true, "he asked to learn or understand a subject"},
      Case{"what do you think of the weather", false, "a plain question or remark"},
      Case{"explain", false, "a follow-up about what was just said"},
      Case{"explain what is it", false, "no subject named"},
      Case{"can you tell me everything about octopuses", true, "he asked to learn or understand a subject"},
  };
  for (const Case& c : cases) {
    // The message is printed with each failed check, and EXPECT lets the loop go on, so one run
    // shows every row that a rule change has upset.
    const PageVerdict v = page_answer(c.message);
    EXPECT_EQ(v.page, c.page) << c.message;
    EXPECT_EQ(v.why, c.why) << c.message;
  }
}

TEST(PageAnswer, NegationsAndLongMessagesAreNoPage) {
  // The negation stops the page-noun rule, which a plain wish passes.
  EXPECT_EQ(page_answer("don't make me a dashboard").why, "a plain question or remark");
  EXPECT_EQ(page_answer("i want a page").why, "he asked for a page");
  EXPECT_EQ(page_answer("i never wanted you to put html here").why, "a plain question or remark");
  // One word plus 80 more makes 81, which is over the length limit; the test does not fix where
  // the limit itself lies.
  std::string story = "yesterday";
  for (int i = 0; i < 80; ++i) story += " word";
  EXPECT_EQ(page_answer(story).why, "a long message is a request or a story, not a question");
}

TEST(PageAnswer, SubjectPhrasesAndOpenersStandAsWholeWords) {
  // "explaining" starts with the letters of "explain" but is another word, so it opens nothing; in
  // the next check the comma ends the word and the opener is found.
  EXPECT_EQ(learning_opener("explaining things"), std::nullopt);
  EXPECT_EQ(learning_opener("explain, please"), "explain");
  EXPECT_EQ(learning_opener("how does it"), "how does");
  // The phrase that starts earliest in the text is returned, so the later "vs" loses to the one at
  // offset 0.
  const auto found = first_subject_phrase("the story behind the guide to vs code");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->phrase, "the story behind");
  EXPECT_EQ(found->at, 0u);
  // "vs" inside "canvas" is no phrase; the later whole "vs" is; "vs" sorts before "vs.".
  const auto vs = first_subject_phrase("canvas vs. paper");
  ASSERT_TRUE(vs);
  EXPECT_EQ(vs->phrase, "vs");
  // "canvas" fills offsets 0 to 5 and the space is 6, so the phrase starts at 7.
  EXPECT_EQ(vs->at, 7u);
  // Hyphens and apostrophes stay only inside a word; at its edges they are stripped, and a run of
  // marks alone yields no word.
  EXPECT_EQ(page_words("-don't- stop ' -- the-end"), (std::vector<std::string>{"don't", "stop", "the-end"}));
  const std::array<std::string_view, 1> short_one = {"tl;dr"};
  EXPECT_TRUE(has_phrase("ok, tl;dr please", short_one));
  EXPECT_FALSE(has_phrase("tl;drive", short_one));
}

}  // namespace
}  // namespace tamlix::reflexes
