/*
 * Takes chat cards from a message's text to the screen: fenced blocks are found, parsed under a
 * key made from type and body, and given the ticks saved under that key. Around this the tests
 * cover card types declared by installed apps, the addresses a card may open, a block's plain-text
 * forms, and the morning and recipe cards. The fixture keeps a data folder in a temporary place
 * and points XDG_DATA_HOME at it, because the command functions take no folder and must find the
 * same files. Ticks are stored apart from a block and applied to it afterwards.
 */
#include "cards/chat_cards.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "cards/card_checks.hpp"
#include "cards/card_fields.hpp"
#include "cards/loaded_howto.hpp"
#include "cards/morning_card.hpp"
#include "cards/recipe_card.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::cards {
namespace {

namespace fs = std::filesystem;

// Gives parse_card_block the picture lookup it takes as its last argument.
std::string picture(std::string_view host, std::string_view source, bool page) {
  return card_picture_address(host, source, page);
}

class ChatCards : public ::testing::Test {
 protected:
  // Members are set up in the order written and destroyed in reverse. The folder therefore has to
  // come first: the path and the variable below are made from it, and it must outlast them.
  test::TempDir tmp;
  fs::path data = tmp.path() / "xdg" / "com.tamlix.app";
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "xdg").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  void SetUp() override { fs::create_directories(data); }

  // An installed app declaring card types, with its build folder and instructions.
  void install(const std::string& id, const std::string& name, std::uint64_t at, const std::string& cards_json) {
    fs::create_directories(data / "apps" / id / "3" / "app");
    // The text names the app and not the card type, so a test can tell whose instructions were
    // read.
    test::write_file(data / "apps" / id / "3" / "app" / "cards.md", "Write a `card " + id + "` block.\n");
    // An existing list is read back and added to, so two installs in one test end up side by side;
    // starting afresh would lose the first app.
    nlohmann::ordered_json doc = fs::exists(data / "apps/installed.json")
                                     ? nlohmann::ordered_json::parse(test::read_all(data / "apps/installed.json"))
                                     : nlohmann::ordered_json{{"format", 1}, {"apps", nlohmann::ordered_json::array()}};
    nlohmann::ordered_json record = test::installed_record(id, 3);
    record["name"] = name;
    record["installed_at"] = at;
    record["cards"] = nlohmann::ordered_json::parse(cards_json);
    doc["apps"].push_back(std::move(record));
    test::write_file(data / "apps/installed.json", doc.dump());
  }
};

TEST_F(ChatCards, FencesAreFoundLineByLineAndTheRestIsKeptAsWritten) {
  auto render = [](std::string_view type, std::string_view body) { return fmt::format("<{}|{}>", type, body); };
  // Line ends come out as plain newlines, an indented fence still counts, and words after the type
  // are dropped.
  EXPECT_EQ(find_card_fences("a\r\n  ```card place extra\r\n[1]\n```\nb\r\n", render), "a\n<place|[1]>\nb");
  // A block opened with tildes is not closed by backticks. With no closing line, the rest of the
  // text is its body.
  EXPECT_EQ(find_card_fences("x\n~~~card\n{}\n```\nstill body", render), "x\n<card|{}\n```\nstill body>");
  EXPECT_EQ(find_card_fences("``` card weather\n{}\n```", render), "``` card weather\n{}\n```") << "no fast match";
  // Inside an open block the second fence line acts as the closing one, type and all, so the first
  // block is empty and what follows is plain text. Four backticks don't open a card.
  EXPECT_EQ(find_card_fences("```card\n```card weather\n{}\n```\n````card x\n", render),
            "<card|>\n{}\n```\n````card x");
  EXPECT_EQ(card_items("[]").size(), 0u);
  // An object under items is taken as a list of one.
  EXPECT_EQ(card_items(R"({"items":{"a":1}})").size(), 1u);
  EXPECT_EQ(card_items("not json").size(), 0u);
}

