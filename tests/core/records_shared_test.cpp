/*
 * Checks reading and writing of StoreInfo, where any field may be missing, and of Media, where
 * none may. Both skip unknown keys, and both refuse a value of the wrong type with an exact error
 * text.
 */
#include "support/json_text.hpp"
#include "core/records_shared.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;
using namespace tamlix::core::json;

TEST(RecordsShared, StoreInfoWritesItsSixKeysAndTheOthersOnlyWhenSet) {
  auto empty = read_text<StoreInfo>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(tamlix::test::compact(*empty), R"({"publisher":"","category":"","tagline":"","demo":false,"actions":[],"try":""})");

  // The disclaimer is written because it has a value. The empty never_relay and the volume are
  // accepted but do not come back.
  auto some = read_text<StoreInfo>(R"({"try":"ask me","disclaimer":"made up","never_relay":[],"volume":0.5})");
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(tamlix::test::compact(*some),
            R"({"publisher":"","category":"","tagline":"","demo":false,"actions":[],"try":"ask me","disclaimer":"made up"})");

  // Two elements fill publisher and category by position, and the rest keep their defaults.
  auto short_array = read_text<StoreInfo>(R"(["Acme","Finance"])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->category, "Finance");
}

TEST(RecordsShared, RefusedValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A tagline may be left out but not set to null.
  const Case store_cases[] = {
      {R"({"tagline":null})", "invalid type: null, expected a string"},
      {R"({"demo":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : store_cases) EXPECT_EQ(read_value<StoreInfo>(Json::parse(c.text)).error(), c.error) << c.text;

  // With several fields missing, the error names the first in field order: current, not duration.
  // Seconds must be whole and not negative.
  const Case media_cases[] = {
      {R"({"current":13,"duration":61})", "missing field `paused`"},
      {R"({"paused":true})", "missing field `current`"},
      {R"({"current":12.5,"duration":61,"paused":false})", "invalid type: floating point `12.5`, expected u64"},
      {R"({"current":-1,"duration":61,"paused":false})", "invalid value: integer `-1`, expected u64"},
      {R"([13,61])", "invalid length 2, expected struct Media with 3 elements"},
  };
  for (const auto& c : media_cases) EXPECT_EQ(read_value<Media>(Json::parse(c.text)).error(), c.error) << c.text;
}

TEST(RecordsShared, MediaReadsWholeSecondsAndSkipsUnknownKeys) {
  auto m = read_text<Media>(R"({"current":13,"duration":61,"paused":false,"volume":0.5})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(tamlix::test::compact(*m), R"({"current":13,"duration":61,"paused":false})");
}
