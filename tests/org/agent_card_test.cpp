/*
 * Checks the rules for an agent's card.json, first as text given to validate_agent_card and then
 * as a file in a repo folder read by read_agent_card. The text tests start from a smallest valid
 * card and change one field at a time, so a failure points to one rule. The folder tests add what
 * only a file system can get wrong: size, links, and a prompt file that is absent or lies outside
 * the repo.
 */
#include "org/agent_card.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tamlix::org {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Holds just the fields these tests treat as required; the others take defaults or stay unset.
Json minimal_card() {
  return Json{{"card", 1},           {"name", "tax-help"},     {"team", "Finance"},
              {"owner", "Ana Ruiz"}, {"knows", {"vat", "tax"}}, {"askers", {"*"}}};
}

// Goes through text on purpose, so parsing is tested together with the field rules.
Result<AgentCard> check(const Json& card) { return validate_agent_card(card.dump()); }

// Replaces a field in place, or appends it when the card has no such key. A braced string passed
// as the value becomes an array of one element, which is how the topic and asker cases are
// written.
Json with(std::string key, Json value) {
  Json card = minimal_card();
  card[key] = std::move(value);
  return card;
}

TEST(AgentCard, MinimalCardTakesDefaults) {
  auto card = check(minimal_card());
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->title, "");
  EXPECT_EQ(card->description, "");
  EXPECT_FALSE(card->model);
  EXPECT_EQ(card->prompt, "PROMPT.md");
  EXPECT_EQ(card->knowledge, "knowledge");
  EXPECT_FALSE(card->store);
  // With an empty title the label is built from the team.
  EXPECT_EQ(core::agent_label(*card), "Finance team agent");
}

// A null store counts as no store, whereas an empty object is a store with every field at its
// default.
TEST(AgentCard, StoreSection) {
  auto null_store = check(with("store", nullptr));
  ASSERT_TRUE(null_store) << null_store.error();
  EXPECT_FALSE(null_store->store);

  auto empty_store = check(with("store", Json::object()));
  ASSERT_TRUE(empty_store) << empty_store.error();
  ASSERT_TRUE(empty_store->store);
  EXPECT_EQ(empty_store->store->publisher, "");
  EXPECT_FALSE(empty_store->store->demo);
  EXPECT_TRUE(empty_store->store->actions.empty());

  auto some = check(with("store", Json{{"demo", true}, {"try", "ask it"}, {"extra", 3}}));
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(some->store->publisher, "");
  EXPECT_TRUE(some->store->demo);
  EXPECT_EQ(some->store->try_line, "ask it");

  // Written as raw text because a Json object cannot hold the same key twice. The duplicate is
  // refused inside the nested section as well.
  auto twice = validate_agent_card(
      R"({"card":1,"name":"a","team":"t","owner":"o","knows":["x"],"askers":["*"],"store":{"demo":true,"demo":false}})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `demo`"), std::string::npos) << twice.error();
}

TEST(AgentCard, WrittenInKeyOrder) {
  auto card = check(minimal_card());
  ASSERT_TRUE(card);
  // An unset model is still written, as null, but an unset store is left out altogether.
  EXPECT_EQ(core::agent_card_json(*card),
            R"({"card":1,"name":"tax-help","title":"","team":"Finance","owner":"Ana Ruiz","description":"",)"
            R"("knows":["vat","tax"],"askers":["*"],"model":null,"prompt":"PROMPT.md","knowledge":"knowledge"})");
  card->store = StoreInfo{};
  card->store->actions = {"file"};
  card->model = "haiku";
  // Only the tail from "model" onwards is compared, as the part before it was checked above.
  EXPECT_EQ(core::agent_card_json(*card).substr(core::agent_card_json(*card).find("\"model\"")),
            R"("model":"haiku","prompt":"PROMPT.md","knowledge":"knowledge","store":{"publisher":"","category":"",)"
            R"("tagline":"","demo":false,"actions":["file"],"try":""}})");
  // These two fields were missing from the text above while unset, and appear after "try" once
  // they have values.
  card->store->disclaimer = "not advice";
  card->store->never_relay = {"ssn"};
  EXPECT_NE(core::agent_card_json(*card).find(R"("try":"","disclaimer":"not advice","never_relay":["ssn"]})"),
            std::string::npos);
  // What is written reads back the same.
  auto again = validate_agent_card(core::agent_card_json(*card));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(core::agent_card_json(*again), core::agent_card_json(*card));
}

