/*
 * Pins the exact JSON that agent cards and sharing rows are written as, key order included, and
 * what a card read accepts or refuses. The card tests start from finance_card; the row test builds
 * its own records and compares their compact text.
 */
#include "support/json_text.hpp"
#include "core/records_agents.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;
using namespace tamlix::core::json;

namespace {

Card finance_card() {
  Card c;
  c.card = 1;
  c.name = "ledger-bot";
  c.title = "Ledger";
  c.team = "Finance";
  c.owner = "Sam";
  c.knows = {"invoices"};
  c.askers = {"*"};
  return c;
}

}  // namespace

TEST(RecordsAgents, CardWithoutStore) {
  Card c = finance_card();
  // An empty description is written as an empty string and a missing model as null, but a missing
  // store leaves its key out altogether.
  EXPECT_EQ(agent_card_json(c),
            R"({"card":1,"name":"ledger-bot","title":"Ledger","team":"Finance","owner":"Sam","description":"",)"
            R"("knows":["invoices"],"askers":["*"],"model":null,"prompt":"PROMPT.md","knowledge":"knowledge"})");
  auto back = read_text<Card>(agent_card_json(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->store);
  // Writing the card again after the read shows up a field that was lost or changed on the way.
  EXPECT_EQ(agent_card_json(*back), agent_card_json(c));
}

TEST(RecordsAgents, CardStoreBlockAndDefaults) {
  Card c = finance_card();
  c.model = "opus";
  c.store = StoreInfo{};
  c.store->publisher = "Acme";
  // A store with just a publisher set is still written in full, with empty strings, false and an
  // empty list for the rest.
  EXPECT_TRUE(agent_card_json(c).ends_with(
      R"("model":"opus","prompt":"PROMPT.md","knowledge":"knowledge","store":{"publisher":"Acme","category":"",)"
      R"("tagline":"","demo":false,"actions":[],"try":""}})"));

  // The absent prompt and knowledge keys take their defaults, and an explicit null store reads the
  // same as no store.
  auto least = read_text<Card>(R"({"card":1,"name":"a","team":"T","owner":"O","knows":["k"],"askers":["*"],"store":null})");
  ASSERT_TRUE(least) << least.error();
  EXPECT_EQ(least->prompt, "PROMPT.md");
  EXPECT_EQ(least->knowledge, "knowledge");
  EXPECT_FALSE(least->model);
  EXPECT_FALSE(least->store);
  EXPECT_EQ(read_value<Card>(Json::parse(R"({"card":1,"name":"a","owner":"O","knows":[],"askers":[]})")).error(),
            "missing field `team`");
  // read_text adds a position, which the read_value message above lacks. Column 16 is the closing
  // quote of the second key: 10 characters precede the key, and it takes 6 with its quotes.
  EXPECT_EQ(read_text<Card>(R"({"card":1,"card":1})").error(), "duplicate field `card` at line 1 column 16");
}

TEST(RecordsAgents, RowsAlwaysWriteTheirNulls) {
  SharedAgentRow broken{"ledger-bot", "/d/shared-agents/ledger-bot", std::nullopt, "git@h:a.git", "abc1234",
                        std::string("the repo has no card.json")};
  EXPECT_EQ(tamlix::test::compact(std::vector{broken}),
            R"([{"name":"ledger-bot","dir":"/d/shared-agents/ledger-bot","card":null,"source":"git@h:a.git",)"
            R"("commit":"abc1234","error":"the repo has no card.json"}])");

  SharedOutRow project{"project", "site", "Site", "the web site", std::nullopt};
  // The two nullopt values are remote and link, which must appear as null; the final true is
  // unpushed.
  SharedOutRow agent{"agent", "ana", "Ana", "", SharedOutRepo{"ana", "/d/shared-out/ana", {}, {"*"}, {"card.json"},
                                                             "def5678", std::nullopt, std::nullopt, true}};
  EXPECT_EQ(tamlix::test::compact(std::vector{project, agent}),
            R"([{"kind":"project","key":"site","title":"Site","description":"the web site","shared":null},)"
            R"({"kind":"agent","key":"ana","title":"Ana","description":"","shared":{"name":"ana",)"
            R"("dir":"/d/shared-out/ana","knows":[],"askers":["*"],"files":["card.json"],"commit":"def5678",)"
            R"("remote":null,"link":null,"unpushed":true}}])");
}