TEST_F(ChatCards, ABlockHasItsKeyLayoutTitleTwelveCardsAndTheKeptTicks) {
  std::string twenty = "[";
  for (int i = 0; i < 20; ++i) twenty += fmt::format("{}{{\"title\":\"c{}\",\"checks\":[\"a\",\"b\",\"c\",\"d\"]}}", i ? "," : "", i);
  twenty += "]";
  Block b = parse_card_block(data, "mail-file", twenty, picture);
  EXPECT_EQ(b.cards.size(), 12u);
  EXPECT_EQ(b.title, "Mail file");
  EXPECT_EQ(b.layout, "cards");
  // Space around the body doesn't change the key, but the type does. A saved tick would lose its
  // block if either rule changed.
  EXPECT_EQ(b.key, card_block_key("mail-file", "  " + twenty + "\n"));
  EXPECT_NE(b.key, card_block_key("mail-files", twenty));
  EXPECT_EQ(b.key.size(), 16u);

  ASSERT_TRUE(set_card_tick(data, b.key, 1, 3, true));
  ASSERT_TRUE(set_card_tick(data, b.key, 1, 2, true));
  ASSERT_TRUE(set_card_tick(data, b.key, 1, 2, false));
  // The key has the right length, but its letters are capitals, and a block's key has none.
  EXPECT_EQ(set_card_tick(data, "ABCDEF0123456789", 0, 0, true).error(), "that isn't a card's checklist");
  EXPECT_EQ(set_card_tick(data, b.key, 64, 0, true).error(), "that checklist line isn't on the card");
  EXPECT_EQ(set_card_tick(data, b.key, 0, 120, true).error(), "that checklist line isn't on the card");
  b = parse_card_block(data, "mail-file", twenty, picture);
  EXPECT_TRUE(b.cards[1].checks[3].done);
  EXPECT_FALSE(b.cards[1].checks[2].done);
  // Clearing a tick keeps its record with done set to false, so two records remain after three
  // calls.
  const auto ticks = load_card_checks(data);
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_EQ(std::prev(ticks.end()).key(), b.key + ":1:2") << "a re-set tick moves to the end";

  // Spaces within a heading are folded. Without a heading, as in the next block, the title comes
  // from the type's name.
  const Block note = parse_card_block(data, "note", R"({"heading":"  a   plan  ","layout":"list","items":[{"title":"x"}]})", picture);
  EXPECT_EQ(note.title, "a plan");
  EXPECT_EQ(note.layout, "list");
  EXPECT_EQ(parse_card_block(data, "note", "{}", picture).title, "Note");
  EXPECT_TRUE(parse_card_block(data, "place", "{}", picture).cards.empty());
  // The limit is 200000 characters inclusive; one more is refused.
  EXPECT_EQ(chat_card_block_command({"x", std::string(200001, ' ')}).error(), "that card block is too long");
  EXPECT_TRUE(chat_card_block_command({"x", std::string(200000, ' ')}));
}

TEST_F(ChatCards, PicturesAreLookedUpOnlyForWhatACardNamedAndNeverInACompactBlock) {
  const std::string item = R"({"name":"Lamp","url":"https://lamps.example/p/1","address":"2 High St"})";
  const Block cards = parse_card_block(data, "place", "[" + item + "]", picture);
  ASSERT_EQ(cards.cards.size(), 1u);
  // No image was given, so the card's web page, percent-encoded, becomes the source of its
  // picture.
  EXPECT_EQ(cards.cards[0].image, "zorvapp://tamlix-shop/__tamlix/image?page=https%3A%2F%2Flamps.example%2Fp%2F1");
  // A place without opening hours says so in a line of its own and has an unknown state.
  EXPECT_EQ(cards.cards[0].meta, (std::vector<std::string>{"2 High St", "Hours not listed"}));
  EXPECT_EQ(cards.cards[0].hours->state, "unknown");
  const Block compact = parse_card_block(data, "place", R"({"layout":"compact","items":[)" + item + "]}", picture);
  EXPECT_FALSE(compact.cards[0].image);
  const Block figure = parse_card_block(data, "stat", R"([{"title":"Sales","figure":12,"url":"https://x.example/"}])", picture);
  EXPECT_FALSE(figure.cards[0].image) << "a card with a figure takes no picture from its page";
  EXPECT_FALSE(figure.cards[0].site);
  // The page named by the first block can now be looked up under its "page:" form.
  EXPECT_TRUE(store::card_picture("page:https://lamps.example/p/1").has_value());
}

TEST_F(ChatCards, InstalledAppsCardTypesTitleTheBlocksAndCallTheirNotes) {
  install("early", "Recipes Box", 10, R"([{"type":"recipes","title":"Recipes","page":"app/p.html","draw":"page",
      "instructions":"app/cards.md","height":300,"layout":"compact"}])");
  install("later", "Other", 20, R"([{"type":"recipes","title":"Theirs","page":"","instructions":"app/cards.md","height":280},
      {"type":"bus","title":"Bus times","page":"","draw":null,"instructions":"app/cards.md","height":280,"match":["next bus home"]},
      {"type":"note","title":"n","page":"","instructions":"app/cards.md","height":280}])");
  const auto types = installed_card_types(data);
  // Four declarations give two types. Both apps claim "recipes" and the one installed first keeps
  // it, while "note" is not listed for an app.
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].app.id, "early");
  const Block b = parse_card_block(data, "recipes", R"([{"title":"Soup"}])", picture);
  EXPECT_EQ(b.title, "Recipes");
  EXPECT_EQ(b.app, "early");
  // The block asked for no layout, so the one the app declared is used.
  EXPECT_EQ(b.layout, "compact");
  const auto listed = chat_card_types_command();
  ASSERT_TRUE(listed);
  // The page's path is turned into an address under the app's own id, and an empty path becomes
  // null.
  EXPECT_EQ((*listed)[0]["page"], "zorvapp://early/app/p.html");
  EXPECT_TRUE((*listed)[1]["page"].is_null());

  // The type and the title each give a singular and a plural, here the same pair twice, and the
  // app's name comes last in lower case.
  EXPECT_EQ(card_type_phrases(types[0].app, types[0].type),
            (std::vector<std::string>{"recipe", "recipes", "recipe", "recipes", "recipes box"}));
  EXPECT_EQ(matched_card_type(data, "any RECIPE for tonight?")->type.type, "recipes");
  // A phrase has to match whole words, so "recipes" inside "recipesbook" doesn't count.
  EXPECT_FALSE(matched_card_type(data, "my recipesbook"));
  // A hyphen counts as a space. The bus type is chosen although "recipes" stands before it in the
  // list of types and its word is in the message too.
  EXPECT_EQ(matched_card_type(data, "when is the next-bus home, a recipe?")->phrase, "next bus home");
  EXPECT_FALSE(matched_card_type(data, std::string(300, 'x') + " recipe"));
  // The note names type, title and app, then carries the text of the instructions file from the
  // app that declared the type.
  const std::string note = app_card_prompt(data, "the next bus home please");
  EXPECT_TRUE(note.starts_with("\n\n## This message is for an installed card: `card bus` (Bus times, from Other)\n"));
  EXPECT_TRUE(note.ends_with("### `card bus` instructions\nWrite a `card later` block.\n"));
  EXPECT_EQ(app_card_prompt(data, "hello"), "");
}