// Messages are matched by substring, so a row may give only the start of a long one. The sizes sit
// one past each limit: 41 for a name, 201 for a team, 81 for a topic.
TEST(AgentCard, CheckFailures) {
  const std::string name41(41, 'a');
  const std::string team201(201, 't');
  struct Case {
    const char* what;
    Json card;
    std::string error;
  };
  // The name with a quote and a line break is escaped in the message, which keeps the message
  // itself on one line.
  const Case cases[] = {
      {"missing key", [] { Json c = minimal_card(); c.erase("owner"); return c; }(), "missing field `owner`"},
      {"version 2", with("card", 2), "card.json is version 2, this app reads version 1"},
      {"41-byte name", with("name", name41), "card name \"" + name41 + "\" must be lowercase"},
      {"leading hyphen", with("name", "-tax"), "card name \"-tax\" must be"},
      {"upper case", with("name", "Tax"), "card name \"Tax\" must be"},
      {"quote and line break", with("name", "a\"b\nc"), R"(card name "a\"b\nc" must be)"},
      {"blank team", with("team", "  "), "card team must be one line of at most 200 characters"},
      {"team of 201", with("team", team201), "card team must be one line"},
      {"team with a tab", with("team", "Fin\tance"), "card team must be one line"},
      {"blank owner", with("owner", ""), "card owner must be one line"},
      {"title with a line break", with("title", "a\nb"), "card title must be one line"},
      {"no topics", with("knows", Json::array()), "card knows must list at least one topic, one line each"},
      {"topic of 81 bytes", with("knows", {std::string(81, 'k')}), "card knows must list"},
      {"blank topic", with("knows", {"  "}), "card knows must list"},
      {"no askers", with("askers", Json::array()), "card askers must list who may ask (\"*\" for anyone)"},
      {"wrong type", with("knows", "tax"), "card.json is not a valid card: invalid type"},
      {"array form", Json::array({1, "a"}), "card.json is not a valid card"},
  };
  for (const auto& c : cases) {
    auto got = check(c.card);
    ASSERT_FALSE(got) << c.what;
    EXPECT_NE(got.error().find(c.error), std::string::npos) << c.what << ": " << got.error();
  }
  auto twice = validate_agent_card(
      R"({"card":1,"name":"a","name":"b","team":"t","owner":"o","knows":["x"],"askers":["*"]})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("card.json is not a valid card: duplicate field `name`"), std::string::npos);
}

// The limits are inclusive: 40, 200 and 80 pass. The team of 150 accented letters takes 300 bytes
// in UTF-8 and still passes, so teams are counted in characters. A blank title is allowed although
// a blank team is not.
TEST(AgentCard, CheckPasses) {
  const Json passing[] = {
      with("name", std::string(40, 'a')),
      with("name", "tax-"),
      with("name", "tax--help"),
      with("team", std::string(200, 't')),
      with("team", [] { std::string s; for (int i = 0; i < 150; ++i) s += "\u00e9"; return s; }()),
      with("title", "   "),
      with("knows", {std::string(80, 'k')}),
      with("askers", {""}),
      with("knowledge", "  docs  "),
      with("unknown", Json{{"x", 1}}),
  };
  // The streamed part runs only when the expectation fails, so error() is not called on a card
  // that passed.
  for (const auto& card : passing) EXPECT_TRUE(check(card)) << card.dump() << ": " << check(card).error();
}

// Spaces around the path are tolerated, but a trailing or doubled slash, a backslash, a leading
// slash, and any part that starts with a dot are refused.
TEST(AgentCard, PlainRepoPaths) {
  for (const char* bad : {"docs/", "./docs", "docs//a", "docs/.hidden", "../docs", "/docs", "docs\\a", "", "  "})
    EXPECT_FALSE(is_plain_repo_path(bad)) << bad;
  for (const char* good : {"docs", " docs ", "knowledge/guides", "PROMPT.md", "a b/c"})
    EXPECT_TRUE(is_plain_repo_path(good)) << good;
  // The same path rule applies to a whole card, so "docs/" fails there too.
  auto card = check(with("knowledge", "docs/"));
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error(), "card prompt and knowledge must be plain paths inside the repo");
}

