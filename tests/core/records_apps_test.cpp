#include "core/records_apps.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "record_cases.hpp"

using namespace tamlix::core;
using tamlix::test::RecordCase;
using tamlix::test::round_trip;

TEST(RecordsApps, LocalAppEntries) {
  const RecordCase cases[] = {
      // absent keys take their defaults; unknown keys are passed over
      {R"({"id":"notes","path":"/home/o/apps/notes","extra":1})",
       R"({"id":"notes","path":"/home/o/apps/notes","how":"","sig":"","kept":false,"error":null,"synced_at":0})"},
      {R"({"id":"n","path":"/p","how":"copy","sig":"ab12","kept":true,"error":"gone","synced_at":-5})",
       R"({"id":"n","path":"/p","how":"copy","sig":"ab12","kept":true,"error":"gone","synced_at":-5})"},
      {R"({"id":"n","path":"/p","error":null})",
       R"({"id":"n","path":"/p","how":"","sig":"","kept":false,"error":null,"synced_at":0})"},
      {R"({"path":"/p"})", "missing field `id` at line 1 column 13"},
      {R"({"id":"n","path":"/p","kept":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
      {R"({"id":"n","path":"/p","synced_at":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 37"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<Entry>(c.in), c.out) << c.in;
  // A key given twice spoils the whole list.
  EXPECT_FALSE(json::read_text<std::vector<Entry>>(R"([{"id":"a","path":"/a"},{"id":"b","id":"c","path":"/b"}])"));
}

TEST(RecordsApps, SchemaMapColumns) {
  const RecordCase cases[] = {
      {R"({"name":"id"})",
       R"({"name":"id","type":"","pk":false,"ref":null,"unique":false,"nullable":false,"note":null})"},
      {R"(["owner_id","integer",false,"users.id",false,true,"who owns it"])",
       R"({"name":"owner_id","type":"integer","pk":false,"ref":"users.id","unique":false,"nullable":true,"note":"who owns it"})"},
      // a positional form may end early
      {R"(["id","integer",true])",
       R"({"name":"id","type":"integer","pk":true,"ref":null,"unique":false,"nullable":false,"note":null})"},
      {R"({"type":"text"})", "missing field `name` at line 1 column 15"},
      {R"({"name":"id","pk":1})", "invalid type: integer `1`, expected a boolean at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip<DbColumn>(c.in), c.out) << c.in;
  EXPECT_FALSE(json::read_text<std::vector<DbColumn>>(R"([{"name":"a","name":"b"}])"));
}
