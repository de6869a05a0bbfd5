/*
 * Checks how hub records are read from JSON and written back: plan sections, claims and the
 * sections file. The tables pair an input with either the compact JSON expected back or the exact
 * error text, so one comparison covers both outcomes. The plan's reader insists on its required
 * fields, while the sections file's reader fills gaps with empty values and answers a wrong shape
 * with one fixed message.
 */
#include "support/json_text.hpp"
#include "collab/hub_records.hpp"

#include <gtest/gtest.h>

#include "core/record_cases.hpp"

using namespace tamlix::core;
using namespace tamlix;
namespace hub = tamlix::collab::hub;
using tamlix::test::compact_or_error;
using tamlix::test::RecordCase;
using tamlix::test::round_trip;

TEST(CollabSections, ThreeKeysRequiredAndEmptyOnesLeftOut) {
  // A section may come as an object or as an array in field order, and is written back as an
  // object. The array may stop after paths, since area and lead can be missing. Error columns
  // point at the last character read: in the fourth row the brace that closes the section is
  // character 25.
  const RecordCase cases[] = {
      {R"([{"id":"s1","name":"Web","paths":["web"],"area":"","lead":""}])",
       R"([{"id":"s1","name":"Web","paths":["web"]}])"},
      {R"([["s1","Web",["web"],"front","a@b.c"]])",
       R"([{"id":"s1","name":"Web","paths":["web"],"area":"front","lead":"a@b.c"}])"},
      {R"([["s1","Web",["web"]]])", R"([{"id":"s1","name":"Web","paths":["web"]}])"},
      {R"([{"id":"s1","name":"Web"}])", "missing field `paths` at line 1 column 25"},
      {R"([["s1","Web"]])", "invalid length 2, expected struct Section with 5 elements at line 1 column 13"},
      {R"([{"id":"s1","name":"Web","paths":[],"lead":null}])", "invalid type: null, expected a string at line 1 column 47"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_trip<std::vector<collab::Section>>(c.in), c.out) << c.in;
  }
}

TEST(CollabSections, OneBadSectionRefusesTheWholeShareArgument) {
  auto argument = json::Json::parse(R"([{"id":"a","name":"A","paths":[]},{"id":"b","paths":[]}])");
  // The text is already parsed here, so the error carries no line and column, unlike those in the
  // table above.
  auto sections = json::read_value<std::vector<collab::Section>>(argument);
  ASSERT_FALSE(sections);
  EXPECT_EQ(sections.error(), "missing field `name`");
}

TEST(CollabSections, PrettyInThePlan) {
  collab::Section s{.id = "s1", .name = "Web", .paths = {}, .area = "", .lead = "a@b.c"};
  // The empty area is dropped but the empty paths list is written, because paths is required on
  // reading.
  EXPECT_EQ(tamlix::test::pretty(s), "{\n  \"id\": \"s1\",\n  \"name\": \"Web\",\n  \"paths\": [],\n  \"lead\": \"a@b.c\"\n}");
}

TEST(HubClaims, Read) {
  // A claim object may leave out name but not branch, while the array form needs all four values.
  // A section listed twice keeps the last claim. since must be written as an integer: 1.0 and 1e3
  // are refused though whole, and 9223372036854775808 is one more than an i64 holds.
  const RecordCase cases[] = {
      {"{}", R"({"sections":{}})"},
      {R"({"sections":{}})", R"({"sections":{}})"},
      {R"({"sections":{"s1":{"email":"a@b.c","branch":"hub/a","since":1700000000}}})",
       R"({"sections":{"s1":{"email":"a@b.c","name":"","branch":"hub/a","since":1700000000}}})"},
      {R"({"sections":{"s1":["a@b.c","Ann","hub/a",-3]}})",
       R"({"sections":{"s1":{"email":"a@b.c","name":"Ann","branch":"hub/a","since":-3}}})"},
      {R"({"sections":{"s1":["a","","b",1],"s1":["c","","d",2]}})",
       R"({"sections":{"s1":{"email":"c","name":"","branch":"d","since":2}}})"},
      {R"({"sections":{"s1":{"email":"a","since":1}}})", "missing field `branch` at line 1 column 41"},
      {R"({"sections":{"s1":["a","","b"]}})", "invalid length 3, expected struct Claim with 4 elements at line 1 column 30"},
      {R"({"sections":{"s1":{"email":"a","branch":"b","since":1.0}}})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 55"},
      {R"({"sections":{"s1":{"email":"a","branch":"b","since":1e3}}})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 55"},
      {R"({"sections":{"s1":{"email":"a","branch":"b","since":"17"}}})",
       "invalid type: string \"17\", expected i64 at line 1 column 56"},
      {R"({"sections":{"s1":{"email":"a","branch":"b","since":9223372036854775808}}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 71"},
      {R"({"sections":[]})", "invalid type: sequence, expected a map at line 1 column 12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_or_error(hub::read_claims(c.in)), c.out) << c.in;
  }
}

TEST(HubSectionsFile, EitherShapeOrNeither) {
  const std::string mismatch(hub::FILE_MISMATCH);
  // Unknown keys are ignored, so Paths with a capital leaves paths empty. Valid JSON of the wrong
  // shape gives the mismatch text, but broken JSON keeps the parser's own message and position.
  const RecordCase cases[] = {
      {"[]", "[]"},
      {R"({"sections":[]})", "[]"},
      {R"({"sections":[{}],"version":2})", R"([{"id":"","name":"","paths":[],"area":"","lead":""}])"},
      {R"([["s1","Web"]])", R"([{"id":"s1","name":"Web","paths":[],"area":"","lead":""}])"},
      {R"([{"id":"s1","Paths":["web"]}])", R"([{"id":"s1","name":"","paths":[],"area":"","lead":""}])"},
      {"{}", mismatch.c_str()},
      {R"({"sections":{}})", mismatch.c_str()},
      {R"([["a","b",[],"c","d","e"]])", mismatch.c_str()},
      {R"([{"id":1}])", mismatch.c_str()},
      {R"({"sections":[})", "expected value at line 1 column 14"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_or_error(hub::read_sections_file(c.in)), c.out) << c.in;
  }
}

TEST(HubSectionsFile, ASectionOfSixValuesIsTooLong) {
  // What the shapes meet inside the file; the file itself reports only the mismatch.
  auto s = json::read_value<hub::Section>(json::Json::parse(R"(["a","b",[],"c","d","e"])"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "invalid length 6, expected fewer elements in array");
}
