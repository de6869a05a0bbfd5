/*
 * Checks how saved tabs, saved groups and page errors are read from JSON, as objects and as
 * positional arrays. Tabs and groups go through round_trip as whole vectors, so one bad element
 * puts an error in place of the entire output. Page errors are read from already parsed JSON, so
 * their messages have no position.
 */
#include "support/json_text.hpp"
#include "core/records_browser.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

using namespace tamlix::core;
using tamlix::test::RecordCase;
using tamlix::test::round_trip;

// An empty name, an absent group and a zero pane are left out on writing, while title is written
// even when empty. Null is accepted for group but refused for title and pane.
TEST(SavedTabs, ReadAndWrittenBack) {
  const RecordCase cases[] = {
      {R"([{"url":"a"}])", R"([{"url":"a","title":""}])"},
      {R"([{"url":"a","title":"T","name":""}])", R"([{"url":"a","title":"T"}])"},
      {R"([{"url":"a","name":"mine","group":1,"pane":2,"x":[1]}])",
       R"([{"url":"a","title":"","name":"mine","group":1,"pane":2}])"},
      {R"([{"url":"a","group":null,"pane":0}])", R"([{"url":"a","title":""}])"},
      {R"([["a","T"],["b","","",0]])", R"([{"url":"a","title":"T"},{"url":"b","title":"","group":0}])"},
      {R"([{"title":"T"}])", "missing field `url` at line 1 column 14"},
      {R"([[]])", "invalid length 0, expected struct SavedTab with 5 elements at line 1 column 3"},
      {R"([{"url":"a"},{"url":"b","pane":300}])", "invalid value: integer `300`, expected u8 at line 1 column 34"},
      {R"([{"url":"a","group":-1}])", "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"([{"url":"a","group":1.0}])", "invalid type: floating point `1.0`, expected usize at line 1 column 23"},
      {R"([{"url":"a","title":null}])", "invalid type: null, expected a string at line 1 column 24"},
      {R"([{"url":"a","pane":null}])", "invalid type: null, expected u8 at line 1 column 23"},
  };
  // Columns count over the whole list: in the row with pane 300 the number ends at column 34,
  // inside the second tab.
  for (const auto& c : cases) EXPECT_EQ(round_trip<std::vector<SavedTab>>(c.in), c.out) << c.in;
}

TEST(SavedTabs, GroupNamesAPositionInGroups) {
  auto tab = json::read_text<SavedTab>(R"({"url":"a","group":1})");
  ASSERT_TRUE(tab) << tab.error();
  EXPECT_EQ(tab->group, Usize{1});
  // A group is a group even at position 0: only "no group" leaves the key out.
  tab->group = Usize{0};
  EXPECT_EQ(tamlix::test::compact(*tab), R"({"url":"a","title":"","group":0})");
}

TEST(SavedGroups, EveryKeyMayBeMissingAndAllAreWritten) {
  const RecordCase cases[] = {
      {"[{}]", R"([{"name":"","color":"","collapsed":false}])"},
      {"[[]]", R"([{"name":"","color":"","collapsed":false}])"},
      {R"([["Work","blue"]])", R"([{"name":"Work","color":"blue","collapsed":false}])"},
      {R"([["Work","blue",true,1]])", "trailing characters at line 1 column 22"},
  };
  // A surplus element in text fails where it stands: in the last row, column 22 is the 1 that
  // follows the three known fields.
  for (const auto& c : cases) EXPECT_EQ(round_trip<std::vector<SavedGroup>>(c.in), c.out) << c.in;
}

TEST(PageErrors, ReadFromTheParsedHealthAnswer) {
  struct ErrCase {
    const char* errors;
    std::size_t count;
    // An empty string means the read must succeed, and then count is compared; when an error is
    // expected, count is not looked at.
    const char* error;
  };
  const ErrCase cases[] = {
      {"[]", 0, ""},
      {R"([{"kind":"error","msg":"boom","from":"cdn.example","line":3}])", 1, ""},
      {R"([["rejection","TypeError: x"]])", 1, ""},
      {R"([["a","b","c","d"]])", 0, "invalid length 4, expected fewer elements in array"},
      {R"([1])", 0, "invalid type: integer `1`, expected struct PageError"},
      {R"({"kind":"error"})", 0, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto errors = json::read_value<std::vector<PageError>>(json::Json::parse(c.errors));
    if (*c.error) {
      ASSERT_FALSE(errors) << c.errors;
      EXPECT_EQ(errors.error(), c.error);
    } else {
      // ASSERT leaves the test on a failed read, because the size check after it needs a value.
      ASSERT_TRUE(errors) << errors.error();
      EXPECT_EQ(errors->size(), c.count);
    }
  }
  auto one = json::read_value<std::vector<PageError>>(json::Json::parse(R"([["rejection","TypeError: x"]])"));
  // The array slots start with kind and msg; with two elements given, from keeps its empty
  // default.
  EXPECT_EQ(one->at(0).kind, "rejection");
  EXPECT_EQ(one->at(0).from, "");
}
