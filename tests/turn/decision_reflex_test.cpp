#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "turn/kit_hq.hpp"
#include "support/test_support.hpp"
#include "turn/decision_reflex.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;


struct Desk {
  explicit Desk(bool with_kit) : home_env("HOME", tmp.path().string()), data_env("XDG_DATA_HOME", (tmp / "xdg").string()) {
    fs::create_directories(hq);
    fs::create_directories(data);
    if (with_kit) {
      test_events::lay_out_kit_hq(hq);
    }
  }
  void say(const std::string& role, const std::string& text) {
    nlohmann::ordered_json line{{"id", fmt::format("l{}", ++n)}, {"role", role}, {"text", text}, {"ts", 1769850000 + n}};
    std::string old = fs::exists(data / "transcript.jsonl") ? read_all(data / "transcript.jsonl") : "";
    write_file(data / "transcript.jsonl", old + line.dump() + "\n");
  }
  test::TempDir tmp;
  test::ScopedEnv home_env;
  test::ScopedEnv data_env;
  fs::path hq = tmp / "HQ";
  fs::path data = tmp / "data";
  int n = 0;
};

TEST(DecisionReflex, FilesHerLastQuestionOnceThroughTheKit) {
  Desk s(true);
  s.say("user", "what about the launch");
  s.say("dovrin", "The site is ready. Should we launch on Friday or wait a week? I'd wait a week for the <!--copy-->.");
  test_events::EventsHeard heard;
  auto first = file_decision_reflex(s.data, s.hq, "put that on my decisions card with your recommendation");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first,
            "on your Decisions card now: \"Should we launch on Friday or wait a week?\", with my recommendation: I'd wait "
            "a week for the <!--copy-->.");
  std::string asks = read_all(s.hq / "ASKS.md");
  EXPECT_NE(asks.find("Should we launch on Friday or wait a week? Recommend: I'd wait a week for the <!-copy->."),
            std::string::npos)
      << asks;
  auto events = heard.named("dovrin://asks-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"], "filed");
  std::string id = events[0]["ids"][0];
  EXPECT_NE(asks.find("id:" + id), std::string::npos);

  // Her filing answer is skipped; the same question is already there.
  s.say("dovrin", *first);
  auto again = file_decision_reflex(s.data, s.hq, "put that on my decisions card with your recommendation");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "that's already on your Decisions card: \"Should we launch on Friday or wait a week?\"");
  EXPECT_EQ(heard.named("dovrin://asks-changed").size(), 1u);
  EXPECT_EQ(read_all(s.hq / "ASKS.md"), asks);
}

TEST(DecisionReflex, WithoutTheScriptTheRowIsWrittenDirectly) {
  Desk s(false);
  std::string question(2000, 'x');
  question += "?";
  s.say("dovrin", "Let me ask:\n" + question);
  write_file(s.hq / "ASKS-DONE.md", "- [x] old  <!-- id:q-taken state:answered -->\n");
  auto filed = file_decision_reflex(s.data, s.hq, "make it a decision");
  ASSERT_TRUE(filed);
  EXPECT_EQ(*filed, "on your Decisions card now: \"" + std::string(139, 'x') + "…\"");
  std::string asks = read_all(s.hq / "ASKS.md");
  ASSERT_TRUE(asks.starts_with("# ASKS\n\n- [ ] " + std::string(1199, 'x') + "…  <!-- id:q-")) << asks.substr(0, 40);
  EXPECT_TRUE(asks.ends_with(" team:Dovrin report:- state:open project:hq -->\n"));
}

TEST(DecisionReflex, OtherMessagesGoOnToHer) {
  Desk s(true);
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "put that on my decisions card"));  // nothing of hers
  s.say("dovrin", "All done, the page is live.");
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "put that on my decisions card"));  // she asked nothing
  s.say("dovrin", "Which logo do you like?");
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "what did we decide about the logo yesterday, and why did it take so long"));
  EXPECT_FALSE(file_decision_reflex(s.data, s.hq, "the blue one"));
  EXPECT_FALSE(fs::exists(s.hq / "ASKS.md"));
  // An HQ folder that is gone is said in her reply.
  auto gone = file_decision_reflex(s.data, s.tmp / "nowhere", "add it to my decisions");
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, fmt::format("that didn't reach your Decisions card: the HQ folder {} isn't there.", (s.tmp / "nowhere").string()));
}

TEST(DecisionReflex, RowText) {
  EXPECT_EQ(decision_row_text("Ship  it\n now?", std::string("yes -->")), "Ship it now? Recommend: yes ->");
  EXPECT_EQ(decision_row_text("  ", std::nullopt), "");
}

}  // namespace
}  // namespace tamlix::turn