// More than line breaks are refused: tab, DEL and U+0085 are control characters as well, while the
// accented letter passes.
TEST(AgentCard, OneLine) {
  EXPECT_TRUE(is_one_line("plain text é"));
  EXPECT_FALSE(is_one_line("a\tb"));
  EXPECT_FALSE(is_one_line("a\x7f"));
  EXPECT_FALSE(is_one_line("a\u0085b"));
}

// A title that is not blank replaces the team label, without its outer spaces.
TEST(AgentCard, LabelTrimsTitle) {
  AgentCard card;
  card.team = "Finance";
  card.title = "  Tax desk ";
  EXPECT_EQ(core::agent_label(card), "Tax desk");
}

// Sets up a repo that already has its default prompt file, so a test writes card.json and changes
// only what it is about.
class CardFolder : public ::testing::Test {
 protected:
  test::TempDir tmp;
  // Must stay below tmp, because members are initialised in the order they are declared.
  fs::path repo = tmp / "repo";
  void SetUp() override {
    test::write_file(repo / "PROMPT.md", "Be brief.");
  }
  void write_card(const std::string& text) { test::write_file(repo / "card.json", text); }
};

TEST_F(CardFolder, ReadsAValidCard) {
  write_card(minimal_card().dump());
  auto card = read_agent_card(repo);
  ASSERT_TRUE(card) << card.error();
  EXPECT_EQ(card->name, "tax-help");
}

TEST_F(CardFolder, NoCard) {
  auto card = read_agent_card(repo);
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error(), "the repo has no card.json");
}

// Trailing spaces are legal in JSON, so the padding changes the size and nothing else. Exactly
// kCardMaxBytes is accepted, and one byte more is refused.
TEST_F(CardFolder, SizeLimit) {
  std::string text = minimal_card().dump();
  write_card(text + std::string(kCardMaxBytes - text.size(), ' '));
  EXPECT_TRUE(read_agent_card(repo)) << read_agent_card(repo).error();
  write_card(text + std::string(kCardMaxBytes - text.size() + 1, ' '));
  auto big = read_agent_card(repo);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "card.json must be a plain file under 64 KiB");
}

// The link's target is a valid card, so the link alone causes the refusal.
TEST_F(CardFolder, LinkedCardIsNoCard) {
  test::write_file(tmp / "elsewhere.json", minimal_card().dump());
  fs::create_symlink(tmp / "elsewhere.json", repo / "card.json");
  auto card = read_agent_card(repo);
  ASSERT_FALSE(card);
  EXPECT_EQ(card.error(), "card.json must be a plain file under 64 KiB");
}

TEST_F(CardFolder, InvalidUtf8) {
  // The byte 0xff cannot occur in UTF-8, so this fails before any card rule matters.
  write_card("{\"card\":1,\"name\":\"a\xff\"}");
  auto card = read_agent_card(repo);
  ASSERT_FALSE(card);
  EXPECT_TRUE(card.error().starts_with("card.json: ")) << card.error();
}

TEST_F(CardFolder, PromptMustBeAPlainFileInside) {
  write_card(with("prompt", "docs/ASK.md").dump());
  auto missing = read_agent_card(repo);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the repo has no docs/ASK.md");

  // The file now exists if the docs link is followed, yet it is reported as absent: a link in a
  // parent folder counts as much as one in the last part.
  test::write_file(tmp / "outside/ASK.md", "secret instructions");
  fs::create_symlink(tmp / "outside", repo / "docs");
  auto through_link = read_agent_card(repo);
  ASSERT_FALSE(through_link);
  EXPECT_EQ(through_link.error(), "the repo has no docs/ASK.md");

  write_card(minimal_card().dump());
  // The plain file has to go first, since create_symlink fails when the path already exists.
  fs::remove(repo / "PROMPT.md");
  fs::create_symlink(tmp / "outside/ASK.md", repo / "PROMPT.md");
  auto linked = read_agent_card(repo);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "the repo has no PROMPT.md");
}

}  // namespace
}  // namespace tamlix::org
