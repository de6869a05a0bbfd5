// The phone's message intake: refusals, a turn when none runs, the hold (or
// the quick lane) while one does, with the turn engine's doors stood in for.
#include "shell/phone_host.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::shell {
namespace {

// Plays the turn engine for the intake: the doors record what they were given and answer from the
// fields a test set beforehand. They hold a pointer to this object, so it has to outlive them and
// stay where it is.
struct Doors {
  bool busy = false;
  // Copied into busy when a start fails; true plays another turn taking the flag between the
  // intake's busy check and its start.
  bool busy_after_failed_start = false;
  std::optional<std::string> start_fails;
  std::string hold_answer = "h-1";
  std::vector<std::string> started, held;
  int drafts_forgotten = 0;

  IntakeDoors doors() {
    return {
        [this] { return busy; },
        [this](const std::string& text, const std::optional<std::string>& ask) -> Result<std::uint64_t> {
          // Recorded before the failure is decided, so a refused start shows up here too; a
          // missing ask id is written as "-".
          started.push_back(text + "|" + ask.value_or("-"));
          if (start_fails) {
            busy = busy_after_failed_start;
            return fail(*start_fails);
          }
          return 41;
        },
        [this](const std::string& text, const std::optional<std::string>& ask) -> Result<std::string> {
          held.push_back(text + "|" + ask.value_or("-"));
          if (hold_answer == "fail") return fail("could not keep it");
          return hold_answer;
        },
        [this] { ++drafts_forgotten; },
    };
  }
};

std::string shown(const phone::PhoneAnswer& a) {
  return a ? a->dump() : fmt::format("{} {}", a.error().status, a.error().sentence);
}

TEST(PhoneIntake, RefusalsStartNothing) {
  // An ask id that is present but unusable refuses the whole message instead of being dropped, and
  // the number 5 is quoted back in the sentence just as text is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"prompt":"  \n"})", "400 nothing to send."},
      {R"(["an array"])", "400 nothing to send."},
      {"not json", "400 nothing to send."},
      {R"({"prompt":"hi","askId":"bad id!"})", "400 not an ask id: bad id!"},
      {R"({"prompt":"hi","askId":5})", "400 not an ask id: 5"},
  };
  for (const auto& [body, want] : cases) {
    // Fresh doors are idle and would start a turn, so an empty started shows that the body itself
    // was refused.
    Doors d;
    EXPECT_EQ(shown(phone_message_intake(d.doors(), body)), want) << body;
    EXPECT_TRUE(d.started.empty() && d.held.empty());
    EXPECT_EQ(d.drafts_forgotten, 0);
  }
}

TEST(PhoneIntake, TurnHoldOrQuickLane) {
  Doors idle;
  EXPECT_EQ(shown(phone_message_intake(idle.doors(), R"({"prompt":"hi\u0007 there","askId":" d-2 "})")),
            R"({"turn_id":41})");
  EXPECT_EQ(idle.started, std::vector<std::string>{"hi there|d-2"});
  EXPECT_EQ(idle.drafts_forgotten, 1);

  Doors refused;
  // busy stays false after this failure, so the engine's own sentence comes back with 409 and the
  // hold door is not tried.
  refused.start_fails = "no brain is set up.";
  EXPECT_EQ(shown(phone_message_intake(refused.doors(), R"({"prompt":"hi"})")), "409 no brain is set up.");
  EXPECT_TRUE(refused.held.empty());

  // Another turn took the flag meanwhile: the message waits instead.
  Doors raced;
  raced.start_fails = "busy";
  raced.busy_after_failed_start = true;
  EXPECT_EQ(shown(phone_message_intake(raced.doors(), R"({"prompt":"hi"})")), R"({"held":"h-1"})");

  Doors busy;
  busy.busy = true;
  EXPECT_EQ(shown(phone_message_intake(busy.doors(), R"({"prompt":"hi"})")), R"({"held":"h-1"})");
  EXPECT_TRUE(busy.started.empty());
  // A hold answer of this form means the message got a turn after all: "turn-9" is answered as the
  // number 9 under turn_id, where "h-1" was answered as held.
  busy.hold_answer = "turn-9";
  EXPECT_EQ(shown(phone_message_intake(busy.doors(), R"({"prompt":"hi"})")), R"({"turn_id":9})");
  busy.hold_answer = "fail";
  EXPECT_EQ(shown(phone_message_intake(busy.doors(), R"({"prompt":"hi"})")), "500 could not keep it");
}

}  // namespace
}  // namespace tamlix::shell

namespace tamlix::shell {
namespace {

// The phone's Submit sheet runs this computer's own commands through the host.
TEST(PhoneHostCommands, TheComputersOwnCommandsAnswer) {
  test::IsolatedHome home;
  std::filesystem::create_directories(home.data);
  const auto host = make_phone_host();
  ASSERT_TRUE(host->run_command);
  auto state = host->run_command("submit_state", phone::Json{{"refresh", false}});
  ASSERT_TRUE(state) << state.error();
  const auto& value = std::get<phone::Json>(*state);
  ASSERT_TRUE(value.is_object()) << value.dump();
  EXPECT_TRUE(value.contains("signed_in")) << value.dump();
  // A refusal of the command is its own sentence.
  auto media = host->run_command("submit_media", phone::Json{{"id", "nosuch"}});
  ASSERT_FALSE(media);
  EXPECT_FALSE(media.error().empty());
  EXPECT_EQ(host->run_command("no_such_command", phone::Json::object()).error(), "no command named no_such_command");
}

}  // namespace
}  // namespace tamlix::shell
