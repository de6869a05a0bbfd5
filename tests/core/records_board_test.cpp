/*
 * Reads status events, pending notes and plan notes from JSON, as keyed objects or positional
 * arrays, and checks defaults, refusals and the text written back. Good input goes through
 * read_text; the refusals go through read_value on parsed JSON, so their messages carry no line or
 * column.
 */
#include "support/json_text.hpp"
#include "core/records_board.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;
using namespace tamlix::core::json;

TEST(RecordsBoard, StatusEventsRead) {
  auto start = read_text<StatusEvent>(R"({"ts":"2024-05-01T10:00:00Z","team":"ops","agent":"ana","event":"agent_start","text":""})");
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(start->text, "");
  EXPECT_FALSE(start->report);
  EXPECT_FALSE(start->project);

  auto died = read_text<StatusEvent>(R"({"ts":"t","team":"ops","event":"died","text":"died without a report: x"})");
  auto reported = read_text<StatusEvent>(R"({"ts":"t","team":"ops","event":"report","report":""})");
  ASSERT_TRUE(died && reported);
  EXPECT_EQ(died->agent, "");
  EXPECT_FALSE(died->report);
  // A report that is present but empty must stay apart from no report at all: the optional holds a
  // value here and none for the died event.
  EXPECT_EQ(reported->report, std::optional<std::string>(""));

  // A run that failed says why; no other event carries a reason.
  auto failed = read_text<StatusEvent>(R"({"ts":"t","team":"ops","event":"failed","text":"x","reason":"Codex is not installed"})");
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->reason, std::optional<std::string>("Codex is not installed"));
  EXPECT_FALSE(died->reason);
  // Searching the whole text is enough, since no value in this event contains the word; a reason
  // written as null would be caught too.
  EXPECT_EQ(tamlix::test::compact(*died).find("reason"), std::string::npos);

  // The slots begin with ts, team, agent, event. The empty string holds the agent's place, and the
  // four slots after event may be missing.
  auto paused = read_text<StatusEvent>(R"(["t","ops","","paused"])");
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_EQ(paused->event, "paused");
}

TEST(RecordsBoard, RefusedValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the three-element array "report" falls into the agent slot, so the required event is absent
  // and the read fails on length.
  const Case events[] = {
      {R"({"team":"ops","event":"report"})", "missing field `ts`"},
      {R"({"ts":"t","team":null,"event":"report"})", "invalid type: null, expected a string"},
      {R"(["t","ops","report"])", "invalid length 3, expected struct StatusEvent with 8 elements"},
  };
  for (const auto& c : events) EXPECT_EQ(read_value<StatusEvent>(Json::parse(c.text)).error(), c.error) << c.text;
  // 4294967296 is 2^32, one past the largest u32, and -1 lies below the range; both are refused
  // instead of wrapping.
  const Case pendings[] = {
      {"{}", "missing field `what`"},
      {R"({"what":"x","tries":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"what":"x","tries":-1})", "invalid value: integer `-1`, expected u32"},
      {"[]", "invalid length 0, expected struct Pending with 5 elements"},
  };
  for (const auto& c : pendings) EXPECT_EQ(read_value<Pending>(Json::parse(c.text)).error(), c.error) << c.text;
  EXPECT_EQ(read_value<PlanRanOut>(Json::parse(R"(["viviro"])")).error(),
            "invalid length 1, expected struct PlanRanOut with 3 elements");
}

TEST(RecordsBoard, DrainRunNotesTakeTheirDefaults) {
  auto pending = read_text<Pending>(R"({"what":"send the brief"})");
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(tamlix::test::compact(*pending), R"({"what":"send the brief","to":"","why":null,"tries":0,"error":""})");

  auto object = read_text<PlanRanOut>(R"({"engine":"viviro","said":"limit reached"})");
  auto array = read_text<PlanRanOut>(R"(["viviro","limit reached"])");
  ASSERT_TRUE(object && array);
  EXPECT_FALSE(object->next);
  // Equal text shows that the array slots are engine, then said, and that next may be missing in
  // either form.
  EXPECT_EQ(tamlix::test::compact(*object), tamlix::test::compact(*array));
}
