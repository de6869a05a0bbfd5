/*
 * Checks how a block of JSON between dovrin-actions tags is cut out of a reply, read strictly and
 * carried out on the list files of a folder. The tests go from the inside out: first the text and
 * the JSON alone, then ticking and adding to-do items, then answering a decision, and at last the
 * whole path through apply_reply_actions. Each test that touches files works in its own temporary
 * folder and passes the time in as a number, so the stamps written can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/events.hpp"
#include "lists/action_block.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

TEST(ActionBlockText, BlocksAreCutAndTheLastOneCounts) {
  // Without a block the text comes back untouched: the trailing spaces and the empty fence stay.
  std::string plain = "No block here.  \n```\n```\n";
  auto none = action_block(plain);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.visible, plain);

  // A json fence that holds nothing but the block goes away with it, and so does the white space
  // left at the end.
  auto one = action_block("Done.\n```json\n<dovrin-actions>{\"done\":[\"a-1\"]}</dovrin-actions>\n```\n");
  EXPECT_EQ(one.visible, "Done.");
  ASSERT_TRUE(one.block);
  EXPECT_EQ(*one.block->done, std::vector<std::string>{"a-1"});

  // A fence of another language is the reply's own text, so just the tagged part goes and an empty
  // line stays behind.
  auto other_fence = action_block("Code:\n```bash\n<dovrin-actions>{}</dovrin-actions>\n```");
  EXPECT_EQ(other_fence.visible, "Code:\n```bash\n\n```");

  // Both blocks leave the text, but the fields are not merged: the add of the first is lost once a
  // second follows. The two spaces are the ones that stood on either side of the first block.
  auto two = action_block("A <dovrin-actions>{\"add\":[\"x\"]}</dovrin-actions> B <dovrin-actions>{\"timer\":\"in 4 minutes\"}</dovrin-actions>");
  EXPECT_EQ(two.visible, "A  B");
  ASSERT_TRUE(two.block);
  EXPECT_FALSE(two.block->add);
  EXPECT_EQ(two.block->timer, "in 4 minutes");

  // A broken last block does not fall back to the good one before it.
  auto spoiled = action_block("A <dovrin-actions>{\"add\":[\"x\"]}</dovrin-actions> B <dovrin-actions>{oops}</dovrin-actions>");
  EXPECT_FALSE(spoiled.block);
  ASSERT_TRUE(spoiled.error);
  EXPECT_TRUE(spoiled.error->starts_with("the action block is not valid JSON: ")) << *spoiled.error;

  // Without a closing tag the text is cut from the opening tag on, so "and more" is lost too, and
  // the readable JSON in between is not used.
  auto open = action_block("Hello <dovrin-actions>{\"done\":[\"a-1\"]} and more");
  EXPECT_EQ(open.visible, "Hello");
  EXPECT_EQ(open.error, "the action block was never closed");
  EXPECT_FALSE(open.block);
}

TEST(ActionBlockText, TheJsonIsReadStrictly) {
  // Lists are strict: a bare string, a null or a null element spoils the whole block, as do a
  // repeated key and text after the object.
  for (const char* bad : {"", "\"text\"", "{\"done\":\"a-1\"}", "{\"done\":[],\"done\":[]}", "{} tail", "{\"done\":null}",
                          "{\"unsure\":null}", "{\"add\":[null]}"}) {
    auto read = parse_action_block(bad);
    ASSERT_FALSE(read) << bad;
    EXPECT_TRUE(read.error().starts_with("the action block is not valid JSON: ")) << read.error();
  }
  EXPECT_NE(parse_action_block("{\"done\":[],\"done\":[]}").error().find("duplicate field `done`"), std::string::npos);
  // Keys are case-sensitive, so DONE counts as unknown and is skipped like "other". A null
  // answer_id reads as absent, unlike a null list, and the spaces in open_app are kept.
  auto read = parse_action_block(R"({"DONE":["x"],"other":{"a":1},"answer_id":null,"queue":{"text":"Fix it","project":"site"},"open_app":" Notes "})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->done);
  EXPECT_FALSE(read->answer_id);
  EXPECT_EQ((*read->queue)["text"], "Fix it");
  EXPECT_EQ(read->open_app, " Notes ");
  EXPECT_EQ(empty_reply_words(false, true), "checked it off.");
  EXPECT_EQ(empty_reply_words(false, false), "noted.");
}

TEST(ActionBlockItems, TicksTenAddsThreeAndSkipsWhatIsAlreadyThere) {
  TempDir tmp;
  fs::path hq = tmp.path();
  std::string todo = "# TODO\n\n";
  for (int i = 1; i <= 11; ++i) todo += "- [ ] item " + std::to_string(i) + "  <!-- id:a-" + std::to_string(i) + " -->\n";
  todo += "- [x] old  <!-- id:a-old -->\n- [ ] Call the   bank  <!-- id:a-bank -->\n";
  write_file(hq / "TODO.md", todo);
  ActionBlock block;
  // Ten entries are looked at, repeats included: the second a-1 uses up a place, so a-old is the
  // tenth and a-9 is already too late. Of those ten, a-3 is held back as unsure, a-old is ticked
  // already and a-1 counts once, which leaves seven completed.
  block.done = std::vector<std::string>{"a-1", " a-2 ", "a-1", "a-3", "a-4", "a-5", "a-6", "a-7", "a-8", "a-old", "a-9", "a-10", "a-11"};
  // Being unsure wins over done for a-3. The repeat is reported once, and a-nope, which is not on
  // the list, is dropped.
  block.unsure = std::vector<std::string>{"a-3", "a-nope", "a-3"};
  // Here skipped entries do not use up a place. The bank item is already there once runs of spaces
  // are evened out, and the bare tag, the blank and the second "Buy stamps" fall away, so "Book
  // dentist" is still the third and "Fifth" is over the limit.
  block.add = std::vector<std::string>{" Call the  bank", "@garden", "Buy stamps", "  ", "Water the plants", "Buy stamps", "Book dentist",
                                       "Fifth"};
  std::vector<std::string> events;
  auto listener = core::add_event_listener([&](const std::string& name, const std::string& payload) { events.push_back(name + payload); });
  // 1769850000 is 2026-01-31T09:00:00Z, the stamp looked for in the file below.
  BlockItemsOutcome out = apply_block_action_items(hq, block, 1769850000);
  // The listener holds a reference to events, so it must be gone before that vector is.
  core::remove_event_listener(listener);
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.unsure, std::vector<std::string>{"a-3"});
  EXPECT_EQ(out.completed, (std::vector<std::string>{"a-1", "a-2", "a-4", "a-5", "a-6", "a-7", "a-8"}));
  EXPECT_EQ(out.ignored, std::vector<std::string>{"a-old"});
  ASSERT_EQ(out.added.size(), 3u);
  std::string text = read_all(hq / "TODO.md");
  EXPECT_NE(text.find("- [x] item 1  <!-- id:a-1 done:2026-01-31T09:00:00Z -->\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- [ ] item 9  <!-- id:a-9 -->"), std::string::npos);  // the eleventh id given
  EXPECT_NE(text.find("- [ ] Buy stamps  <!-- id:" + out.added[0] + " by:dovrin added:2026-01-31T09:00:00Z via:chat -->\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("- [ ] Water the plants"), std::string::npos);
  EXPECT_NE(text.find("- [ ] Book dentist"), std::string::npos);
  EXPECT_EQ(text.find("Fifth"), std::string::npos);
  EXPECT_EQ(text.find("@garden"), std::string::npos);
  // Ticks and additions are announced together, in one event for the whole block.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].starts_with(R"(dovrin://todo-changed{"reason":"chat","ids":["a-1",)")) << events[0];
}

TEST(ActionBlockAnswers, OnlyTheDecisionTheMessageWasAboutIsAnswered) {
  TempDir tmp;
  fs::path hq = tmp.path();
  write_file(hq / "ASKS.md", "- [ ] Ship?  <!-- id:q-1 team:web state:open -->\n- [ ] Logo?  <!-- id:q-2 team:- state:open -->\n");
  ActionBlock block;
  EXPECT_FALSE(answer_from_block(hq, block, std::nullopt).note);  // no answer: nothing happens
  block.answer = "yes, ship";
  // The refused answers change nothing on the card, so the same folder serves for one refusal
  // after another.
  auto note = [&](std::optional<std::string> about) { return answer_from_block(hq, block, about).note.value_or(""); };
  EXPECT_EQ(note(std::nullopt),
            "\n\n(that answer didn't reach the Decisions card: this message wasn't about a decision. nothing was changed there.)");
  block.answer_id = "q-9";
  EXPECT_EQ(note(std::nullopt),
            "\n\n(that answer didn't reach the Decisions card: no open decision on the card has that id. nothing was changed there.)");
  // The block still names q-9, which is not on the card, yet the mismatch with q-1 is what gets
  // reported.
  EXPECT_EQ(note(std::string("q-1")),
            "\n\n(that answer didn't reach the Decisions card: it named a different decision than the one this message was about. "
            "nothing was changed there.)");
  // The id is trimmed, and an id in the block is enough when the message itself was about no
  // decision.
  block.answer_id = " q-2 ";
  auto answered = answer_from_block(hq, block, std::nullopt);
  EXPECT_TRUE(answered.answered);
  EXPECT_FALSE(answered.note);
  EXPECT_NE(read_all(hq / "ASKS.md").find("Logo?  <!-- id:q-2 team:- state:answered"), std::string::npos);
  // The answer is also queued as a request, in a file that did not exist before. The dash in
  // brackets is the team of q-2.
  EXPECT_NE(read_all(hq / "QUEUE.md").find("Answer to q-2 (-): asked \"Logo?\" — owner says: yes, ship"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::lists

namespace tamlix::lists {
namespace {

TEST(ActionBlockReply, AReplyThatIsOnlyABlockSaysWhatItDid) {
  TempDir tmp;
  fs::path hq = tmp.path();
  write_file(hq / "TODO.md", "- [ ] Call the bank  <!-- id:a-1 -->\n");
  std::string reply = "<dovrin-actions>{\"done\":[\"a-1\"]}</dovrin-actions>";
  // The text keeps its block and nothing is applied: a-1 is still open for the next call to tick.
  EXPECT_EQ(apply_reply_actions(hq, reply, false, std::nullopt, 1769850000).text, reply);  // a run that did not end well
  auto applied = apply_reply_actions(hq, reply, true, std::nullopt, 1769850000);
  EXPECT_EQ(applied.text, "checked it off.");
  EXPECT_EQ(applied.items.completed, std::vector<std::string>{"a-1"});
  auto timer = apply_reply_actions(hq, "<dovrin-actions>{\"timer\":\"in 4 minutes\"}</dovrin-actions>", true, std::nullopt, 1769850000);
  EXPECT_EQ(timer.text, "noted.");
  // The timer is handed back in the block for the caller to see; with no item ticked the reply is
  // just "noted."
  EXPECT_EQ(timer.block->timer, "in 4 minutes");
  // The refusal is appended to the visible text after its trailing spaces are cut.
  auto refused = apply_reply_actions(hq, "Sure.  <dovrin-actions>{\"answer\":\"yes\"}</dovrin-actions>", true, std::nullopt, 1769850000);
  EXPECT_EQ(refused.text,
            "Sure.\n\n(that answer didn't reach the Decisions card: this message wasn't about a decision. nothing was changed there.)");
  auto broken = apply_reply_actions(hq, "Hi <dovrin-actions>{", true, std::nullopt, 1769850000);
  EXPECT_EQ(broken.text, "Hi");
  // The error travels beside the text and is not shown in the reply.
  EXPECT_EQ(broken.items.error, "the action block was never closed");
}

}  // namespace
}  // namespace tamlix::lists
