/*
 * Checks promise_note, which looks at the end of a reply for a promise of work and, if there is
 * one, asks a callback whether work is queued or running. A note is returned when a promise was
 * made and the callback says no. The cases pin down which wordings count as a promise.
 */
#include "context/kept_word.hpp"

#include <gtest/gtest.h>

using namespace tamlix::context;

TEST(KeptWord, ARepliesLastWordsDecideWhetherItPromisedWork) {
  // The last paragraph with words in it decides, and two sentences after the promise are too many.
  // A curly apostrophe reads like a straight one. "taxi will" contains the letters of "i will" but
  // must not match.
  const struct {
    const char* reply;
    bool note;
  } cases[] = {
      {"done. i'll run the tests.", true},
      {"I\u2019ll run the tests now", true},
      {"i'll run the tests if it is quiet.", false},
      {"i'll run the tests if it's quiet.", true},
      {"i'll merge it once the tests pass.", false},
      {"if the build passes, i'll deploy.", false},
      {"if the build passes, i'll deploy", false},
      {"i'll check. when you're back, tell me.", false},
      {"i'll run the tests; if they fail, tell me", true},
      {"i'll run it. thanks", true},
      {"want me to run it?", false},
      {"(i'll run it later.)", false},
      {"i'll just now run it.", false},
      {"i'll just run it.", true},
      {"i'll go ahead and fix it.", true},
      {"the taxi will take you.", false},
      {"i'll be here.", false},
      {"Let me check the logs.\n\nThat's all from me.", false},
      {"That's the plan.\n\nNext, I'll open the PR.\n\n  \n", true},
      {"I'm gonna rerun it!", true},
      {"i'll run it. the logs are long. see you", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The callback is to run once for a promise and not at all otherwise, so the state of the work
    // is looked up just when it matters.
    int asked = 0;
    auto note = promise_note(c.reply, [&] {
      ++asked;
      return false;
    });
    EXPECT_EQ(note.has_value(), c.note) << c.reply;
    EXPECT_EQ(asked, c.note ? 1 : 0) << c.reply;
  }
  auto note = promise_note("done. i'll run the tests.", [] { return false; });
  ASSERT_TRUE(note);
  EXPECT_EQ(*note,
            "(nothing is running for that: this turn ended before it was done. Say \"do it\" and she'll do it now, or "
            "tell you plainly what failed.)");
  EXPECT_EQ(note->size(), 133u);
}

TEST(KeptWord, NoNoteWhileWorkIsQueuedOrRunning) {
  // Work is under way here, so the promise may still be kept and no note is due.
  EXPECT_FALSE(promise_note("i'll run the tests.", [] { return true; }));
}
