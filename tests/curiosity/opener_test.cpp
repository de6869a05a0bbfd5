/*
 * Checks how the first line of a conversation is chosen and how long it stands. choose_opener
 * reads the transcript, the stored pool, the openers file and the inside jokes, then either
 * repeats the current scene or draws a new one and records it. Time and the two random numbers are
 * passed in, so each draw can be repeated exactly. Most tests set up the stores through the
 * fixture's helpers, ask at chosen seconds, and read the pool back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "context/personality.hpp"
#include "curiosity/opener.hpp"
#include "curiosity/openers_md.hpp"
#include "curiosity/state.hpp"
#include "lists/transcript.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kOpenNow = 1'800'000'000;

// Gives each test its own data and hq folders. The cached personality outlives a test, so it is
// set to deadpan both before and after.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context::cache_personality("deadpan");
    fs::create_directories(hq / "Team/Memory");
  }
  void TearDown() override { context::cache_personality("deadpan"); }

  // Adds a turn at a chosen time; the choice depends on how recent the last line is.
  void line(std::string role, std::int64_t ts) {
    lists::TurnLineInput in;
    in.role = std::move(role);
    in.text = "hello";
    in.ts = ts;
    ASSERT_TRUE(lists::append_transcript_turn(data.path() / "transcript.jsonl", std::move(in)));
  }
  void pool(const std::function<void(Pool&)>& change) { ASSERT_TRUE(change_curiosity_state(data.path(), change)); }
  // For calls that must give an opener. On failure it records the error and returns an empty
  // Opener, so the test goes on without dereferencing nothing.
  Opener ask(std::int64_t now, double first = 0.1, double second = 0.1, bool summoned = false, bool busy = false) {
    auto got = choose_opener(data.path(), hq.path(), now, first, second, summoned, busy);
    EXPECT_TRUE(got) << got.error();
    EXPECT_TRUE(got && *got);
    return got && *got ? **got : Opener{};
  }

  test::TempDir data;
  test::TempDir hq;
};

TEST_F(OpenerTest, SummonedWhileBusyGivesNothingAndTouchesNothing) {
  // Calls choose_opener directly, because ask would count the missing opener as a failure.
  auto got = choose_opener(data.path(), hq.path(), kOpenNow, 0.1, 0.1, true, true);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_FALSE(fs::exists(openers_path(data.path())));
}

TEST_F(OpenerTest, MidConversationSummonDrawsAShortRegular) {
  // A line five minutes old means the talk is still going on, so the summon gets one of the four
  // shortest regulars.
  line("owner", kOpenNow - 300);
  const Opener o = ask(kOpenNow, 0.1, 0.99, true);
  EXPECT_EQ(o.kind, "regular");
  const std::vector<std::string> shortest = {"what now.", "go on.", "hm.", "ok. what."};
  EXPECT_NE(std::find(shortest.begin(), shortest.end(), o.text), shortest.end()) << o.text;
  const Pool p = read_curiosity_state(data.path());
  // The draw is remembered among the used regulars, but it is not counted as a scene and does not
  // enter used.
  EXPECT_EQ(p.regulars_used, std::vector<std::string>{o.text});
  EXPECT_TRUE(p.scenes.empty());
  EXPECT_TRUE(p.used.empty());

  // The other window a second later sees the same scene.
  const Opener again = ask(kOpenNow + 1, 0.7, 0.3, false);
  // Other numbers and no summon, yet the stored scene comes back unchanged. Its id is built from
  // the time it was drawn, not the time of asking.
  EXPECT_EQ(again.text, o.text);
  EXPECT_EQ(again.at, o.at);
  EXPECT_EQ(again.id, fmt::format("opener-{}", kOpenNow));
}

TEST_F(OpenerTest, AllFourShortestSaidDrawsAmongThemAgain) {
  line("owner", kOpenNow - 10);
  // With all four already used, the choice starts over among the same four instead of failing or
  // taking a longer line.
  pool([](Pool& p) { p.regulars_used = {"what now.", "go on.", "hm.", "ok. what."}; });
  const Opener o = ask(kOpenNow, 0.1, 0.0, true);
  EXPECT_EQ(o.text, "hm.");
}

TEST_F(OpenerTest, SceneEndsByAgeByANewLineOrByBeingKept) {
  const Opener first = ask(kOpenNow);
  // A scene stands for 599 seconds and is replaced at 600.
  EXPECT_EQ(ask(kOpenNow + 599).at, first.at);
  EXPECT_EQ(ask(kOpenNow + 600).at, kOpenNow + 600);

  // The scene from +600 is only 100 seconds old here; the new line is what ends it.
  line("owner", kOpenNow + 700);
  EXPECT_EQ(ask(kOpenNow + 700).at, kOpenNow + 700);

  EXPECT_EQ(ask(kOpenNow + 2000).at, kOpenNow + 2000);
  EXPECT_EQ(ask(kOpenNow + 2001).at, kOpenNow + 2000);
  // One second after the scene was repeated, marking it as kept is enough to bring a new one.
  pool([](Pool& p) { p.current->kept_turn = "t-1"; });
  EXPECT_EQ(ask(kOpenNow + 2002).at, kOpenNow + 2002);
}

TEST_F(OpenerTest, WithoutLinesEveryNewSceneIsARegular) {
  // Steps of 1000 seconds pass the 600-second life, so each round draws anew. With no callback or
  // thought stored, even a low first number falls back to a regular.
  for (int i = 0; i < 3; ++i) {
    const Opener o = ask(kOpenNow + i * 1000, 0.01);
    EXPECT_EQ(o.kind, "regular");
  }
  EXPECT_EQ(read_curiosity_state(data.path()).used.size(), 3u);
}

TEST_F(OpenerTest, KindFollowsTheWeights) {
  struct Case {
    double first;
    const char* kind;
  };
  for (const Case c : {Case{0.5, "thought"}, Case{0.9, "regular"}, Case{0.1, "callback"}}) {
    // Each case needs its own folder, or the scene drawn for the first would be repeated for the
    // others.
    test::TempDir fresh;
    ASSERT_TRUE(change_curiosity_state(fresh.path(), [](Pool& p) {
      p.lines = {"a callback line"};
      p.thoughts = {"an idle thought"};
      p.at = kOpenNow - 100;
      // Only scenes less than an hour old are kept: 3599 and 100 seconds stay, 3600 goes, and the
      // new scene makes three.
      p.scenes = {kOpenNow - 3599, kOpenNow - 100, kOpenNow - 3600};
    }));
    auto got = choose_opener(fresh.path(), hq.path(), kOpenNow, c.first, 0.2, false, false);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->kind, c.kind) << c.first;
    EXPECT_EQ(read_curiosity_state(fresh.path()).scenes.size(), 3u);
  }
}

TEST_F(OpenerTest, FreshOpenersMdLinesBecomeCallbacksAndCallTheJokeBack) {
  // The two entries lie on either side of the age limit: exactly FRESH_SECS old is still used, one
  // second more is not.
  test::write_file(openers_md_path(hq.path()),
                   fmt::format("- too old by a second <!-- at:{} sources:said -->\n"
                               "- the printer is on its apology tour <!-- at:{} sources:ledger#5,bit#3 -->\n",
                               kOpenNow - FRESH_SECS - 1, kOpenNow - FRESH_SECS));
  // The entry's sources name joke 3 and passage 5, so both must exist for the opener to call the
  // one back and carry the other.
  ASSERT_TRUE(change_inside_jokes(data.path(), [](std::vector<Bit>& b) {
    b.push_back(Bit{3, "the printer", "it printed an apology", 1, std::nullopt, 0});
  }));
  pool([](Pool& p) { p.refs = {LedgerRef{5, 0.9, "note", std::nullopt, "docs/x.md", "printer", false}}; });
  const Opener o = ask(kOpenNow, 0.1);
  EXPECT_EQ(o.kind, "callback");
  EXPECT_EQ(o.text, "the printer is on its apology tour");
  ASSERT_EQ(o.ledger.size(), 1u);
  EXPECT_EQ(o.ledger[0].id, 5u);
  auto bits = read_inside_jokes(data.path());
  EXPECT_EQ(bits[0].calls, 1u);
  EXPECT_EQ(bits[0].last_called, kOpenNow);
  // The repeated scene calls it back no more.
  (void)ask(kOpenNow + 5);
  EXPECT_EQ(read_inside_jokes(data.path())[0].calls, 1u);
  EXPECT_EQ(read_curiosity_state(data.path()).current->bit, 3u);
}

TEST_F(OpenerTest, ANewPersonalityEmptiesTheLinesAndTakesItsOwnRegulars) {
  // The lines are dated now, so age cannot be what empties them; only the change of personality
  // can.
  pool([](Pool& p) {
    p.lines = {"a deadpan callback"};
    p.thoughts = {"a deadpan thought"};
    p.at = kOpenNow;
    p.personality = "deadpan";
  });
  context::cache_personality("upbeat");
  const Opener o = ask(kOpenNow, 0.1);
  EXPECT_EQ(o.kind, "regular");
  EXPECT_NE(std::find(REGULARS_STYLED.begin(), REGULARS_STYLED.end(), o.text), REGULARS_STYLED.end()) << o.text;
  const Pool p = read_curiosity_state(data.path());
  EXPECT_TRUE(p.lines.empty());
  EXPECT_TRUE(p.thoughts.empty());
  // Choosing an opener clears the lines but leaves the pool's own personality field as it was.
  EXPECT_EQ(p.personality, "deadpan");
}

TEST(OpenerNumbers, TwoNumbersInTheUnitRange) {
  // The same seed must serve for both numbers, which lie from 0 up to but not including 1 and
  // differ from each other.
  const auto [a, b] = opener_numbers(7);
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 1.0);
  EXPECT_GE(b, 0.0);
  EXPECT_LT(b, 1.0);
  EXPECT_NE(a, b);
  EXPECT_NE(opener_numbers(8).first, a);
}

}  // namespace
}  // namespace tamlix::curiosity
