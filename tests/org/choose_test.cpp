/*
 * Checks how a chat message is matched to an installed shared agent, and what the app answers
 * about that agent's store actions. The early tests need no disk: text is split into words, the
 * words are scored against one card, and one winner is picked from several scored matches. The
 * last test uses real git through the fixture, where a card has to be written, committed,
 * published and cloned into the data folder before the agent counts as usable.
 */
#include "org/choose.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "org/org_fixture.hpp"
#include "org/shared_agents.hpp"

namespace tamlix::org {
namespace {
namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using Json = nlohmann::ordered_json;

UsableSharedAgent agent(const std::string& name, const std::string& team, std::vector<std::string> knows) {
  UsableSharedAgent a;
  a.card.card = 1;
  a.card.name = name;
  a.card.team = team;
  a.card.owner = "o";
  a.card.knows = std::move(knows);
  a.card.askers = {"*"};
  a.dir = "/agents/" + name;
  return a;
}

TEST(MessageWords, SplitsAndDropsPluralS) {
  // Just one final s is dropped, so "taxes" gives "taxe", while the three-letter "bus" and "its"
  // keep theirs. The apostrophe splits "2024's" in two, and the em dash separates words though ö
  // and ß do not.
  const std::pair<const char*, Words> cases[] = {
      {"Ask the Tax-Help agents!", {"ask", "the", "tax", "help", "agent"}},
      {"taxes bus its as", {"taxe", "bus", "its", "as"}},
      {"Größe über 2024's", {"größe", "über", "2024", "s"}},
      {"  ", {}},
      {"tax\u2014help", {"tax", "help"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(message_words(text), want) << text;
}

TEST(MessageWords, FindWords) {
  const Words words = {"ask", "tax", "help", "now"};
  // The result is the index where the run starts, and the order of the run matters. An empty run
  // matches nothing instead of matching at 0.
  EXPECT_EQ(find_words(words, {"tax", "help"}), 1u);
  EXPECT_FALSE(find_words(words, {"help", "tax"}));
  EXPECT_FALSE(find_words(words, {}));
  EXPECT_FALSE(find_words({}, {"a"}));
}

TEST(Addressee, Scores) {
  const auto tax = agent("tax-help", "Finance", {"vat returns", "invoices", "payroll", "expense"});
  struct Case {
    const char* message;
    std::uint32_t score;  // 0: no match
    const char* reason;
  };
  // Being addressed scores 100. Otherwise the score adds up the words of each knows entry found:
  // "vat returns" 2, "invoices" 1 and "expense" 1 give 4. A sum of 1 is no match, and the reason
  // lists entries in card order, not message order.
  const Case cases[] = {
      {"hey @Tax-Help what now", 100, "addressed as @tax-help"},
      {"please ask tax help about it", 100, "addressed to Finance"},
      {"the finance team should know", 100, "addressed to Finance"},
      {"what do finance agents say", 100, "addressed to Finance"},
      {"finance is busy", 0, nullptr},
      {"send invoices", 0, nullptr},
      {"payroll and invoices", 2, "names invoices, payroll"},
      {"my VAT returns", 2, "names vat returns"},
      {"vat returns, invoices and expenses", 4, "names vat returns, invoices, expense"},
  };
  for (const auto& c : cases) {
    auto match = shared_agent_addressee(c.message, tax);
    // Cases without a match carry a null reason, so the loop must move on before comparing it with
    // a string.
    if (c.score == 0) {
      EXPECT_FALSE(match) << c.message;
      continue;
    }
    ASSERT_TRUE(match) << c.message;
    EXPECT_EQ(match->score, c.score) << c.message;
    EXPECT_EQ(match->reason, c.reason) << c.message;
    EXPECT_EQ(match->agent.card.name, "tax-help");
  }
}

TEST(Addressee, PickRule) {
  auto m = [](const char* name, std::uint32_t score) {
    return AddresseeMatch{"r", score, agent(name, "T", {"x"})};
  };
  // The highest score wins wherever it stands in the list. A tie at the top picks nobody, so 3, 2,
  // 3 gives no agent.
  EXPECT_FALSE(pick_shared_agent({}));
  EXPECT_EQ(pick_shared_agent({m("a", 2)})->agent.card.name, "a");
  EXPECT_EQ(pick_shared_agent({m("a", 2), m("b", 100), m("c", 3)})->agent.card.name, "b");
  EXPECT_FALSE(pick_shared_agent({m("a", 100), m("b", 100)}));
  EXPECT_FALSE(pick_shared_agent({m("a", 3), m("b", 2), m("c", 3)}));
}

class ChooseTest : public fixture::SharedAgentsTest {};

TEST_F(ChooseTest, UsableAgentsAndStoreActions) {
  Json card = fixture::card_json("tax-help");
  card["store"] = {{"actions", {"file-return", "check"}}};
  write("card.json", card.dump());
  write("PROMPT.md", "x");
  commit();
  publish();
  ASSERT_TRUE(clone_shared_agent(data, home, remote.string(), fixture::document_reader()));
  // The copy is a complete clone, but its card still says "tax-help", so the folder name and the
  // card name disagree.
  fs::copy(data / "shared-agents/tax-help", data / "shared-agents/other", fs::copy_options::recursive);

  auto usable = usable_shared_agents(data, [](const std::string& id) -> std::optional<std::string> {
    return id == "tax-help" ? std::optional<std::string>("1.2.0") : std::nullopt;
  });
  ASSERT_EQ(usable.size(), 1u);  // "other" holds a card naming another agent
  EXPECT_EQ(usable[0].card.name, "tax-help");
  EXPECT_EQ(usable[0].app_version, "1.2.0");
  EXPECT_EQ(usable[0].commit.size(), 7u);

  // An action listed on the card can still be one the app cannot do, which gets a different answer
  // from an unlisted one. "other" has a folder, yet is answered like "ghost", which has none.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"tax-help", "check", "tax-help's \"check\" is not something this app can do yet"},
      {"tax-help", "pay", "tax-help does not offer \"pay\"; it offers file-return, check"},
      {"ghost", "x", "no agent called \"ghost\" is installed; Apps \u2192 Agents lists them"},
      {"other", "x", "no agent called \"other\" is installed; Apps \u2192 Agents lists them"},
  };
  for (const auto& [name, action, want] : cases) EXPECT_EQ(shared_agent_store_action_in(data, name, action), want);

  write("card.json", fixture::card_json("tax-help").dump());
  commit();
  publish();
  // The answer comes from the installed clone, so the card without a store has no effect until it
  // is pulled.
  ASSERT_TRUE(run_shared_git(data / "shared-agents/tax-help", {"pull", "--quiet"}));
  EXPECT_EQ(shared_agent_store_action_in(data, "tax-help", "check"), "tax-help offers no actions");
}

}  // namespace
}  // namespace tamlix::org
