/*
 * Checks report turns, with their wording, depth limit and waiting list, and the rules for which
 * messages may be asked beside a running turn. BUSY() is the flag they share. A test raises it
 * with exchange, which also proves that it was down, and lowers it again itself, or later tests in
 * the process would believe a turn is running. Filing a chain decision may end after the call
 * returns, so that test waits for an event and then for a log line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/files.hpp"
#include "support/test_support.hpp"
#include "turn/heard_events.hpp"
#include "turn/kit_hq.hpp"
#include "turn/quick_lane.hpp"
#include "turn/report_turn.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ReportTurns, TheirWordsAndTheChainDecision) {
  const std::string text = report_turn_text("2026-01-01-web-fix.md");
  EXPECT_TRUE(text.starts_with("a report landed: 2026-01-01-web-fix.md. read it. "));
  // Installing over the program or patching the kit is never hers to do from a report.
  EXPECT_EQ(text.find("install a bundle"), std::string::npos);
  EXPECT_EQ(text.find("PATCH"), std::string::npos);
  // With "me" as the team the text names no sender, while " web " is trimmed and named.
  EXPECT_EQ(chain_decision_text("me", "r.md", 6).find(" from "), std::string::npos);
  EXPECT_TRUE(chain_decision_text(" web ", "r.md", 6)
                  .starts_with("A follow-up chain reached depth 6: the report from web at r.md came out of 6 "
                               "follow-ups in a row"));
}

// Depth 6 is handled in two places. start_chain_decision files a question in ASKS.md, and
// start_report_turn turns the same request down by itself, whoever calls it.
TEST(ReportTurns, TooDeepFilesOneDecisionAndADeepRequestIsDeclined) {
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  const fs::path hq = tmp.path() / "HQ";
  test_events::lay_out_kit_hq(hq);
  const fs::path report = hq / "Log" / "Reports" / "2026-01-01-web-deep.md";
  test::write_file(report, "# done\n");
  heard::HeardEvents heard;
  const reports::ReportTurnRequest request{report.string(), hq.string(), 6};
  const reports::LandedReport landed{.team = "web", .path = report.string()};
  const reports::ReportDecision too_deep{reports::ReportDecision::Kind::skip, reports::SkipReason::too_deep};
  start_chain_decision(request, landed, false, too_deep);
  // Waits at most 300 times 100 ms, which is 30 seconds, and stops as soon as the event is heard.
  for (int i = 0; i < 300 && heard.named("dovrin://asks-changed").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(heard.named("dovrin://asks-changed").size(), 1u);
  const std::string asks = test::read_all(hq / "ASKS.md");
  EXPECT_NE(asks.find("A follow-up chain reached depth 6: the report from web at 2026-01-01-web-deep.md"),
            std::string::npos)
      << asks;
  // The same report again files nothing more: once its look has ended in a
  // line of its own, filed or not, ASKS.md is as it was.
  ::testing::internal::CaptureStderr();
  // An unchanged file proves something only after the second look is over, so the log line is
  // awaited first. The capture starts before this call, or a quick look could write its line
  // unseen.
  start_chain_decision(request, landed, false, too_deep);
  const bool looked = test::eventually(
      [] { return test::captured_stderr_so_far().find("TAMLIX_DEBUG chain decision ") != std::string::npos; }, 60s);
  // Ends the capture before the ASSERT, which could otherwise leave the test with stderr still
  // redirected.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(looked) << log;
  EXPECT_EQ(test::read_all(hq / "ASKS.md"), asks) << log;

  auto declined = start_report_turn(request, landed);
  ASSERT_TRUE(std::holds_alternative<ReportTurnDeclined>(declined));
  EXPECT_EQ(std::get<ReportTurnDeclined>(declined).reason, "it is 6 deep in a chain of report turns");
  // A declined request must not leave the flag up, or the next turn would be held back by one that
  // never ran.
  EXPECT_FALSE(BUSY().load());
}

TEST(ReportTurns, AReportThatLandsDuringATurnWaitsOnce) {
  ASSERT_FALSE(BUSY().exchange(true));
  const reports::ReportTurnRequest request{"/hq/Log/Reports/a.md", "/hq", 0};
  const reports::LandedReport landed{.team = "web", .path = "/hq/Log/Reports/a.md"};
  // The list belongs to the process and may hold entries from elsewhere, so the growth is checked
  // and not the size.
  const std::size_t before = waiting_report_turns();
  // The same report comes twice with different decisions. While a turn runs, both mean waiting,
  // and the report takes one place in the list.
  start_chain_decision(request, landed, false, {reports::ReportDecision::Kind::start, reports::SkipReason::off});
  start_chain_decision(request, landed, false,
                       {reports::ReportDecision::Kind::after_current, reports::SkipReason::off});
  EXPECT_EQ(waiting_report_turns(), before + 1);
  BUSY().store(false);
}

// The wording alone decides here. Two questions in one message, a code block, an attached file or
// a subject that calls for a page each rule a message out, while an attached picture does not.
TEST(QuickLane, WhichMessagesCanBeAskedBesideATurn) {
  struct Case {
    const char* message;
    bool question;
  } cases[] = {
      {"what's the capital of peru?", true},
      {"what time is it in tokyo? and in paris?", false},
      {"how does this ```code``` work?", false},
      {"what is in it?\nattached file: a.txt (1 KB) at /tmp/a.txt", false},
      {"what plant is this?\nattached picture: p.jpg (2 MB) at /tmp/p.jpg", true},
      {"what is the history of roman concrete?", false},  // a page needs a turn of its own
  };
  for (const auto& c : cases) EXPECT_EQ(passes_question_test(c.message), c.question) << c.message;
  // This is 8 + 270 + 1 = 279 characters, and the two added letters make 281. They also move the
  // question mark away from the end.
  std::string long_question = "what is " + std::string(270, 'a') + "?";
  EXPECT_FALSE(passes_question_test(long_question + "bb"));

  EXPECT_EQ(picture_question_kind("what plant is this?\nattached picture: p.jpg (2 MB) at /tmp/p.jpg"),
            "a question about a picture he sent");
  EXPECT_EQ(picture_question_kind("what app is this?\nattached picture: p.jpg (2 MB) at /tmp/p.jpg"), std::nullopt);
  EXPECT_EQ(picture_question_kind("explain how black holes form"), "a page about something, made now");
  EXPECT_EQ(picture_question_kind("make me a page about this\nattached picture: p.jpg (2 MB) at /tmp/p.jpg"),
            "a page about a picture he sent");
  // The attachment line is dropped although it is indented and ends in a carriage return, and the
  // lines that stay lose their outer spaces.
  EXPECT_EQ(without_attachment_lines("  hi\n attached picture: x\r\nthere  "), "hi\nthere");
  // With no turn running, every message waits its turn instead.
  EXPECT_FALSE(BUSY().load());
  EXPECT_FALSE(quick_lane_try("what's the capital of peru?", std::nullopt).taken);
}

TEST(QuickLane, TheDemoCopyAsksNoQuickQuestion) {
  // The demo's scripted brain is this program itself: a quick question would
  // start it as if it were Viviro Code.
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", (tmp.path() / "home").string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "xdg").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", "demo"};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::create_directories(tmp.path() / "xdg" / "com.tamlix.demo");
  // The message passes the wording test and the flag is raised, so neither of these can be the
  // reason for the refusal below.
  ASSERT_TRUE(passes_question_test("what's the capital of peru?"));
  ASSERT_FALSE(BUSY().exchange(true));
  const QuickTry tried = quick_lane_try("what's the capital of peru?", std::nullopt);
  // Lowered before the check, so the flag is down whatever the result.
  BUSY().store(false);
  EXPECT_FALSE(tried.taken);
}

}  // namespace
}  // namespace tamlix::turn
