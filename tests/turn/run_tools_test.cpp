/*
 * Checks how the tool flags of a run are worked out from the words of its message, from fields of
 * its record and from whether Google mail or calendar is connected. The first two tests pass the
 * Google state as an argument; the last uses the overload that reads a process-wide variable.
 */
#include <gtest/gtest.h>

#include <string>

#include "turn/run_tools.hpp"

namespace tamlix::turn {
namespace {

core::RunMeta record_with(std::string prompt) {
  core::RunMeta meta;
  meta.run_id = "r1";
  meta.prompt = std::move(prompt);
  return meta;
}

struct FlagCase {
  const char* prompt;
  bool google;
  std::uint32_t want;
};

TEST(RunToolFlags, MessageWordsSetConnectorAndSkillBits) {
  // Words match whole and without regard to case or surrounding punctuation, so "(SLACK)" counts
  // and "overdrive" does not. A slash counts at the start of the message, after blanks, but not
  // inside "a/b". Mail words need Google connected.
  const FlagCase cases[] = {
      {"/review this", false, brains::FLAG_SKILLS},
      {"  /x", false, brains::FLAG_SKILLS},
      {"a/b", false, 0},
      {"ping Slack, now", false, brains::FLAG_CONNECTORS},
      {"(SLACK)", false, brains::FLAG_CONNECTORS},
      {"...drive...", false, brains::FLAG_CONNECTORS},
      {"overdrive", false, 0},
      {"open vorazo.vi.", false, brains::FLAG_CONNECTORS},
      {"edit settings.json", false, brains::FLAG_SKILLS},
      {"check my e-mail inbox", false, 0},
      {"check my e-mail inbox", true, brains::FLAG_CONNECTORS},
      {"make it 3-D", false, brains::FLAG_CONNECTORS},
      {"Ünïcode Dashboard", false, brains::FLAG_SKILLS},
      {"a pdf for slack", false, brains::FLAG_CONNECTORS | brains::FLAG_SKILLS},
      {"", true, 0},
  };
  for (const FlagCase& c : cases) {
    EXPECT_EQ(run_tool_flags(record_with(c.prompt), c.google), c.want) << c.prompt << " google " << c.google;
  }
}

TEST(RunToolFlags, QuickAndPageMakerComeFromTheRecord) {
  core::RunMeta meta = record_with("what time is it");
  meta.quick = "time";
  // The bits are written as plain numbers, so a changed flag value fails here. They are separate
  // bits, hence the sum below.
  EXPECT_EQ(run_tool_flags(meta, false), 65536u);
  meta.page_maker = true;
  EXPECT_EQ(run_tool_flags(meta, false), 65536u + 16777216u);
}

TEST(RunToolFlags, ProcessWideGoogleFlagIsReadWhenComputed) {
  const core::RunMeta meta = record_with("any meetings today?");
  google_mail_or_calendar_connected = false;
  EXPECT_EQ(run_tool_flags(meta), 0u);
  google_mail_or_calendar_connected = true;
  EXPECT_EQ(run_tool_flags(meta), brains::FLAG_CONNECTORS);
  // Put back to false because the variable is shared by the whole process. The expectations above
  // do not end the test when they fail, so this line is still reached.
  google_mail_or_calendar_connected = false;
}

}  // namespace
}  // namespace tamlix::turn
