#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "turn/kit_hq.hpp"
#include "support/test_support.hpp"
#include "turn/action_filing.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;


// An HQ laid out with the kit, as the program sets one up.
struct KitHq {
  // Both variables point into the temporary folder before the kit is laid out, so nothing that
  // looks up the home or data folder reaches the real one.
  KitHq() : home_env("HOME", tmp.path().string()), data_env("XDG_DATA_HOME", (tmp / "data").string()) {
    fs::create_directories(hq);
    test_events::lay_out_kit_hq(hq);
  }
  // First in the class because the two variables and hq are built from it. It is also destroyed
  // last, after the environment has been put back.
  test::TempDir tmp;
  test::ScopedEnv home_env;
  test::ScopedEnv data_env;
  fs::path hq = tmp / "HQ";
};

std::string block(const std::string& json) { return "<dovrin-actions>" + json + "</dovrin-actions>"; }

// Gives ids a-1 to a-n, each row ending in a line break, so the text can also serve as the
// expected file when nothing was filed.
std::string open_items(int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "- [ ] Item " + std::to_string(i) + "  <!-- id:a-" + std::to_string(i) + " -->\n";
  return text;
}

TEST(ActionFiling, TicksAndAddsActionItemsAndSaysWhatItDid) {
  KitHq k;
  // The last row has no line break on purpose: a new item simply appended would run on behind the
  // a-dec comment and be lost as a row.
  write_file(k.hq / "TODO.md", open_items(11) + "- [x] Old  <!-- id:a-old -->\n- [ ] !decision Pick  <!-- id:a-dec -->");
  test_events::EventsHeard heard;
  // "done" has eleven non-blank entries: a-1, nope, a-old, a-dec and a-2 to a-8. The tenth is a-7,
  // so a-8 stays open. In "add", "call mum" repeats the first entry and " ITEM  9 " matches an
  // open item once case and spacing are evened out, which leaves three to file before a limit
  // stops "Paint it".
  auto filed = apply_dovrin_actions(
      k.hq, Outcome::ok,
      block(R"({"done":["a-1","nope","  ","a-old","a-dec","a-2","a-3","a-4","a-5","a-6","a-7","a-8"],)"
            R"("unsure":["a-1","ghost","a-1"],"add":["Call  Mum","call mum"," ITEM  9 ","Buy milk","Fix the bike","Paint it"]})"),
      std::nullopt);
  // The reply was nothing but a block, so a stock sentence takes the place of the missing words.
  EXPECT_EQ(filed.text, "checked it off.");
  // The unknown id "ghost" is dropped and the repeated a-1 is kept once. Being unsure outweighs
  // being done, so a-1 isn't ticked.
  EXPECT_EQ(filed.action_items.unsure, std::vector<std::string>{"a-1"});
  // The first ten non-blank entries are looked at; a-1 is only unsure.
  EXPECT_EQ(filed.action_items.completed, (std::vector<std::string>{"a-2", "a-3", "a-4", "a-5", "a-6", "a-7"}));
  // Three reasons to ignore an id: it doesn't exist, it is ticked already, or it is a decision,
  // which a "done" entry may not settle.
  EXPECT_EQ(filed.action_items.ignored, (std::vector<std::string>{"nope", "a-old", "a-dec"}));
  ASSERT_EQ(filed.action_items.added.size(), 3u);
  EXPECT_FALSE(filed.action_items.error);
  EXPECT_FALSE(filed.ask);
  std::string todo = read_all(k.hq / "TODO.md");
  EXPECT_NE(todo.find("<!-- id:a-dec -->\n- [ ] Call Mum  <!--") , std::string::npos) << todo;  // a line break before the first new row
  EXPECT_NE(todo.find("- [x] Item 2  <!-- id:a-2 done:"), std::string::npos) << todo;
  EXPECT_NE(todo.find("- [ ] Item 9  <!-- id:a-9 -->"), std::string::npos);
  EXPECT_NE(todo.find("by:dovrin added:"), std::string::npos) << todo;
  EXPECT_NE(todo.find("via:chat"), std::string::npos);
  EXPECT_EQ(todo.find("call mum"), std::string::npos);
  EXPECT_EQ(todo.find("ITEM"), std::string::npos);
  EXPECT_NE(todo.find("Fix the bike"), std::string::npos);
  EXPECT_EQ(todo.find("Paint it"), std::string::npos);
  EXPECT_NE(todo.find("- [ ] Item 8  <!-- id:a-8 -->"), std::string::npos);
  // Six ticks and three new rows make one event, not nine.
  EXPECT_EQ(heard.names(), std::vector<std::string>{"dovrin://todo-changed"});
}

