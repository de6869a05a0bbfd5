/*
 * Drives queue_submit_sheet with a scripted sender and checks what comes out on each side: the
 * items handed to the sender, the text per app, the presets for the sheets and the stopped rows on
 * disk. An app's name decides its outcome in the sender, so the names in a request are also the
 * test's script. The queue writes into the folder it is given, so the tests that run it use
 * temporary ones. The last test checks how a requested path is cut down to a name.
 */
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "submission/sheet_queue.hpp"
#include "submission/stopped.hpp"
#include "support/test_support.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;

// Stands in for the send: an app whose key begins with "stop-" stops at the
// sheet, one that holds "bad-" fails, "yes-" goes out under the standing yes; the rest go.
struct Sends {
  // Items in the order they were sent. The callback writes here through this object, so a Sends
  // must outlive the sender it hands out.
  std::vector<SubmitItem> seen;
  AgentSender sender() {
    return [this](const SubmitItem& item) {
      seen.push_back(item);
      AgentSend out;
      // The "bad-" search below covers the whole key, so it matches whether the queue passes on
      // "/home/o/apps/bad-y/" or just its last part.
      if (item.key.starts_with("stop-")) {
        out.text = item.key + " was checked: press Submit on its sheet";
        out.app_id = item.key;
        out.stop = SheetStop::no_store;
      } else if (item.key.find("bad-") != std::string::npos) {
        out.failed = true;
        out.text = "its folder has no manifest.json";
      } else {
        out.text = "sent " + item.key + " for review";
        // This flag is the one difference from a plain send; the queue answers it with the added
        // "No card" sentence.
        out.no_card = item.key.starts_with("yes-");
      }
      return out;
    };
  }
};

// A request may be a list of names or objects, one object whose app is a name or a list, or a bare
// name.
TEST(SubmitSheetQueue, ItemsComeFromEachShapeOfTheRequest) {
  struct Case {
    const char* request;
    // Keys expected at the sender, in order. In the first case " b " is trimmed, the second "a" is
    // dropped as a repeat and the blank name is skipped, which leaves a and b.
    std::vector<std::string> keys;
  } cases[] = {
      {R"(["a", {"app": " b "}, {"app": "a"}, {"app": "  "}])", {"a", "b"}},
      {R"({"app": ["x", "y"], "notes": "n"})", {"x", "y"}},
      {R"({"app": "solo"})", {"solo"}},
      {R"("bare")", {"bare"}},
  };
  for (const Case& c : cases) {
    test::TempDir tmp;
    Sends s;
    const SheetQueue q = queue_submit_sheet(tmp.path(), core::json::Json::parse(c.request), s.sender());
    std::vector<std::string> keys;
    for (const SubmitItem& i : s.seen) keys.push_back(i.key);
    EXPECT_EQ(keys, c.keys) << c.request;
  }
  // Notes written once beside a list of apps belong to every app in it, so the second item is the
  // one to look at.
  test::TempDir tmp;
  Sends s;
  (void)queue_submit_sheet(tmp.path(), core::json::Json::parse(R"({"app": ["x", "y"], "notes": "n"})"), s.sender());
  ASSERT_EQ(s.seen.size(), 2u);
  EXPECT_EQ(s.seen[1].notes, "n");
}

// The thirteenth app doesn't reach the sender but still gets a text, so 13 names give 12 sends and
// 13 texts.
TEST(SubmitSheetQueue, TwelveAppsAtMostAndNoneNamed) {
  test::TempDir tmp;
  core::json::Json request = core::json::Json::array();
  for (int i = 1; i <= 13; ++i) request.push_back("app-" + std::to_string(i));
  Sends s;
  const SheetQueue q = queue_submit_sheet(tmp.path(), request, s.sender());
  EXPECT_EQ(s.seen.size(), 12u);
  ASSERT_EQ(q.texts.size(), 13u);
  EXPECT_EQ(q.texts.back(), "not tried this time (12 at most in one reply): app-13");

  // Blank names are dropped before any send, and the reply still holds one line saying so.
  Sends none;
  const SheetQueue blank = queue_submit_sheet(tmp.path(), core::json::Json::parse(R"([" ", {"app": ""}])"), none.sender());
  EXPECT_TRUE(none.seen.empty());
  EXPECT_EQ(blank.texts, std::vector<std::string>{"nothing was sent: no app was named"});
}

