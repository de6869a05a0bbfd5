/*
 * Tests the queue of held messages, which lives in one JSON file in a temporary folder.
 * HoldsFolder supplies the callbacks the hold functions need and counts drains, while HeardEvents
 * catches the change events. Adding, editing and withdrawing read the file, change the list, write
 * it back and announce the new list. The dovrin_ commands at the end go through the same
 * functions, after cleaning the owner's text and refusing sign-in codes. Checks therefore look at
 * the returned value, the file on disk and the events together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "heard_events.hpp"
#include "support/test_support.hpp"
#include "turn/holds.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using heard::HeardEvents;

constexpr const char* kChanged = "dovrin://holds-changed";
// Thirty characters after 4/0 is the shortest tail the sign-in check is shown to accept; the same
// code with 29 is let through below.
const std::string kCode = "4/0" + std::string(30, 'A');

struct HoldsFolder {
  test::TempDir tmp;
  int drains = 0;
  // Empty means the quick lane does not take the message, so it is held. A number means it did,
  // and add_hold answers with that turn.
  std::optional<std::uint64_t> quick;
  // The callbacks capture this and read quick when they are called, so a test may set it at any
  // time before add_hold, but the folder object must outlive the deps.
  HoldDeps deps() {
    return HoldDeps{[this]() -> Result<fs::path> { return tmp.path(); },
                    [this](const std::string&, const std::optional<std::string>&) { return quick; },
                    [this] { ++drains; }};
  }
  fs::path file() const { return holds_path(tmp.path()); }
  std::vector<core::StoredHold> holds() const { return read_holds_file(file()).value(); }
};

TEST(OwnerText, ControlCharactersGoExceptTabAndLineBreaks) {
  // The explicit length 3 keeps the NUL that would otherwise end the literal, and the last c
  // stands apart because \x7fc would be read as a single hex escape. The bytes c2 85 encode U+0085
  // and stay: only the ASCII control characters are removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {std::string("a\0b", 3) + "\x01\x1f\x7f" + "c", "abc"},
      {"keep \xc2\x85 next-line", "keep \xc2\x85 next-line"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_control_chars(in), out) << in;
}

TEST(OwnerText, SignInCodesAreFound) {
  // An escaped slash counts like a plain one, but a letter right before the 4 rules the code out.
  // In a web address both the path and the length matter: 12 characters on a callback path are
  // found, while 7 there, or a long code on another page, are not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kCode, true},
      {"here: " + kCode + " thanks", true},
      {"4%2f0" + std::string(30, 'x'), true},
      {"4/0" + std::string(29, 'A'), false},
      {"x4/0" + std::string(40, 'A'), false},
      {"https://example.com/oauth2/callback?state=1&code=abcdefghijkl", true},
      {"https://example.com/oauth2/callback?code=abcdefg", false},
      {"https://example.com/page?code=abcdefghijklmnop", false},
      {"the 4/0 split and a plain sentence", false},
  };
  for (const auto& [text, found] : cases) EXPECT_EQ(brain_setup::contains_auth_code(text), found) << text;
  auto refused = refuse_sign_in_code(std::string("\x01") + kCode);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sign_in_code_sentence);
}

TEST(Holds, TextLimits) {
  EXPECT_TRUE(check_hold_text(std::string(kHoldTextMaxBytes, 'a')));
  EXPECT_EQ(check_hold_text(std::string(kHoldTextMaxBytes + 1, 'a')).error(), "that's over 32 KiB, too long to hold.");
  // Control characters are not text, so what remains here is blank and is refused.
  EXPECT_EQ(check_hold_text(" \t\x01\n").error(), "nothing to hold.");
}

TEST(Holds, AddWritesTheFixedLayoutAndDrains) {
  HoldsFolder f;
  HeardEvents heard;
  const std::int64_t before = core::unix_now_secs();
  const std::string a = add_hold(f.deps(), "first", std::nullopt).value();
  const std::string b = add_hold(f.deps(), "second", std::string("q-1")).value();
  EXPECT_EQ(f.drains, 2);
  const auto holds = f.holds();
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_GE(holds[0].ts, before);
  // An id is h, the second the hold was made and a number. The number is not known beforehand, so
  // it is taken from the id itself; it is what keeps two holds of the same second apart.
  EXPECT_EQ(a, fmt::format("h-{}-{}", holds[0].ts, a.substr(a.rfind('-') + 1)));
  EXPECT_NE(a, b);
  // The file is compared byte for byte: two-space indent, fixed key order, no ask_id key when
  // there is none, and a line break at the end. The doubled braces are how fmt writes a single
  // one.
  const std::string expected = fmt::format(
      "{{\n  \"holds\": [\n    {{\n      \"id\": \"{}\",\n      \"text\": \"first\",\n      \"ts\": {}\n    }},\n"
      "    {{\n      \"id\": \"{}\",\n      \"text\": \"second\",\n      \"ts\": {},\n      \"ask_id\": \"q-1\"\n    }}\n"
      "  ]\n}}\n",
      a, holds[0].ts, b, holds[1].ts);
  EXPECT_EQ(test::read_all(f.file()), expected);
  auto events = heard.named(kChanged);
  ASSERT_EQ(events.size(), 2u);
  // The event carries the whole list after the change, not just the new hold.
  EXPECT_EQ(events[1].size(), 2u);
  EXPECT_FALSE(events[0][0].contains("ask_id"));
  EXPECT_EQ(events[1][1]["ask_id"], "q-1");
}

TEST(Holds, AnIdAlreadyInTheFileIsSkipped) {
  HoldsFolder f;
  const std::string first = add_hold(f.deps(), "one", std::nullopt).value();
  const std::uint64_t n = std::stoull(first.substr(first.rfind('-') + 1));
  // An earlier run of the program left holds made this second with the next numbers.
  const std::int64_t now = core::unix_now_secs();
  std::vector<core::StoredHold> left;
  // With n = 3 this takes numbers 4 to 8, so an add in the same second has to pass over them all.
  // If the clock has moved on, the second alone makes the new id differ.
  for (std::uint64_t k = n + 1; k <= n + 5; ++k) left.push_back(core::StoredHold{fmt::format("h-{}-{}", now, k), "old", now, {}});
  ASSERT_TRUE(write_holds_file(f.file(), left));
  const std::string id = add_hold(f.deps(), "new", std::nullopt).value();
  const auto holds = f.holds();
  // The write above replaced the first hold, so the count is the five left ones and the new one.
  EXPECT_EQ(holds.size(), 6u);
  for (std::size_t i = 0; i + 1 < holds.size(); ++i) EXPECT_NE(holds[i].id, id);
}

TEST(Holds, TheQuickLaneTakesTheMessage) {
  HoldsFolder f;
  HeardEvents heard;
  f.quick = 7;
  EXPECT_EQ(add_hold(f.deps(), "what time is it", std::nullopt).value(), "turn-7");
  EXPECT_FALSE(fs::exists(f.file()));
  EXPECT_TRUE(heard.named(kChanged).empty());
  EXPECT_EQ(f.drains, 0);
}

TEST(Holds, EditAndWithdraw) {
  HoldsFolder f;
  const std::string id = add_hold(f.deps(), "draft", std::string("q-9")).value();
  const core::StoredHold was = f.holds()[0];
  // Listening starts after the add, so its event is not counted below.
  HeardEvents heard;
  EXPECT_TRUE(edit_hold(f.deps(), id, "better").value());
  // Blank text and an unknown id are answered with false, not an error. Neither announces a
  // change, which is why one event is expected after three edits.
  EXPECT_FALSE(edit_hold(f.deps(), id, "  \t").value());
  EXPECT_FALSE(edit_hold(f.deps(), "h-0-0", "other").value());
  const core::StoredHold now = f.holds()[0];
  EXPECT_EQ(now.text, "better");
  EXPECT_EQ(now.ts, was.ts);
  EXPECT_EQ(now.ask_id, was.ask_id);
  EXPECT_EQ(heard.named(kChanged).size(), 1u);
  EXPECT_FALSE(withdraw_hold(f.deps(), "h-0-0").value());
  EXPECT_EQ(heard.named(kChanged).size(), 1u);
  EXPECT_TRUE(withdraw_hold(f.deps(), id).value());
  EXPECT_TRUE(f.holds().empty());
  // Withdrawing the last hold sends an empty array, not null.
  EXPECT_EQ(heard.named(kChanged).back(), nlohmann::ordered_json::array());
}

TEST(Holds, ReadingRules) {
  HoldsFolder f;
  EXPECT_TRUE(f.holds().empty());
  test::write_file(f.file(), " \n\t ");
  EXPECT_TRUE(f.holds().empty());
  // Key order does not matter, a null ask_id reads as none, and the escaped control character is
  // stripped while reading.
  test::write_file(f.file(),
                   R"({"extra":1,"holds":[{"ts":5,"text":"a\u0001b","id":"h-5-1","ask_id":null,"colour":"red"}]})");
  auto holds = f.holds();
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0].text, "ab");
  EXPECT_FALSE(holds[0].ask_id);
  ASSERT_TRUE(add_hold(f.deps(), "next", std::nullopt));
  // The next write keeps only the known fields, so an unknown key from the old file is lost.
  EXPECT_EQ(test::read_all(f.file()).find("colour"), std::string::npos);
}

TEST(Holds, AMalformedFileStopsEveryChangeAndIsKept) {
  HoldsFolder f;
  const std::string broken = R"({"holds": [ {"id": "h-1-1", )";
  test::write_file(f.file(), broken);
  const std::string lead = f.file().string() + " could not be read as held messages: ";
  // Adding must fail too: starting again from an empty list would overwrite the text that could
  // not be read.
  for (auto error : {add_hold(f.deps(), "x", std::nullopt).error(), edit_hold(f.deps(), "h-1-1", "y").error(),
                     withdraw_hold(f.deps(), "h-1-1").error(), list_holds(f.file()).error()})
    EXPECT_TRUE(error.starts_with(lead)) << error;
  EXPECT_EQ(test::read_all(f.file()), broken);
}

// One entry that is not a hold costs that entry, not the whole queue: it is
// set aside beside the file (a sign-in code only by its id).
TEST(Holds, OneBadEntryIsSetAsideNotTheQueue) {
  HoldsFolder f;
  // The bad entries are one without text, one with a negative time and one holding a sign-in code.
  test::write_file(f.file(), R"({"holds":[{"id":"h-1-1","text":"keep me","ts":1},)"
                             R"({"id":"h-1-2","ts":1},{"id":"h-1-4","text":"x","ts":-1},)"
                             R"({"id":"h-1-3","text":")" + kCode + R"(","ts":1}]})");
  auto listed = list_holds(f.file()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].text, "keep me");
  ASSERT_TRUE(add_hold(f.deps(), "new one", std::nullopt));
  const auto holds = f.holds();
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds[0].id, "h-1-1");
  const std::string aside = test::read_all(set_aside_path(f.tmp.path()));
  EXPECT_NE(aside.find("\"h-1-2\""), std::string::npos);
  EXPECT_NE(aside.find("\"h-1-3\""), std::string::npos);
  EXPECT_NE(aside.find("\"h-1-4\""), std::string::npos);
  EXPECT_EQ(aside.find(kCode), std::string::npos);
  // One line for each bad entry, although both the listing and the add went through the file.
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '\n'), 3);
}

TEST(HoldCommand, OwnerTextAndAskId) {
  HoldsFolder f;
  auto refused = dovrin_hold(f.deps(), "my code " + kCode, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid args `prompt` for command `dovrin_hold`"));
  EXPECT_TRUE(refused.error().ends_with(sign_in_code_sentence));
  EXPECT_FALSE(fs::exists(f.file()));
  // Spaces around an ask id are trimmed, as the q-2 case below shows, but a space inside it is
  // refused.
  EXPECT_EQ(dovrin_hold(f.deps(), "hi", std::string("a b")).error(), "not an ask id: a b");
  EXPECT_EQ(dovrin_hold(f.deps(), "\x01\x02", std::nullopt).error(), "nothing to hold.");
  ASSERT_TRUE(dovrin_hold(f.deps(), "so\x07rt it", std::string("  q-2 ")));
  EXPECT_EQ(f.holds()[0].text, "sort it");
  EXPECT_EQ(f.holds()[0].ask_id, "q-2");
  EXPECT_TRUE(dovrin_hold_edit(f.deps(), f.holds()[0].id, kCode).error().ends_with(sign_in_code_sentence));
}

}  // namespace
}  // namespace tamlix::turn