TEST(ActionFiling, RepliesThatAreNotFiled) {
  KitHq k;
  write_file(k.hq / "TODO.md", open_items(1));
  struct Case {
    Outcome outcome;
    std::string reply;
    std::string text;
    // Only the start is compared, because the rest of a JSON error is the parser's own wording.
    std::optional<std::string> error_start;
  };
  std::string failed_reply = "sorry " + block(R"({"done":["a-1"]})");
  // A turn that didn't end well keeps its text whole, block included. An unknown key is no error,
  // while a wrong type in one field throws away the whole block, the answer beside it too. In the
  // unclosed case everything from the opening tag on is cut, and in the last one the code fence
  // around the block goes with it.
  const Case cases[] = {
      {Outcome::timed_out, failed_reply, failed_reply, std::nullopt},
      {Outcome::ok, "no block at all", "no block at all", std::nullopt},
      {Outcome::ok, block(R"({"timer":"in 4 minutes"})"), "noted.", std::nullopt},
      {Outcome::ok, "Hi <dovrin-actions>{\"done\":[\"a-1\"]}", "Hi", "the action block was never closed"},
      {Outcome::ok, "Hi " + block(R"({"done":null,"answer":"yes","answer_id":"q-1"})"), "Hi",
       "the action block is not valid JSON: "},
      {Outcome::ok, "Hi " + block(R"({"add":[3]})"), "Hi", "the action block is not valid JSON: "},
      {Outcome::ok, "Done.\n```json\n" + block(R"({"answer_id":null})") + "\n```\n", "Done.", std::nullopt},
  };
  for (const Case& c : cases) {
    auto filed = apply_dovrin_actions(k.hq, c.outcome, c.reply, std::nullopt);
    EXPECT_EQ(filed.text, c.text) << c.reply;
    EXPECT_FALSE(filed.ask) << c.reply;
    EXPECT_TRUE(filed.action_items.completed.empty()) << c.reply;
    if (c.error_start) {
      ASSERT_TRUE(filed.action_items.error) << c.reply;
      EXPECT_TRUE(filed.action_items.error->starts_with(*c.error_start)) << *filed.action_items.error;
    } else {
      EXPECT_FALSE(filed.action_items.error) << c.reply;
    }
  }
  // Several of these blocks name a-1, which is open and could be ticked, so an unchanged file
  // shows that none of them was carried out in part.
  EXPECT_EQ(read_all(k.hq / "TODO.md"), open_items(1));
}

TEST(ActionFiling, TheDecisionIsAnsweredThroughTheKitBeforeThePagesHearOfIt) {
  KitHq k;
  // Both Decisions are open, so the refusal of q-2 below can only come from the mismatch with the
  // thread.
  write_file(k.hq / "ASKS.md",
             "# ASKS\n\n- [ ] Ship it?  <!-- id:q-1 team:web report:- state:open -->\n"
             "- [ ] Logo?  <!-- id:q-2 team:- report:- state:open -->\n");
  write_file(k.hq / "TODO.md", open_items(1));

  // From the thread of q-1, naming another Decision: refused, nothing changes.
  auto other = apply_dovrin_actions(k.hq, Outcome::ok, "Sure. " + block(R"({"answer":"yes","answer_id":"q-2"})"),
                                    std::string("q-1"));
  ASSERT_TRUE(other.ask);
  EXPECT_FALSE(other.ask->answered);
  EXPECT_FALSE(other.ask->ask_id);
  EXPECT_EQ(other.text,
            "Sure.\n\n(that answer didn't reach the Decisions card: it named a different decision than the one this "
            "message was about. nothing was changed there.)");
  // Only a block, not about a Decision: her words, then the note.
  auto stray = apply_dovrin_actions(k.hq, Outcome::ok, block(R"({"answer":"  yes  "})"), std::nullopt);
  ASSERT_TRUE(stray.ask);
  // The answer is trimmed and kept in the record even though it was refused.
  EXPECT_EQ(stray.ask->answer, "yes");
  EXPECT_EQ(stray.ask->error, "this message wasn't about a decision");
  EXPECT_TRUE(stray.text.starts_with("noted.\n\n(that answer didn't reach")) << stray.text;

  // Created after the two refused answers, so the list compared below belongs to the accepted one
  // alone.
  test_events::EventsHeard heard;
  // The block gives no answer_id, so the thread's q-1 is used. It ticks an item as well, to show
  // both kinds of action filed from one block.
  auto filed = apply_dovrin_actions(k.hq, Outcome::ok, block(R"({"answer":" ship it on friday ","done":["a-1"]})"),
                                    std::string("q-1"));
  ASSERT_TRUE(filed.ask);
  EXPECT_TRUE(filed.ask->answered);
  EXPECT_EQ(filed.ask->ask_id, "q-1");
  EXPECT_EQ(filed.ask->answer, "ship it on friday");
  EXPECT_FALSE(filed.ask->error);
  // With no words of its own the reply gets one stock sentence, and the answer's goes before
  // "checked it off." although a-1 was ticked too.
  EXPECT_EQ(filed.text, "answered it for you.");
  EXPECT_EQ(heard.names(), (std::vector<std::string>{"dovrin://todo-changed", "dovrin://asks-changed"}));
  EXPECT_NE(read_all(k.hq / "ASKS.md").find("Ship it?  <!-- id:q-1 team:web report:- state:answered"), std::string::npos)
      << read_all(k.hq / "ASKS.md");

  // A Decision that is no longer open is refused by the card, and says so under its id.
  auto again = apply_dovrin_actions(k.hq, Outcome::ok, "ok " + block(R"({"answer":"no"})"), std::string("q-1"));
  ASSERT_TRUE(again.ask);
  EXPECT_FALSE(again.ask->answered);
  EXPECT_EQ(again.ask->ask_id, "q-1");
  EXPECT_TRUE(again.ask->error);
}

}  // namespace
}  // namespace tamlix::turn
