/*
 * Drives the report-bodies record of an HQ folder through real files: one call writes a team's
 * on/off switch into a JSON record, another reads the state back, and a parser turns the file text
 * into a record. The state joins two sources, the teams of the Markdown registry and the teams
 * named in the record. Each test that touches files builds its own temporary HQ, so no test
 * depends on another.
 */
#include <gtest/gtest.h>

#include "lists/report_bodies.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_file;

// The second column holds the keys, in backticks, in bold or plain. "gamma" comes twice, ".hidden"
// breaks the key rule, and the last row stands after the table has ended, so just gamma and alpha
// may come out.
const std::string kRegistry =
    "# Teams\n\n| Name | Key | Path |\n|---|---|---|\n| Gamma | `gamma` | /x |\n| Alpha | **alpha** | /y |\n"
    "| Again | gamma | /z |\n| Bad | .hidden | /w |\n\nnot a table\n| Lone | row |\n";

TEST(ReportBodies, TeamKeys) {
  struct Case {
    std::string key;
    bool ok;
  };
  // The two long keys pin the limit: 64 characters pass and 65 do not. A dot is fine inside a key
  // but not at its start, and letters outside ASCII are refused.
  for (const Case& c : std::vector<Case>{{"alpha", true}, {"a.b_c-1", true}, {".dot", false}, {"", false},
                                         {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"a b", false},
                                         {"é", false}})
    EXPECT_EQ(is_team_key(c.key), c.ok) << c.key;
}

TEST(ReportBodies, RegistryTeamsInOrderOnce) {
  TempDir tmp;
  write_file(tmp / "hq/Teams/REGISTRY.md", kRegistry);
  // The result follows the rows, not the alphabet, and the second gamma adds nothing.
  EXPECT_EQ(registry_teams(tmp / "hq"), (std::vector<std::string>{"gamma", "alpha"}));
  // A missing registry gives an empty list, not an error.
  EXPECT_TRUE(registry_teams(tmp / "none").empty());
}

TEST(ReportBodies, RegistryTeamsFollowTheRegistryTableRules) {
  TempDir tmp;
  // Every group's table counts; a separator line with a tab in it opens no table.
  write_file(tmp / "hq/Teams/REGISTRY.md",
             "## Active\n\n| Key | Name |\n|---|---|\n| *beta* | B |\n| `**delta**` | D |\n| a b | X |\n"
             "\n## Other\n\n| Key | Name |\n|\t---\t|---|\n| tabbed | T |\n"
             "\n## Last\n\n| Name | Key |\n| :-- | --: |\n| E | epsilon |\n");
  // The key column is found by its heading, as it is first in two tables and second in the last.
  // Nested marks are peeled off "delta", "a b" falls to the key rule, and colons for alignment are
  // allowed in a separator line.
  EXPECT_EQ(registry_teams(tmp / "hq"), (std::vector<std::string>{"beta", "delta", "epsilon"}));
}

TEST(ReportBodies, SetWritesTheRecordAndAnswersTheState) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  write_file(hq / "Teams/REGISTRY.md", kRegistry);
  auto before = report_bodies_state(hq);
  EXPECT_FALSE(before.exists);
  // No record yet is a valid state: the registry's teams are listed, all off.
  EXPECT_TRUE(before.valid);
  ASSERT_EQ(before.teams.size(), 2u);
  EXPECT_FALSE(before.teams[0].on);

  auto view = set_report_bodies(hq, "zeta", true);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->exists);
  EXPECT_TRUE(view->valid);
  // Registry teams come first in their own order, then teams known just from the record, so zeta
  // lands at index 2.
  ASSERT_EQ(view->teams.size(), 3u);
  EXPECT_EQ(view->teams[0].key, "gamma");
  EXPECT_TRUE(view->teams[0].in_registry);
  EXPECT_EQ(view->teams[2].key, "zeta");
  EXPECT_TRUE(view->teams[2].on);
  EXPECT_FALSE(view->teams[2].in_registry);
  fs::path file = hq / "Team/Memory/report-bodies.json";
  EXPECT_EQ(view->path, file.string());
  // The text is compared byte for byte. Gamma and alpha are not written, because nobody has set
  // them; the seed block is written with its defaults.
  EXPECT_EQ(read_all(file),
            "{\n  \"version\": 1,\n  \"seed\": {\n    \"done\": false,\n    \"turned_on\": []\n  },\n  \"teams\": {\n"
            "    \"zeta\": true\n  }\n}\n");

  ASSERT_TRUE(set_report_bodies(hq, "alpha", true));
  view = set_report_bodies(hq, "zeta", false);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->teams[1].on);   // alpha
  EXPECT_FALSE(view->teams[2].on);  // zeta
  // The lock directory beside the record must be gone once the calls have returned.
  EXPECT_FALSE(fs::exists(hq / "Team/Memory/report-bodies.json.lock.d"));
}

