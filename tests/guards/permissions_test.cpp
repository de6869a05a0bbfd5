#include "guards/permissions.hpp"

#include <gtest/gtest.h>

#include "core/record_cases.hpp"

using namespace tamlix::guards;

using tamlix::test::RecordCase;
using tamlix::test::round_trip;

TEST(Scopes, ReadAndWrittenBack) {
  const RecordCase cases[] = {
      // Both switches default to on, and every key is written back.
      {R"({"a.com":{}})", R"({"a.com":{"read":true,"send":true,"seen":0}})"},
      {R"({"a.com":[]})", R"({"a.com":{"read":true,"send":true,"seen":0}})"},
      {R"({"a.com":{"send":false}})", R"({"a.com":{"read":true,"send":false,"seen":0}})"},
      {R"({"a.com":[false,true,-5]})", R"({"a.com":{"read":false,"send":true,"seen":-5}})"},
      {R"({"a.com":{"seen":1},"a.com":{"seen":2}})", R"({"a.com":{"read":true,"send":true,"seen":2}})"},
      // Byte order: upper case before lower case.
      {R"({"b.com":{},"B.com":{},"a.com":{}})",
       R"({"B.com":{"read":true,"send":true,"seen":0},"a.com":{"read":true,"send":true,"seen":0},)"
       R"("b.com":{"read":true,"send":true,"seen":0}})"},
      {R"({"a.com":{"read":null}})", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"({"a.com":{"seen":null}})", "invalid type: null, expected i64 at line 1 column 21"},
      {R"({"a.com":{"seen":1.5}})", "invalid type: floating point `1.5`, expected i64 at line 1 column 20"},
      {R"({"a.com":{"read":true,"read":false}})", "duplicate field `read` at line 1 column 28"},
      {R"([{"read":true}])", "invalid type: sequence, expected a map at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<ScopeMap>(c.in), c.out) << c.in;
}
