/*
 * Checks how ledger references, scenes and run records are read from JSON and written back, and
 * the exact error text for values they refuse. A record may come as an object or as an array whose
 * elements follow the field order. read_text parses the text itself and adds a line and column to
 * its errors, while read_value works on parsed JSON and has no position to give.
 */
#include "support/json_text.hpp"
#include "core/records_ledger.hpp"

#include <gtest/gtest.h>

using namespace tamlix::core;
using namespace tamlix::core::json;

TEST(RecordsLedger, LedgerRefReadsAndWritesBack) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The output need not equal the input, because reading fills in defaults. In the array form five
  // elements reach as far as source, and the two after it, snippet and redacted, take their
  // defaults.
  const Case cases[] = {
      // no snippet, no redacted: an empty snippet is written, redacted left out
      {R"({"id":4,"score":0.5,"kind":"note","source":"Log/a.md"})",
       R"({"id":4,"score":0.5,"kind":"note","source":"Log/a.md","snippet":""})"},
      // a null ts is no time; an integer score is a fraction
      {R"({"id":4,"score":3,"kind":"chat","ts":null,"source":"a talk with Sam","redacted":true})",
       R"({"id":4,"score":3.0,"kind":"chat","source":"a talk with Sam","snippet":"","redacted":true})"},
      {R"([4,1.5,"note","2024-05-01","x.md"])",
       R"({"id":4,"score":1.5,"kind":"note","ts":"2024-05-01","source":"x.md","snippet":""})"},
  };
  for (const auto& c : cases) {
    auto r = read_text<LedgerRef>(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error();
    EXPECT_EQ(tamlix::test::compact(*r), c.out);
  }
}

TEST(RecordsLedger, RefusedValues) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A negative integer is an invalid value, while a fraction or a string is an invalid type. A
  // snippet may be left out but may not be null, unlike ts, which accepts null.
  const Case refs[] = {
      {R"({"id":-1,"score":1,"kind":"k","source":"s"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"score":1,"kind":"k","source":"s"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":"1","score":1,"kind":"k","source":"s"})", "invalid type: string \"1\", expected u64"},
      {R"({"id":1,"score":null,"kind":"k","source":"s"})", "invalid type: null, expected f64"},
      {R"({"id":1,"score":1,"kind":"k","ts":5,"source":"s"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"score":1,"kind":"k","source":"s","snippet":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"score":1,"source":"s"})", "missing field `kind`"},
  };
  for (const auto& c : refs) EXPECT_EQ(read_value<LedgerRef>(Json::parse(c.text)).error(), c.error) << c.text;
  // ts is optional but has no default: an array form needs it, then source.
  EXPECT_EQ(read_text<LedgerRef>(R"([1,1,"k",null])").error(),
            "invalid length 4, expected struct LedgerRef with 7 elements at line 1 column 14");

  // The array case has ten elements and lacks the last field, the cost. An object may leave that
  // key out, as the run record in the next test does, but an array may not.
  const Case runs[] = {
      {R"({"at":1,"ok":true,"why":"","lookupsAllowed":false,"lookedUp":[],"learned":[],"kept":[],)"
       R"("openers":-1,"thoughts":0,"secs":0})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"at":1,"ok":true,"why":"","lookupsAllowed":false,"lookedUp":[],"learned":[],"kept":[],)"
       R"("openers":1.5,"thoughts":0,"secs":0})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"([1,true,"",false,[],[],[],0,0,0])", "invalid length 10, expected struct RunRecord with 11 elements"},
  };
  for (const auto& c : runs) EXPECT_EQ(read_value<curiosity::RunRecord>(Json::parse(c.text)).error(), c.error) << c.text;
}

TEST(RecordsLedger, SceneAndRunRecordWriteEveryKey) {
  auto scene = read_text<curiosity::Scene>(R"({"text":"hi","kind":"regular","at":7})");
  ASSERT_TRUE(scene) << scene.error();
  // The input had three keys; the absent ones come back as null or an empty list instead of being
  // dropped.
  EXPECT_EQ(tamlix::test::compact(*scene), R"({"text":"hi","kind":"regular","at":7,"kept_turn":null,"ids":[],"bit":null})");
  // Three elements are enough, because the fields after at have defaults. With two, at itself is
  // missing and the read fails at the closing bracket, column 17.
  auto short_array = read_text<curiosity::Scene>(R"(["hi","callback",7])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_FALSE(short_array->bit);
  EXPECT_EQ(read_text<curiosity::Scene>(R"(["hi","callback"])").error(),
            "invalid length 2, expected struct Scene with 6 elements at line 1 column 17");

  auto run = read_text<curiosity::RunRecord>(
      R"({"at":1,"ok":false,"why":"offline","lookupsAllowed":true,"lookedUp":["x"],"learned":[],"kept":[],)"
      R"("openers":2,"thoughts":3,"secs":40})");
  ASSERT_TRUE(run) << run.error();
  // A run without a cost reads as an empty optional, not as zero, and is written as a null
  // costUsd.
  EXPECT_FALSE(run->cost_usd);
  EXPECT_EQ(tamlix::test::compact(*run),
            R"({"at":1,"ok":false,"why":"offline","lookupsAllowed":true,"lookedUp":["x"],"learned":[],"kept":[],)"
            R"("openers":2,"thoughts":3,"secs":40,"costUsd":null})");
}
