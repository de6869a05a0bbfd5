/*
 * Runs messages through the chain of quick built-in answers, against a small HQ in a temporary
 * folder. Each case checks the answer, the reason for declining, and whether reflex_takes_at_once
 * agrees. Some answers change files, so the to-do list is read at the end.
 */
#include <gtest/gtest.h>

#include "reflexes/ping_reflex.hpp"
#include "support/test_support.hpp"
#include "turn/reflex_chain.hpp"

namespace tamlix::turn {
namespace {

TEST(ReflexChain, InATurnAndBesideOne) {
  test::TempDir dir;
  const ReflexPlaces at{dir / "data", dir / "hq", dir / "home"};
  // The one team is idle, which is what makes "nothing is running." the right answer below.
  test::write_file(at.hq_root / "STATUS.json", R"({"teams":{"Web":{"state":"idle"}}})");
  struct Case {
    const char* message;
    bool beside;
    const char* answer;  // empty: none
    const char* declined;
    bool at_once;
  } cases[] = {
      {"you there?", false, "I'm here.", "", true},
      {"you there?", true, "I'm here. Still working on your last message; this one didn't wait for it.", "", true},
      {"what's running", true, "nothing is running.", "", true},
      {"um, what's running, thanks?", false, "nothing is running.", "", true},
      {"queue stuff", false, "",
       "queue: not query-shaped: a topic noun needs a leading query word plus a cue (what, how many, any…) or to stand "
       "alone (\"decisions?\")",
       false},
      {"tell me a joke", false, "", "", false},
      {"add milk to my todo list", false, "added to your Action Items: Milk.", "", true},
      {"will it rain today", false, "", "", false},
  };
  for (const auto& c : cases) {
    // Filler is removed first, so "um, what's running, thanks?" gets the same answer as the bare
    // question.
    const std::string text = reflexes::filler_reply(c.message);
    const ReflexOutcome got = try_reflexes(at, text, 0, c.beside);
    // No answer is compared as empty text, so a case with an empty answer expects none.
    EXPECT_EQ(got.answer ? got.answer->text : "", c.answer) << c.message;
    EXPECT_EQ(got.declined.value_or(""), c.declined) << c.message;
    EXPECT_EQ(reflex_takes_at_once(at, text), c.at_once) << c.message;
  }
  const ReflexOutcome build = try_reflexes(at, "what version are you on?", 0, false);
  ASSERT_TRUE(build.answer);
  EXPECT_TRUE(build.answer->text.starts_with("i'm running Tamlix ")) << "no launch record in a test";
  EXPECT_TRUE(reflex_takes_at_once(at, "open github"));
  EXPECT_NE(test::read_all(at.hq_root / "TODO.md").find("Milk"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::turn