TEST_F(ChatCards, ACardOpensOnlyAMapAnHttpsPageANumberOrAnEMail) {
  std::vector<std::string> opened, drawer;
  // The two callbacks record addresses in place of opening them: the first is the desktop's
  // handler, the second the drawer for shop pages.
  CardOpenNeeds needs{[&](const std::string& u) -> Result<void> { opened.push_back(u); return {}; },
                      [&](const std::string& u) -> Result<void> { drawer.push_back(u); return {}; }};
  for (const char* ok : {"tel:5550100", "tel:+123456789012345", "https://maps.apple.com/?daddr=x",
                         "mailto:ada@example.com"})
    EXPECT_TRUE(app_card_open(ok, needs)) << ok;
  EXPECT_EQ(opened.back(), "mailto:ada@example.com");
  EXPECT_EQ(opened[2], "https://maps.apple.com/?daddr=x") << "the desktop's own handler, unchanged";
  // A known shop's product page goes to the drawer, with its query cut off. The map link above is
  // also https, yet goes to the desktop.
  EXPECT_TRUE(app_card_open("https://www.target.com/p/lamp?ref=x", needs));
  EXPECT_EQ(drawer, std::vector<std::string>{"https://www.target.com/p/lamp"});
  // Phone links must be bare digits, with a plus sign allowed in front: 7 and 15 digits pass
  // above, while 6, 17 and a hyphen fail here. A mail link needs a full address.
  for (const char* no : {"tel:555010", "tel:+12345678901234567", "tel:555-0100", "http://x.example/", "file:///etc/passwd",
                         "javascript:alert(1)", "mailto:nobody"})
    EXPECT_EQ(app_card_open(no, needs).error(), "a card can open a map, an https page, a number or an e-mail, nothing else")
        << no;
}

