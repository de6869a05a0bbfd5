/*
 * Tests how app and column records are read from JSON and how the installed list is matched with
 * folders on disk. Two tables go through round_trip, so one expected string holds either the
 * rewritten JSON or the read error. The installed-app test writes a list and a build folder under
 * a TempDir, then asks the readers what they find.
 */
#include "core/records_apps.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "record_cases.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;
using tamlix::test::RecordCase;
using tamlix::test::round_trip;

TEST(RecordsApps, LocalAppEntries) {
  const RecordCase cases[] = {
      // absent keys take their defaults; unknown keys are passed over; "error" and a false "kept" are left out
      {R"({"id":"notes","path":"/home/o/apps/notes","extra":1})",
       R"({"path":"/home/o/apps/notes","id":"notes","how":"","sig":"","synced_at":0})"},
      {R"({"id":"n","path":"/p","how":"copy","sig":"ab12","kept":true,"error":"gone","synced_at":-5})",
       R"({"path":"/p","id":"n","how":"copy","sig":"ab12","error":"gone","synced_at":-5,"kept":true})"},
      {R"({"id":"n","path":"/p","error":null})", R"({"path":"/p","id":"n","how":"","sig":"","synced_at":0})"},
      {R"({"path":"/p"})", "missing field `id` at line 1 column 13"},
      {R"({"id":"n","path":"/p","kept":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 34"},
      {R"({"id":"n","path":"/p","synced_at":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 37"},
  };
  // Output has a fixed key order: path comes first even where the input gave id first. For a value
  // of the wrong type the column is where that value ends, as with 34 for the closing quote of
  // "yes".
  for (const auto& c : cases) EXPECT_EQ(round_trip<Entry>(c.in), c.out) << c.in;
  // A key given twice spoils the whole list.
  EXPECT_FALSE(json::read_text<std::vector<Entry>>(R"([{"id":"a","path":"/a"},{"id":"b","id":"c","path":"/b"}])"));
}

TEST(RecordsApps, InstalledAppsWithTheirBuildFolders) {
  tamlix::test::TempDir data;
  tamlix::test::write_file(data / "apps/installed.json",
                           R"({"format":1,"apps":[{"id":"a","name":"A","build":3,"source":"file","kind":"tool"},
                                                  {"id":"b","name":"B","build":1,"source":"catalog"}]})");
  // Build 3 of "a" gets a folder; "b" is listed but has none, and neither the list nor the lookup
  // returns it.
  std::filesystem::create_directories(app_build_dir(data.path(), "a", 3));
  const auto apps = read_installed_apps(data.path());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].name, "A");
  EXPECT_EQ(find_installed_app(data.path(), "a")->build, 3u);
  EXPECT_EQ(find_installed_app(data.path(), "b"), std::nullopt);
  // This list lacks format, source and kind while the folder for build 3 still stands, so a folder
  // alone does not make an app installed.
  tamlix::test::write_file(data / "apps/installed.json", R"({"apps":[{"id":"a","name":"A","build":3}]})");
  EXPECT_TRUE(read_installed_apps(data.path()).empty());
  EXPECT_TRUE(is_valid_app_id("a-1"));
  EXPECT_FALSE(is_valid_app_id("A"));
}

// A column is written as an object even when read from the positional form, whose order is name,
// type, pk, ref, unique, nullable, note. In the second row the sixth value, true, therefore lands
// in nullable.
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
