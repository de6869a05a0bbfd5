// The conversation as the phone reads it, from a real transcript file.
#include "phone/transcript.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

TEST(PhoneTranscript, Limit) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 60},        {"limit=", 60},         {"limit=abc", 60}, {"limit=-3", 60},     {"limit=+", 60},
      {"limit=+7", 7}, {"limit=0", 1},         {"limit=1000", 300}, {"limit=5&limit=9", 5}, {"a=1&limit=9", 9},
      {"limits=4", 60}, {"limit=99999999999999999999", 60}, {"limit=4x", 60},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(transcript_limit(query), want) << query;
}

TEST(PhoneTranscript, PartsOfAReply) {
  test::TempDir data;
  const std::string card = R"([{"title":"Soup"}])";
  auto kinds = [](const Json& parts) {
    std::string out;
    for (const auto& p : parts) out += p["kind"].get<std::string>() + (p["kind"] == "text" ? "(" + p["text"].get<std::string>() + ")" : "") + " ";
    return out;
  };
  EXPECT_EQ(kinds(reply_parts(data.path(), "before\n\n```card note\n" + card + "\n```\nmiddle\n~~~card note\n" + card +
                                               "\n~~~\n\nafter\n")),
            "text(before) cards text(middle) cards text(after) ");
  // Blank text between two blocks gives no part; an unclosed fence runs to the end.
  EXPECT_EQ(kinds(reply_parts(data.path(), "```card note\n" + card + "\n```\n  \n\n```card note\n" + card)), "cards cards ");
  // A block without cards adds nothing, its lines no text either.
  EXPECT_EQ(kinds(reply_parts(data.path(), "a\n```card note\nnot json\n```\nb")), "text(a) text(b) ");
  // An opener of "cards" opens nothing: one text part.
  EXPECT_EQ(kinds(reply_parts(data.path(), "x\n```cards\n[1]\n```")), "text(x\n```cards\n[1]\n```) ");

  // The type: a plain word of the fence, else "card"; an indented tilde fence opens a block.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"```card weather extra", "weather"}, {"```card Weather", "card"}, {"```card my_type", "card"},
      {"```card " + std::string(33, 'a'), "card"}, {"   ~~~card place-2", "place-2"}, {"```card", "card"},
  };
  for (const auto& [opener, type] : types) {
    const Json parts = reply_parts(data.path(), opener + "\n" + card + "\n" + opener.substr(0, opener.find_first_not_of(' ') + 3));
    ASSERT_EQ(parts.size(), 1u) << opener;
    EXPECT_EQ(parts[0]["type"], type) << opener;
    EXPECT_EQ(parts[0]["cards"][0]["title"], "Soup");
    EXPECT_EQ(parts[0]["key"].get<std::string>().size(), 16u);
  }
}

TEST(PhoneTranscript, LinesForThePhone) {
  test::TempDir data;
  std::string file;
  auto add = [&](const Json& line) { file += line.dump() + "\n"; };
  add({{"id", "1"}, {"role", "owner"}, {"text", "hi ```card note"}, {"ts", 10}});
  add({{"id", "2"}, {"role", "tool"}, {"text", "ran"}, {"ts", 11}});
  add({{"id", "3"}, {"role", "dovrin"}, {"text", "plain"}, {"ts", 12}, {"turn_id", 4}, {"report_path", "/r.md"},
       {"action_items", {"a", "b"}}});
  add({{"id", "4"}, {"role", "system"}, {"text", "note"}, {"ts", 13}});
  add({{"id", "5"}, {"role", "dovrin"}, {"text", "see\n```card note\n[{\"title\":\"Soup\"}]\n```"}, {"ts", 14}});
  add({{"id", "6"}, {"role", "owner"}, {"text", "quiet"}, {"ts", 15}, {"quiet", true}});
  test::write_file(data / "transcript.jsonl", file);

  std::vector<std::string> pushed;
  const PushLine push = [&](const std::filesystem::path&, const core::Turn& t) -> std::optional<std::string> {
    pushed.push_back(t.id);
    return "Done · soup";
  };
  const Json r = handle_api_transcript(data.path(), "limit=300", push);
  ASSERT_EQ(r["turns"].size(), 4u) << r.dump();
  EXPECT_EQ(pushed, std::vector<std::string>{"5"});
  const Json& owner = r["turns"][0];
  EXPECT_EQ(owner.dump(), R"({"id":"1","role":"owner","text":"hi ```card note","ts":10,"report":false})");
  const Json& plain = r["turns"][1];
  EXPECT_EQ(plain.dump(), R"({"id":"3","role":"dovrin","text":"plain","ts":12,"report":true,"action_items":2,"turn_id":4})");
  EXPECT_EQ(r["turns"][2]["role"], "system");
  const Json& cards_line = r["turns"][3];
  EXPECT_EQ(cards_line["done"], "Done · soup");
  EXPECT_EQ(cards_line["parts"].size(), 2u);
  EXPECT_EQ(cards_line["text"].get<std::string>().find("```"), std::string::npos) << cards_line["text"];
  EXPECT_EQ(plain.contains("done"), false);

  // No push line: no line has `done`.
  const Json none = handle_api_transcript(data.path(), "", [](const std::filesystem::path&, const core::Turn&) {
    return std::optional<std::string>();
  });
  for (const auto& t : none["turns"]) EXPECT_FALSE(t.contains("done"));
  // limit=2: the newest two lines read (the quiet one is never among them).
  EXPECT_EQ(handle_api_transcript(data.path(), "limit=2", nullptr)["turns"].size(), 2u);

  // A transcript that cannot be read: 200 with no lines and the sentence.
  std::filesystem::remove(data / "transcript.jsonl");
  std::filesystem::create_directories(data / "transcript.jsonl");
  const Json broken = handle_api_transcript(data.path(), "", nullptr);
  EXPECT_TRUE(broken["turns"].empty());
  EXPECT_TRUE(broken.contains("error")) << broken.dump();
}

}  // namespace
}  // namespace tamlix::phone
