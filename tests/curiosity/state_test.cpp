/*
 * Checks the curiosity state kept on disk: the pool of opening lines and the inside jokes. Reading
 * is forgiving, since a missing or broken file gives defaults instead of an error. Changing reads
 * the pool, runs the caller's function on it and writes it back, so the tests look at what
 * survives that round trip. The last tests cover the comparison of spoken lines and of personality
 * keys, which touches no files.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "curiosity/state.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;

TEST(CuriosityState, MissingFolderReadsAsDefaults) {
  test::TempDir tmp;
  const Pool pool = read_curiosity_state(tmp.path());
  EXPECT_TRUE(pool.lines.empty());
  EXPECT_EQ(pool.at, 0);
  EXPECT_FALSE(pool.current);
  EXPECT_FALSE(pool.last_ok_at);
  EXPECT_TRUE(read_inside_jokes(tmp.path()).empty());
}

TEST(CuriosityState, LenientReading) {
  struct Case {
    const char* text;
    std::size_t lines;
  };
  // An unknown key is ignored, but a repeated key, a wrong type or text after the closing brace
  // costs the file all its lines.
  const Case cases[] = {
      {R"({"lines": ["callback one"], "other": 5})", 1},
      {R"({"lines": ["a"], "lines": ["b"]})", 0},
      {R"({"lines": "not a list"})", 0},
      {R"({"lines": ["a"]} trailing)", 0},
      {"not json at all", 0},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    write_file(openers_path(tmp.path()), c.text);
    EXPECT_EQ(read_curiosity_state(tmp.path()).lines.size(), c.lines) << c.text;
  }
}

TEST(CuriosityState, WrittenTextHasEveryKeyInOrderAndReadsBack) {
  Pool pool;
  pool.lines = {"one"};
  pool.used = {"said"};
  pool.scenes = {10, 20};
  pool.at = 99;
  pool.refs.push_back(LedgerRef{12, 0.5, "note", std::nullopt, "docs/a.md", "snip", false});
  pool.personality = "upbeat";
  const std::string text = curiosity_state_to_json(pool);
  const auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "thoughts", "used", "regulars_used", "scenes", "at", "current",
                                            "last_run", "last_ok_at", "refs", "personality"}));
  EXPECT_TRUE(doc["current"].is_null());
  EXPECT_TRUE(doc["last_run"].is_null());
  // A false redacted flag is left out of the text, whereas an empty current or last_run is written
  // as null.
  EXPECT_FALSE(doc["refs"][0].contains("redacted"));
  EXPECT_NE(text.find("\n  \"lines\""), std::string::npos);

  test::TempDir tmp;
  write_file(openers_path(tmp.path()), text);
  const Pool back = read_curiosity_state(tmp.path());
  EXPECT_EQ(back.lines, pool.lines);
  EXPECT_EQ(back.scenes, pool.scenes);
  EXPECT_EQ(back.refs.size(), 1u);
  EXPECT_EQ(back.personality, "upbeat");
}

TEST(CuriosityState, InsideJokesReadStrictlyPerEntry) {
  test::TempDir tmp;
  // This entry has no origin, so it is dropped. The next one lacks only the call count and last
  // call, which fall back to zero and unset.
  write_file(inside_jokes_path(tmp.path()), R"([{"id": 1, "name": "the moth", "at": 5}])");
  EXPECT_TRUE(read_inside_jokes(tmp.path()).empty());
  write_file(inside_jokes_path(tmp.path()), R"([{"id": 2, "name": "the moth", "origin": "a real moth", "at": 5}])");
  const auto bits = read_inside_jokes(tmp.path());
  ASSERT_EQ(bits.size(), 1u);
  EXPECT_EQ(bits[0].calls, 0u);
  EXPECT_FALSE(bits[0].last_called);
}

TEST(CuriosityState, ChangeKeepsAFileThatDoesNotReadAside) {
  test::TempDir tmp;
  // The comma before the bracket makes this invalid JSON. The change starts from an empty pool, so
  // the hand-edited text survives only in the .bad copy.
  write_file(openers_path(tmp.path()), "{\"lines\": [\"hand edit\",]}");
  ASSERT_TRUE(change_curiosity_state(tmp.path(), [](Pool& p) { p.lines.push_back("new"); }));
  EXPECT_EQ(read_all(fs::path(openers_path(tmp.path()).string() + ".bad")), "{\"lines\": [\"hand edit\",]}");
  EXPECT_EQ(read_curiosity_state(tmp.path()).lines, std::vector<std::string>{"new"});
  // The lock must be gone once the change is done.
  EXPECT_FALSE(fs::exists(openers_path(tmp.path()).string() + ".lock.d"));
}

TEST(CuriosityState, ChangeOfAGoodFileKeepsItsOtherFields) {
  test::TempDir tmp;
  write_file(openers_path(tmp.path()), R"({"used": ["x"], "at": 7})");
  ASSERT_TRUE(change_curiosity_state(tmp.path(), [](Pool& p) { p.lines = {"y"}; }));
  const Pool pool = read_curiosity_state(tmp.path());
  EXPECT_EQ(pool.used, std::vector<std::string>{"x"});
  EXPECT_EQ(pool.at, 7);
  EXPECT_FALSE(fs::exists(openers_path(tmp.path()).string() + ".bad"));
}

TEST(CuriosityState, LinesComparedAsSaid) {
  // Case and punctuation go, and the dash between two blanks leaves a single blank.
  EXPECT_EQ(normalise_line("Oh, good — you're HERE!"), "oh good youre here");
  EXPECT_TRUE(is_used_line({"Back already."}, "back, already"));
  EXPECT_FALSE(is_used_line({"back already"}, "back again"));
  // A line of punctuation alone normalises to nothing, so it equals the empty line.
  EXPECT_TRUE(is_used_line({"!!!"}, ""));
  EXPECT_FALSE(is_used_line({"a"}, ""));
  // "B!" counts as said because of "b"; the rest keep their order and spelling.
  EXPECT_EQ(unsaid_lines({"a", "B!", "c"}, {"b"}), (std::vector<std::string>{"a", "c"}));
}

TEST(CuriosityState, SamePersonalityByRow) {
  // A key that names no personality counts as the same as deadpan.
  EXPECT_TRUE(same_personality("", "deadpan"));
  EXPECT_TRUE(same_personality("no-such-key", "deadpan"));
  EXPECT_FALSE(same_personality("deadpan", "upbeat"));
}

}  // namespace
}  // namespace tamlix::curiosity