TEST_F(ChatCards, BlocksAsTextForThePhoneAndAPushLine) {
  std::string fourteen = "[";
  for (int i = 0; i < 14; ++i) fourteen += fmt::format("{}{{\"name\":\"P{}\"}}", i ? "," : "", i);
  fourteen += "]";
  // Fourteen cards give ten lines of text.
  EXPECT_EQ(core::split_lines(card_block_markdown("place", fourteen)).size(), 10u);
  // The summary names three and counts the others from the full list: 14 minus 3 is 11, not 9 as
  // it would be after the cut to twelve cards.
  EXPECT_EQ(card_block_summary("place", fourteen), "P0, P1, P2 and 11 more");
  EXPECT_EQ(card_block_summary("place", R"([{"name":"A","subtitle":"b"}])"), "A · b");
  // 4.26 is shown as 4.3. Half a review is no count and is left out, and the plain http website
  // gets no link. The later shop comes first among the buttons, though the closing line names
  // Target first.
  EXPECT_EQ(card_block_markdown("place", R"([{"name":"A","rating":4.26,"reviews":3.5,"website":"http://x.example",
      "address":"1 Way","buy":["https://www.target.com/p/1","https://www.walmart.com/ip/2"]}])"),
            "- **A** ★ 4.3\n  1 Way\n  [Buy on Walmart](https://www.walmart.com/ip/2) · [Buy on Target]("
            "https://www.target.com/p/1) · [Directions](https://maps.apple.com/?daddr=A%2C+1+Way)\n"
            "  Buy opens the seller's (Target, Walmart) own page; you check out there.");
  EXPECT_EQ(card_block_summary("morning", "{}"), "nothing running · queue empty");
  EXPECT_TRUE(card_block_markdown("morning", "{}").starts_with("no recap yet."));
}

TEST(MorningCard, TheReviewOfAnEmptyAndOfABusyMorning) {
  // No field is required: an empty object still gives a title, badges and four sections.
  const Card empty = *morning_review_card(nlohmann::ordered_json::object());
  EXPECT_EQ(empty.title, "This morning");
  EXPECT_EQ(empty.subtitle, "Good morning");
  EXPECT_EQ(empty.badges, (std::vector<std::string>{"nothing running", "queue empty"}));
  ASSERT_EQ(empty.sections.size(), 4u);
  EXPECT_EQ(empty.sections[3].text, "None open.");
  const auto busy = morning_review_card(nlohmann::ordered_json::parse(R"({"date":"2024-03-15","late_secs":901,
      "weather":{"temp":21.5,"unit":"C","code":2,"description":"Partly cloudy","is_day":true,"wind":12.4,
      "wind_unit":"km/h","lat":1,"lon":2,"fetched_unix":5},"decisions":["a","b","c","d","e"],"decisions_count":12,
      "action_items":["x"],"working":[")" + std::string(70, 'w') + R"("],"title":"ignored"})"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->title, "Friday, March 15");
  // 901 seconds is just over a quarter of an hour, enough to be called late.
  EXPECT_EQ(busy->subtitle, "Good morning · a little late");
  // The badge uses the given count of 12, not the five decisions listed.
  EXPECT_EQ(busy->badges, (std::vector<std::string>{"1 running", "queue empty", "12 decisions", "1 action item"}));
  EXPECT_EQ(busy->weather->temp, 22);
  EXPECT_EQ(busy->weather->wind, "12 km/h");
  EXPECT_EQ(busy->weather->icon, "partly");
  EXPECT_EQ(busy->sections[1].items[0], std::string(59, 'w') + "…");
  EXPECT_EQ(busy->sections[2].items.size(), 3u);
  // Three decisions are shown, and the remainder is taken from the same count: 12 minus 3 is 9.
  EXPECT_EQ(busy->sections[2].more, 9u);
  // A field of the wrong shape, here a weather block with just a temperature, fails the whole card
  // and isn't simply skipped.
  EXPECT_FALSE(morning_review_card(nlohmann::ordered_json::parse(R"({"weather":{"temp":1}})")));
  EXPECT_FALSE(morning_review_card(nlohmann::ordered_json::parse(R"({"late_secs":"soon"})")));
}