TEST(SubmitSheetQueue, StopsOpenOneSheetAfterAnotherAndKeepTheirPresets) {
  test::TempDir tmp;
  // Gives stop-b a stopped row before the queue runs; stop-a has none. Afterwards there is still
  // one row, now with stop-b's preset: the queue fills in an existing row and adds none.
  note_stopped(tmp.path(), core::json::Json::parse(R"({"id":"stop-b","name":"B","version":"1.0","build":1})"), "no store", false);
  Sends s;
  const SheetQueue q = queue_submit_sheet(
      tmp.path(),
      core::json::Json::parse(R"([{"app":"stop-a","notes":"try it","tags":"jam-7","content":{"ads":false}},
                      {"app":"stop-b","genre":"puzzle","store":"nowhere"}])"),
      s.sender());
  const std::string open =
      "stop-a was checked: its Submit sheet is open on screen (and on your phone's Not sent card), choose the store there and send it";
  ASSERT_EQ(q.texts.size(), 2u);
  EXPECT_EQ(q.texts[0], open);
  EXPECT_EQ(q.texts[1],
            "stop-b was checked: its Submit sheet opens after the one before it (and on your phone's Not sent card), choose the store there and send it");
  // The attempt texts are as the attempts gave them, before the queue's changes.
  EXPECT_NE(q.attempt_texts[1].find("is open on screen"), std::string::npos);
  ASSERT_EQ(q.presets.size(), 2u);
  // Compared as text, so key order counts too. The request's "tags" becomes "tag", and fields not
  // given are null, except content_problems, which is an empty list.
  EXPECT_EQ(q.presets[0].dump(),
            R"({"id":"stop-a","notes":"try it","testing":null,"content":{"ads":false},"content_problems":[],)"
            R"("tag":"jam-7","genre":null,"store":null})");
  EXPECT_EQ(q.presets[1]["genre"], "puzzle");
  // "nowhere" names no known store, so the preset leaves the choice open instead of keeping the
  // word.
  EXPECT_TRUE(q.presets[1]["store"].is_null());
  const auto rows = stopped(tmp.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["preset"], q.presets[1]);
}

// A lone app's text starts without its name; with two apps, a failure is prefixed by the name
// taken from the path.
TEST(SubmitSheetQueue, TextsSayWhatBecameOfEachApp) {
  test::TempDir tmp;
  Sends s;
  const SheetQueue one = queue_submit_sheet(tmp.path(), core::json::Json::parse(R"({"app":"bad-x"})"), s.sender());
  ASSERT_EQ(one.texts.size(), 1u);
  EXPECT_TRUE(one.texts[0].starts_with("nothing was sent to ")) << one.texts[0];
  EXPECT_NE(one.texts[0].find(": its folder has no manifest.json"), std::string::npos);

  const SheetQueue two =
      queue_submit_sheet(tmp.path(), core::json::Json::parse(R"(["/home/o/apps/bad-y/", "yes-z"])"), s.sender());
  ASSERT_EQ(two.texts.size(), 2u);
  EXPECT_TRUE(two.texts[0].starts_with("bad-y: nothing was sent to ")) << two.texts[0];
  EXPECT_EQ(two.texts[1],
            "sent yes-z for review. No card: you said to send its updates without asking (its Submit sheet takes that "
            "back)");
  // One failed and one went out: a preset belongs to an app that stopped at its sheet.
  EXPECT_TRUE(two.presets.empty());
}

// Outer spaces go first, then trailing slashes, then everything up to the last separator: "
// /a/b/tally// " becomes "/a/b/tally" and then "tally". Backslashes separate as well.
TEST(SubmitSheetQueue, RequestedNameIsTheLastPartOfThePath) {
  EXPECT_EQ(requested_app_name(core::json::Json(" /a/b/tally// ")), "tally");
  EXPECT_EQ(requested_app_name(core::json::Json::parse(R"({"app":"C:\\apps\\note\\"})")), "note");
  EXPECT_EQ(requested_app_name(core::json::Json("journal")), "journal");
}

}  // namespace
}  // namespace tamlix::submission