TEST(ReportBodies, RefusalsLeaveTheFileAsItWas) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  fs::create_directories(hq);
  fs::path file = hq / "Team/Memory/report-bodies.json";
  EXPECT_EQ(set_report_bodies(hq, ".dot", true).error(), "\".dot\" is not a team key");
  EXPECT_EQ(set_report_bodies(hq, std::string(65, 'a'), true).error(), "\"" + std::string(65, 'a') + "\" is not a team key");
  // A bad key is refused before anything is written, so no record file appears.
  EXPECT_FALSE(fs::exists(file));

  const std::string newer = "{\"version\": 2, \"teams\": {\"a\": true}}";
  write_file(file, newer);
  EXPECT_EQ(set_report_bodies(hq, "alpha", true).error(),
            file.string() + " is version 2, newer than this app's 1; left as is");
  // The record keeps its exact bytes, so fields of a newer version survive a refused write.
  EXPECT_EQ(read_all(file), newer);

  write_file(file, "{\"teams\": [}");
  auto broken = set_report_bodies(hq, "alpha", true);
  ASSERT_FALSE(broken);
  // The setter puts the file path before the parse error, while the state reader below reports the
  // bare error and still says that the file exists.
  EXPECT_TRUE(broken.error().starts_with(file.string() + " left as is: not valid report-bodies JSON: ")) << broken.error();
  auto state = report_bodies_state(hq);
  EXPECT_TRUE(state.exists);
  EXPECT_FALSE(state.valid);
  ASSERT_TRUE(state.error);
  EXPECT_TRUE(state.error->starts_with("not valid report-bodies JSON: "));

  // A file of nothing but blanks counts as an empty record, not as broken JSON, so the write goes
  // ahead and starts at version 1.
  write_file(file, "  \n");
  auto fresh = set_report_bodies(hq, "alpha", true);
  ASSERT_TRUE(fresh) << fresh.error();
  auto record = parse_report_bodies(read_all(file));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, 1u);
  EXPECT_EQ(record->teams, (std::map<std::string, bool>{{"alpha", true}}));

  EXPECT_EQ(set_report_bodies(tmp / "nowhere", "alpha", true).error(),
            "HQ root " + (tmp / "nowhere").string() + " does not exist");
}

TEST(ReportBodies, SeedFieldsAreKept) {
  TempDir tmp;
  fs::path hq = tmp / "hq";
  // This record has no version and carries a key the tests use nowhere else; neither stops the
  // write.
  write_file(hq / "Team/Memory/report-bodies.json",
             "{\"seed\": {\"done\": true, \"at\": \"2026-01-31T09:00:00Z\", \"turned_on\": [\"b\"]}, \"teams\": {\"b\": true}, \"other\": 1}");
  auto view = set_report_bodies(hq, "a", false);
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->seeded);
  EXPECT_EQ(view->seeded_at, "2026-01-31T09:00:00Z");
  auto record = parse_report_bodies(read_all(hq / "Team/Memory/report-bodies.json"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->seed.turned_on, std::vector<std::string>{"b"});
  // Turning a team off stores false for it instead of leaving it out, and the entry for b is
  // untouched.
  EXPECT_EQ(record->teams, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
}

}  // namespace
}  // namespace tamlix::lists