TEST(RecipeCard, ALooseRecipeBecomesIngredientsToTickAndPagesOfSteps) {
  const auto card = recipe_card_pages(nlohmann::ordered_json::parse(R"({"title":"Lemon pasta","image":"https://x/p.jpg",
      "checks":["200 g spaghetti","2 tbsp butter","1 lemon","salt to taste","1 cup parmesan"],
      "body":"1. Boil the pasta until tender.\n2. Melt the butter.\n3. Toss with lemon.\n4. Serve hot.",
      "lines":["Ingredients: flour, sugar (white, fine), eggs.","- Keeps for 3 days","• Keeps for 3 days"]})"));
  ASSERT_TRUE(card);
  EXPECT_EQ((*card)["checks"].size(), 8u);
  // The five checks are joined by three ingredients from the first line. Flour is number 5 and
  // sugar number 6, because the comma inside the brackets doesn't split it.
  EXPECT_EQ((*card)["checks"][6], "sugar (white, fine)");
  EXPECT_EQ((*card)["image"], "https://x/p.jpg");
  ASSERT_EQ((*card)["pages"].size(), 2u);
  EXPECT_EQ((*card)["pages"][0]["title"], "Steps");
  EXPECT_EQ((*card)["pages"][0]["body"], "1. Boil the pasta until tender.\n\n2. Melt the butter.\n\n3. Toss with lemon.\n\n4. Serve hot.");
  // Both notes read the same once their different bullets are gone, so one is kept.
  EXPECT_EQ((*card)["pages"][1]["lines"], nlohmann::ordered_json::parse(R"(["Keeps for 3 days"])"));
  // A draft field marks the card as a message, even when empty, and it is left as it was despite
  // the ingredients and steps. The "Reply" label in the next case does the same.
  EXPECT_FALSE(recipe_card_pages(nlohmann::ordered_json::parse(R"({"title":"x","draft":"","checks":["1 cup a","2 cups b","3 g c"],"body":"1. Mix.\n2. Bake."})")));
  EXPECT_FALSE(recipe_card_pages(nlohmann::ordered_json::parse(R"({"title":"x","body_label":"Reply","checks":["1 cup a","2 cups b","3 g c"],"body":"1. Mix.\n2. Bake."})")));
  EXPECT_TRUE(recipe_card_pages(nlohmann::ordered_json::parse(R"({"title":"x","subtitle":"Serves 4","body":"1. Mix.\n2. Bake.\n3. Serve."})")));
  // Steps alone don't make a recipe. The case before has the same steps and passes because its
  // subtitle says how many it serves.
  EXPECT_FALSE(recipe_card_pages(nlohmann::ordered_json::parse(R"({"title":"x","body":"1. Mix.\n2. Bake.\n3. Serve."})")));

  RecipeParts parts;
  // The line in capitals names a group for the ingredients after it, so the eggs before it have
  // none. The text has no heading for steps, yet they are found. A sentence that explains and
  // gives no order goes to the notes, next to the line under Tips.
  recipe_lines(parts, "## Ingredients\n- 2 eggs\nFOR THE DOUGH (makes 2)\n- 1 cup flour\n**Ingredients**\n\n1. Preheat the oven.\n\nThis keeps the crust crisp.\n\nServe warm.\n100. Rest\n## Tips\n- Use cold butter", false);
  ASSERT_EQ(parts.ingredients.size(), 2u);
  EXPECT_FALSE(parts.ingredients[0].first);
  EXPECT_EQ(parts.ingredients[1].first, "For the dough (makes 2)");
  EXPECT_EQ(parts.steps.size(), 3u) << "a line of its own that only looks numbered stays in its paragraph";
  EXPECT_EQ(parts.notes, (std::vector<std::string>{"This keeps the crust crisp.", "Use cold butter"}));
  EXPECT_TRUE(is_steps_heading("Steps, continued"));
  // A space is needed after the number's dot.
  EXPECT_FALSE(step_number_rest("1.Rest"));
}

TEST(LoadedHowto, TheLineNamesWhatWasLoadedInItsOrder) {
  EXPECT_EQ(loaded_howto_note({}), "no how-to loaded for this message");
  LoadedHowto l;
  l.card_type_notes = {"recipe", "place"};
  l.page_answer_note = true;
  l.quick_ask = true;
  EXPECT_EQ(loaded_howto_note(l), "loaded for this message: card recipe, card place, page answer, a quick ask, done now");
}

TEST_F(ChatCards, ATickIsAnnouncedToEveryWindow) {
  // The listener has to exist before the command runs, or the event would pass unheard.
  turn::test_events::EventsHeard heard;
  ASSERT_TRUE(chat_card_check_command({"0123456789abcdef", 2, 23, true}));
  const auto events = heard.named("dovrin://card-check");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"key":"0123456789abcdef","card":2,"check":23,"done":true})");
  Block b;
  b.key = "0123456789abcdef";
  Card c;
  c.pages.resize(2);
  c.checks.resize(4);
  c.pages[1].checks.resize(4);
  c.pages[0].checks.resize(4);
  b.cards = {c, c, c};
  apply_card_ticks(load_card_checks(data), b);
  // Card 2 has just twelve boxes, so 23 can't be a running count. It fits ten numbers for each
  // part, the card's own lines first: 20 to 29 belong to the second page, and 23 is its fourth
  // line. The card's own fourth line must stay clear.
  EXPECT_TRUE(b.cards[2].pages[1].checks[3].done);
  EXPECT_FALSE(b.cards[2].checks[3].done);
}

}  // namespace
}  // namespace tamlix::cards
