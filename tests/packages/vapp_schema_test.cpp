/*
 * Checks the manifest limits that come from a JSON schema written on one line of a script, as
 * const SCHEMA = {...}. schema_from_script cuts that line out and parses it, and the lookups take
 * their limits from the loaded schema or from one passed as the last argument. Breaches have two
 * wordings, the packer's and the App Store's; the tests fix the second in full and check that the
 * two can be told apart.
 */
#include "packages/vapp_schema.hpp"

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"

using namespace tamlix;
using namespace tamlix::test;

TEST(ManifestSchema, ComesFromThePackerScript) {
  ASSERT_TRUE(packages::load_manifest_schema().is_object());
  EXPECT_EQ(packages::load_manifest_schema()["properties"]["format"]["const"], "tamlix.app/1");
  // The answer is the largest length allowed for the field. An empty answer, as for version and
  // publisher below, means there is no such limit to show, which is not the same as a limit of
  // zero.
  EXPECT_EQ(packages::schema_check_field("name"), 30u);
  EXPECT_EQ(packages::schema_check_field("summary"), 80u);
  EXPECT_EQ(packages::schema_check_field("category"), 30u);
  EXPECT_EQ(packages::schema_check_field("whatsNew"), 2000u);
  EXPECT_EQ(packages::schema_check_field("version"), std::nullopt);
  EXPECT_EQ(packages::schema_check_field("publisher"), std::nullopt);
  EXPECT_EQ(packages::schema_keywords_rule(), 20u);
  const auto genres = packages::schema_game_genres();
  ASSERT_EQ(genres.size(), 20u);
  EXPECT_EQ(genres.front(), "Action");
  EXPECT_EQ(genres.back(), "Word");
  EXPECT_TRUE(core::among(genres, "Role Playing"));
}

TEST(ManifestSchema, LengthRulesInWalkOrderThroughReferences) {
  const auto rules = packages::schema_length_rules();
  // A path alone is not enough to pick a rule, since a rule counts either list items or
  // characters. Thus description has a count of 1 to 20 paragraphs, while description[] limits
  // each paragraph to 2,000 characters. The pointer returned points into rules and is null when
  // nothing matches, hence the ASSERT_TRUE before each first use.
  auto find = [&](std::string_view path, bool text) -> const packages::LengthRule* {
    for (const auto& r : rules)
      if (r.path == path && r.of_characters == text) return &r;
    return nullptr;
  };
  ASSERT_TRUE(find("description", false));
  EXPECT_EQ(find("description", false)->min, 1u);
  EXPECT_EQ(find("description", false)->max, 20u);
  ASSERT_TRUE(find("description[]", true));
  EXPECT_EQ(find("description[]", true)->max, 2000u);
  ASSERT_TRUE(find("icon", true));
  EXPECT_EQ(find("icon", true)->min, 1u);
  EXPECT_EQ(find("icon", true)->max, 255u);
  ASSERT_TRUE(find("screenshots[].caption", true));
  ASSERT_TRUE(find("native.macos.app", true));
  EXPECT_EQ(find("native.macos.app", true)->min, std::nullopt);
  // Limits defined under $defs must be reported at the field that refers to them, so that name
  // must not show up in a path.
  for (const auto& r : rules) EXPECT_EQ(r.path.find("$defs"), std::string::npos) << r.path;
  EXPECT_EQ(rules.front().path, "name");
}

TEST(ManifestSchema, TheLineIsFoundOrEverythingIsEmpty) {
  // The schema line sits between other lines and ends in two semicolons, spaces and a carriage
  // return, all of which must be dropped before the JSON is parsed.
  const Json twice = packages::schema_from_script("// x\r\nconst SCHEMA = {\"$defs\": {\"gameGenre\": {\"enum\": [\"A\"]}}};;  \r\nmore");
  EXPECT_EQ(packages::schema_game_genres(twice), std::vector<std::string>{"A"});
  // With no schema line the result is null, and each lookup below takes that null and answers
  // empty. The manifest check then reports nothing, so an absent schema does not turn a manifest
  // away.
  const Json none = packages::schema_from_script("const OTHER = {};");
  EXPECT_TRUE(none.is_null());
  EXPECT_TRUE(packages::schema_game_genres(none).empty());
  EXPECT_TRUE(packages::schema_length_rules(none).empty());
  EXPECT_EQ(packages::schema_check_field("name", none), std::nullopt);
  EXPECT_TRUE(packages::check_manifest_schema(minimal_manifest(), none).empty());
  EXPECT_TRUE(packages::schema_from_script("const SCHEMA = {nope};").is_null());
}

TEST(ManifestSchema, LengthsAndCountsInTheStoresWords) {
  Json m = minimal_manifest();
  EXPECT_TRUE(packages::check_manifest_schema(m).empty());
  m["whatsNew"] = std::string(2345, 'w');
  m["summary"] = "";
  m["description"] = Json::array();
  // This makes 25 paragraphs, 5 over the limit of 20, and the one at index 2 has 2,001 characters,
  // 1 over its own limit. Both are reported, the list before its item.
  for (int i = 0; i < 25; ++i) m["description"].push_back(i == 2 ? std::string(2001, 'd') : "p");
  // An unknown field and a build of the wrong type add no message: this check covers lengths and
  // counts alone.
  m["unknown"] = std::string(5000, 'x');
  m["build"] = "not a number";
  EXPECT_EQ(packages::check_manifest_schema(m),
            (std::vector<std::string>{
                "summary (the line under the name) is empty; it needs at least 1 character",
                "description (its paragraphs) has 25; the App Store takes at most 20: remove 5",
                "description[2] is 2,001 characters; the App Store takes at most 2,000: cut 1",
                "whatsNew (What's new) is 2,345 characters; the App Store takes at most 2,000: cut 345",
            }));
  // Empty text has its own wording even where the minimum is above 1, while "ab" against a minimum
  // of 3 is reported with its length of 2.
  const Json two = {{"properties", {{"summary", {{"minLength", 2}}}, {"name", {{"minLength", 3}}}}}};
  std::vector<std::string> messages;
  packages::check_json_schema(two, {{"summary", ""}, {"name", "ab"}}, "", messages, two);
  EXPECT_EQ(messages, (std::vector<std::string>{"summary (the line under the name) is empty; it needs at least 2 characters",
                                                "name is 2 characters; it needs at least 3"}));
}

TEST(ManifestSchema, PackerMessagesAndGenres) {
  EXPECT_TRUE(packages::schema_messages("manifest.json: name: longer than 30 (31)"));
  EXPECT_TRUE(packages::schema_messages("manifest.json: description: needs at least 1 item(s)"));
  EXPECT_FALSE(packages::schema_messages("name is 31 characters; the App Store takes at most 30: cut 1"));
  EXPECT_FALSE(packages::schema_messages("description (its paragraphs) has 25; the App Store takes at most 20: remove 5"));
  Json game = minimal_manifest();
  // An empty result means the genre rule does not apply to this manifest. For a game there is a
  // result either way, and known tells whether the category matches a genre exactly, capitals
  // included; the full list comes back even when it doesn't.
  EXPECT_EQ(packages::check_game_genre(game), std::nullopt);
  game["kind"] = "game";
  game["category"] = "Role Playing";
  EXPECT_TRUE(packages::check_game_genre(game)->known);
  game["category"] = "role playing";
  EXPECT_FALSE(packages::check_game_genre(game)->known);
  EXPECT_EQ(packages::check_game_genre(game)->genres.size(), 20u);
}
