/*
 * Checks the table that sorts file extensions into types, each with a label, a view and two
 * colours. The text built into the program is compared with the one the web pages use, then the
 * parsed table is checked for order, known extensions and well-formed entries. The last test gives
 * the parser bad texts, for which it must return an empty table.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/file_types.hpp"
#include "support/test_support.hpp"

namespace tamlix::core {
namespace {

// The type that lists the extension, or "" when none does.
std::string type_of(std::string_view ext) {
  for (const FileType& t : file_type_map().types)
    for (const std::string& e : t.exts)
      if (e == ext) return t.type;
  return "";
}

TEST(FileTypes, TheProgramCarriesThePagesText) {
  // The two texts must be equal byte for byte, so a change to the JSON file has to reach the
  // built-in constant too.
  EXPECT_EQ(std::string(kFileTypesJson), test::read_all(std::filesystem::path(::tamlix::test::source_dir()) / "web/shared/file-types.json"));
}

TEST(FileTypes, TypesInOrderWithTheirViews) {
  const std::vector<std::pair<std::string, std::string>> want = {
      {"page", "page"},   {"markdown", "markdown"}, {"code", "code"},       {"data", "code"},  {"text", "code"},
      {"pdf", "native"},  {"picture", "native"},    {"media", "native"},    {"other", "none"},
  };
  const Map& map = file_type_map();
  // Stops the test if the count is wrong, because the loop and the fixed index 6 below would
  // otherwise read past the end.
  ASSERT_EQ(map.types.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(map.types[i].type, want[i].first);
    EXPECT_EQ(map.types[i].view, want[i].second);
  }
  EXPECT_EQ(map.types.back().label, "file");
  // The last type lists no extensions: an unknown one such as "exe" is found under no type, and
  // type_of gives an empty text.
  EXPECT_TRUE(map.types.back().exts.empty());
  // Index 6 is "picture", counting from 0 in the list above.
  EXPECT_EQ(map.types[6].dark, "#bb9af7");
  EXPECT_EQ(map.types[6].light, "#7445c4");
}

TEST(FileTypes, ExtensionsSortAsThePagesColourThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"svg", "picture"}, {"lock", "data"},  {"r", "code"},        {"xhtml", "page"}, {"mdx", "markdown"},
      {"ps1", "code"},    {"applescript", "code"}, {"jsonl", "data"}, {"heic", "picture"}, {"ogg", "media"},
      {"tex", "text"},    {"pdf", "pdf"},    {"exe", ""},
  };
  for (const auto& [ext, type] : cases) EXPECT_EQ(type_of(ext), type) << ext;
}

TEST(FileTypes, EveryExtensionOnceAndEveryColourWritten) {
  std::set<std::string> seen;
  for (const FileType& t : file_type_map().types) {
    for (const std::string& colour : {t.dark, t.light}) {
      // The length is asserted before colour[0] is read; seven characters are "#" and six digits,
      // which must be lower case.
      ASSERT_EQ(colour.size(), 7u) << t.type;
      EXPECT_EQ(colour[0], '#');
      EXPECT_EQ(colour.find_first_not_of("0123456789abcdef", 1), std::string::npos) << colour;
    }
    for (const std::string& e : t.exts) {
      // insert reports false for an extension already seen, whether it stands under another type
      // or twice under the same one.
      EXPECT_TRUE(seen.insert(e).second) << e << " stands under two types";
      EXPECT_EQ(e.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << e;
    }
  }
  // Counts the distinct extensions over all types; adding or removing one in the JSON means
  // changing this number.
  EXPECT_EQ(seen.size(), 86u);
}

TEST(FileTypes, AMapThatDoesNotReadIsEmpty) {
  // The second text lacks only "exts", yet the result is empty: a missing field is not filled with
  // a default. In the third, "types" is an object instead of a list.
  const std::vector<std::string> texts = {
      "not json",
      R"({"types":[{"type":"x","label":"x","view":"code","dark":"#000000","light":"#ffffff"}]})",
      R"({"types":{}})",
      R"({"about":"no types"})",
  };
  for (const std::string& text : texts) EXPECT_TRUE(parse_file_type_map(text).types.empty()) << text;
  // Keys in any order, and keys the program does not read, are fine.
  auto read = parse_file_type_map(
      R"({"types":[{"exts":["q"],"light":"#ffffff","dark":"#000000","view":"code","label":"x","type":"x","more":1}],"version":2})");
  ASSERT_EQ(read.types.size(), 1u);
  EXPECT_EQ(read.types[0].exts, std::vector<std::string>{"q"});
}

}  // namespace
}  // namespace tamlix::core
