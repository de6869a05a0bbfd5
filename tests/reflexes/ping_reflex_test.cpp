/*
 * Checks the quick replies to messages that only ask whether anyone is listening. It covers
 * stripping filler words, sorting a message into a presence check, a test or neither, and wording
 * the reply for an idle moment or beside a running turn. The word helpers are tested last, on text
 * outside ASCII too.
 */
#include <gtest/gtest.h>

#include <string>

#include "reflexes/ping_reflex.hpp"
#include "reflexes/words.hpp"

namespace tamlix::reflexes {
namespace {

// A filler takes its comma along but leaves the end mark: "what's running, uh." becomes "what's
// running.". Both kinds of trimming can apply to one message, as in "um, what's running, thanks?".
TEST(PingReflex, TheCleanerTakesOutFillersAndOneClosingPhrase) {
  struct Case {
    const char* message;
    const char* cleaned;
  } cases[] = {
      {"um", "um"},                      // fillers alone come back trimmed
      {"  uh  hmm ", "uh  hmm"},
      {"what's running, uh.", "what's running."},
      {"uh what's running", "what's running"},
      {"check the queue, um?", "check the queue?"},
      {"um, what's running, thanks?", "what's running?"},
      {"open the queue thanks!", "open the queue!"},
      {"could you open github, thank you so much.", "could you open github."},
      {"thanks", "thanks"},              // a phrase goes only when a word stays before it
      {"that would be great thanks", "that would be great"},
      {"fix the login — if you could", "fix the login"},
      {"Umm   open   youtube", "open youtube"},
  };
  for (const auto& c : cases) EXPECT_EQ(filler_reply(c.message), c.cleaned) << c.message;
}

TEST(PingReflex, PresenceChecksAndTestMessages) {
  // The word "test" is not enough: "this is a test" is a ping, but "test the build" gives work to
  // do and must not be swallowed by a canned reply.
  struct Case {
    const char* message;
    PingKind kind;
  } cases[] = {
      {"you there?", PingKind::Presence},
      {"ping", PingKind::Presence},
      {"are you there now please", PingKind::Presence},
      {"hey dovrin", PingKind::Presence},
      {"Hello!", PingKind::Presence},
      {"ok", PingKind::NotPing},
      {"this is a test", PingKind::Test},
      {"mic check", PingKind::Test},
      {"testing 1 2 3", PingKind::Test},
      {"Test from my iPhone over wifi", PingKind::Test},
      {"test the build", PingKind::NotPing},
      {"you there one two three four five six seven eight", PingKind::NotPing},  // 11 words
      {"— ?", PingKind::NotPing},
      {"is the queue moving", PingKind::NotPing},
  };
  for (const auto& c : cases) EXPECT_EQ(ping_kind(c.message), c.kind) << c.message;
}

TEST(PingReflex, TheAnswersInATurnAndBesideOne) {
  // No value means the message is no ping and has to be answered in some other way.
  EXPECT_EQ(ping_reply("what's running", false), std::nullopt);
  EXPECT_EQ(ping_reply("you there?", false)->text, "I'm here.");
  EXPECT_EQ(ping_reply("testing", false)->text, "I'm here, and your message came through.");
  const auto beside = ping_reply("you there?", true);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->text, "I'm here. Still working on your last message; this one didn't wait for it.");
  EXPECT_TRUE(beside->action_item_ids.empty());
}

// Padding with a space at both ends makes whole-word search a plain substring search: " queue "
// does not occur in " whats queued ". Empty text gives one space, not two.
TEST(ReflexWords, NormalAndPaddedForms) {
  EXPECT_EQ(norm_word("Don't!"), "dont");
  EXPECT_EQ(norm_word("—"), "");
  EXPECT_EQ(norm_word("«Straße»"), "straße");
  EXPECT_EQ(padded_words("What's running?"), " whats running ");
  EXPECT_EQ(padded_words(""), " ");
  EXPECT_EQ(padded_words("Über  GROẞ, straße"), " über groß straße ");
  EXPECT_TRUE(has_padded_phrase(" whats in the queue ", "the queue"));
  EXPECT_FALSE(has_padded_phrase(" whats queued ", "queue"));
  EXPECT_EQ(trim_non_alnum("--`done`!"), "done");
}

}  // namespace
}  // namespace tamlix::reflexes
