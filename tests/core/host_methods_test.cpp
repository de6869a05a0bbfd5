#include "core/host_methods.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/events.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::ScopedEnv;
using tamlix::test::TempDir;

namespace {

struct EventLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  std::uint64_t id = 0;
  EventLog() {
    id = add_event_listener([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex);
      seen.emplace_back(name, payload);
    });
  }
  ~EventLog() { remove_event_listener(id); }
};

}  // namespace

TEST(HostMethods, AnsweringADecisionAnnouncesItOnlyWhenTheAnswerWasWritten) {
  TempDir dir;
  ScopedEnv cfg("TAMLIX_CONFIG_DIR", std::nullopt);
  ScopedEnv instance("TAMLIX_INSTANCE", std::nullopt);
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv xdg("XDG_DATA_HOME", (dir / "xdg").string());
  std::string asked_in;
  bool refuse = false;
  AnswerAsk answer_ask = [&](const std::string& hq, const std::string& id, const std::string& answer) -> Result<std::string> {
    asked_in = hq;
    if (refuse) return fail("asks.sh answer failed");
    return id + " answered: " + answer;
  };
  EventLog events;

  auto answered = host_answer_ask("a-1", "yes", answer_ask);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "a-1 answered: yes");
  EXPECT_EQ(asked_in, (dir / "home" / "Tamlix").string());

  refuse = true;
  auto refused = host_answer_ask("a-2", "no", answer_ask);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "asks.sh answer failed");

  std::lock_guard lock(events.mutex);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].first, "dovrin://asks-changed");
  EXPECT_EQ(events.seen[0].second, R"({"reason":"answer","ids":["a-1"]})");
}

TEST(HostMethods, AnInstalledAppAnswersAsItsOwnAddress) {
  EXPECT_EQ(installed_app_address("com.example.notes"), "zorvapp://com.example.notes/");
  EXPECT_EQ(INSTALLED_APP_NAVIGATE_REFUSED, "use installed_app reopen");
}
