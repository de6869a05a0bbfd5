/*
 * Checks the JSON forms of turn links, the pip sites and the report bodies view, in both
 * directions for the first two. Their rules differ: a link drops its empty strings, while the view
 * writes null or an empty list for what it lacks. In the case tables the second text is the
 * expected JSON on success and the expected error on failure.
 */
#include "support/json_text.hpp"
#include "core/records_links.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

using namespace tamlix::core;
using tamlix::test::compact_or_error;
using tamlix::test::RecordCase;

// A turn's and a run's "links" member, read and written by the record rules.
TEST(TurnLinks, ReadAndWrittenBack) {
  // The empty target and the unknown x are dropped. The array form goes by position, so
  // "app-queue" in fifth place becomes tool_id. One bad link refuses the whole list.
  const RecordCase cases[] = {
      {"[]", "[]"},
      {R"([{"kind":"file","label":"notes.md"}])", R"([{"kind":"file","label":"notes.md"}])"},
      {R"([{"kind":"file","label":"n","target":"","verb":"Open","tool_id":"t1","x":0}])",
       R"([{"kind":"file","label":"n","verb":"Open","tool_id":"t1"}])"},
      {R"([["queue","Row 3","","","app-queue"]])", R"([{"kind":"queue","label":"Row 3","tool_id":"app-queue"}])"},
      {R"([{"kind":"web","label":"a"},{"kind":"web"}])", "missing field `label`"},
      {R"([["web"]])", "invalid length 1, expected struct TurnLink with 5 elements"},
      {R"({"kind":"web","label":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto links = json::read_value<std::vector<TurnLink>>(json::Json::parse(c.in));
    if (!links) {
      EXPECT_EQ(links.error(), c.out) << c.in;
      // A failed read holds no links to write, so the case ends here.
      continue;
    }
    EXPECT_EQ(json::write_compact(*links), c.out) << c.in;
  }
}

TEST(PipSites, FromTextAndFromTheParsedArgument) {
  // Both sites default to true, and "[false]" fills just the first, youtube. A null is refused and
  // does not stand for the default.
  const RecordCase cases[] = {
      {"{}", R"({"youtube":true,"twitch":true})"},
      {R"({"twitch":false})", R"({"youtube":true,"twitch":false})"},
      {"[false]", R"({"youtube":false,"twitch":true})"},
      {"[]", R"({"youtube":true,"twitch":true})"},
      {R"({"youtube":null})", "invalid type: null, expected a boolean"},
      {"[true,true,true]", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto parsed = json::read_value<pip::Sites>(json::Json::parse(c.in));
    EXPECT_EQ(compact_or_error(parsed), c.out) << c.in;
    auto from_text = json::read_text<pip::Sites>(c.in);
    // Compares success alone, since the two readers word the same refusal differently.
    EXPECT_EQ(from_text.has_value(), parsed.has_value()) << c.in;
  }
  // The text reader stops where the third element starts, at column 12, and so reports no length.
  EXPECT_EQ(json::read_text<pip::Sites>("[true,true,true]").error(), "trailing characters at line 1 column 12");
}

TEST(ReportBodiesView, NoKeyIsLeftOut) {
  ReportBodiesView none;
  none.path = "/hq/Team/Memory/report-bodies.json";
  EXPECT_EQ(tamlix::test::compact(none),
            R"({"path":"/hq/Team/Memory/report-bodies.json","exists":false,"valid":false,"error":null,)"
            R"("seeded":false,"seededAt":null,"teams":[]})");
  ReportBodiesView some = none;
  some.teams = {{.key = "web", .on = true, .in_registry = false}};
  EXPECT_TRUE(tamlix::test::compact(some).ends_with(R"("teams":[{"key":"web","on":true,"inRegistry":false}]})"));
}
