// The mirror of her running turn, kept from the turn events, and the start
// of the reply push.
#include "phone/relays.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

// The mirrored turn lives outside the fixture, so it is forgotten before and after each test.
// activity speaks for turn 3 unless told otherwise.
class PhoneRelays : public ::testing::Test {
 protected:
  void SetUp() override { forget_live_turn(); }
  void TearDown() override { forget_live_turn(); }
  void activity(const std::string& name, const std::string& detail, std::uint64_t id = 3) {
    relay_turn_event("dovrin://turn-activity",
                     Json{{"turn_id", id}, {"kind", "tool"}, {"name", name}, {"detail", detail}}.dump());
  }
};

TEST_F(PhoneRelays, FollowsOneTurn) {
  // Text that comes before its turn has started is dropped.
  relay_turn_event("dovrin://turn-delta", R"({"turn_id":3,"text":"early"})");
  EXPECT_FALSE(live_turn());
  EXPECT_EQ(phone_turn_json(), nullptr);
  relay_turn_event("dovrin://turn-started", R"({"turn_id":3,"text":"plan my day","report_path":null,"at":1700})");
  relay_turn_event("dovrin://turn-delta", R"({"turn_id":4,"text":"other turn"})");
  relay_turn_event("not json", "{");
  // Three equal steps in a row make one.
  for (int i = 0; i < 3; ++i) activity("Read", "/hq/a.md");
  EXPECT_EQ(live_turn()->steps.size(), 1u);
  for (int i = 0; i < 6; ++i) activity("Read", fmt::format("/hq/file{}.md", i));
  const auto turn = live_turn();
  ASSERT_TRUE(turn);
  // One step for a.md and six for the files make seven; the last four stay, file2 to file5.
  ASSERT_EQ(turn->steps.size(), 4u);
  EXPECT_EQ(turn->doing, turn->steps.back().words);
  EXPECT_NE(turn->steps.front().words.find("file2"), std::string::npos) << turn->steps.front().words;
  // Blank text leaves the steps standing but is kept, hence the two blanks before "Here" below;
  // the first real words clear the steps.
  relay_turn_event("dovrin://turn-delta", R"({"turn_id":3,"text":"  "})");
  EXPECT_EQ(live_turn()->steps.size(), 4u);
  relay_turn_event("dovrin://turn-delta", R"({"turn_id":3,"text":"Here"})");
  EXPECT_TRUE(live_turn()->steps.empty());
  const Json shown = phone_turn_json();
  EXPECT_EQ(shown["turn_id"], 3);
  EXPECT_EQ(shown["said"], "plan my day");
  EXPECT_EQ(shown["text"], "  Here");
  EXPECT_EQ(shown["at"], 1700);
  EXPECT_EQ(shown["report"], false);
  relay_turn_event("dovrin://turn-ended", R"({"turn_id":4})");
  EXPECT_TRUE(live_turn());
  relay_turn_event("dovrin://turn-ended", R"({"turn_id":3})");
  EXPECT_FALSE(live_turn());
}

TEST_F(PhoneRelays, ReportTurnsAndOddStarts) {
  relay_turn_event("dovrin://turn-started", R"({"turn_id":5,"text":"x","report_path":"/r.md","at":1.5})");
  // A report turn's text isn't given as said, and an at of 1.5, no whole number, becomes 0.
  EXPECT_EQ(phone_turn_json()["said"], nullptr);
  EXPECT_EQ(phone_turn_json()["report"], true);
  EXPECT_EQ(phone_turn_json()["at"], 0);
  // A second start replaces the first without an end between them. Values that don't fit fall
  // back: -1 to 0, 7 to "", and an at of 2^64 - 1, too big for a signed 64-bit number, to 0.
  relay_turn_event("dovrin://turn-started", R"({"turn_id":-1,"text":7,"at":18446744073709551615})");
  EXPECT_EQ(phone_turn_json()["turn_id"], 0);
  EXPECT_EQ(phone_turn_json()["said"], "");
  EXPECT_EQ(phone_turn_json()["at"], 0);
}

}  // namespace
}  // namespace tamlix::phone
