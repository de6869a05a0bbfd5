/*
 * Checks that the org chart is read from the JSON embedded in an HTML page, first from a string,
 * then from a file, then through the "read_org" command. Small builders nest a node in a data
 * object and that in a page, so a test can spoil one layer and leave the others valid. The
 * outcomes to keep apart are a readable chart, a missing file, which is a success without a value,
 * and an error with its message. A last test covers the share sheet, which has no picker here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/command_table.hpp"
#include "org/commands.hpp"
#include "org/org_chart.hpp"
#include "org/share_sheet.hpp"
#include "support/saved_hq.hpp"
#include "support/stuck_reads.hpp"
#include "support/test_support.hpp"

namespace tamlix::org {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// The extra text lands just before the closing brace, so it must begin with a comma. Nothing stops
// it from repeating a key, which one refusal case relies on.
std::string node(const std::string& extra = "") {
  return R"({"id": "dovrin", "name": "Dovrin", "kind": "dovrin", "role": "r", "dept": "hq", "home": "/hq")" + extra +
         "}";
}

std::string data(const std::string& nodes, const std::string& counts = R"({"dovrin": 1, "total": 1})") {
  return R"({"generated": "2026-11-02 14:05 CET", "generated_iso": "2026-11-02T14:05:00+01:00", "hq": "/hq", )"
         R"("counts": )" +
         counts + R"(, "departments": [{"key": "projects", "label": "Project agents"}], "nodes": [)" + nodes + "]}";
}

// Passing another id gives a page that is well formed but has no chart data under the expected
// one.
std::string page(const std::string& json, const std::string& id = "org-data") {
  return "<!doctype html><html><body><div id=chart></div>\n<script id=\"" + id + "\" type=\"application/json\">" +
         json + "</script>\n<script>render()</script></body></html>";
}

TEST(OrgChart, ReadsTheEmbeddedData) {
  const std::string full = node(
      R"(, "reports_to": "x", "floor": "Teams/Dev", "tools": ["Bash"], "sections": {"identity": "<p>a<\/p>"},)"
      R"( "extras": [{"label": "L", "html": "h"}], "description": "", "unknown": 5)");
  // The first node carries optional fields and the second has just the six basic ones, so defaults
  // are checked beside given values.
  auto got = parse_org_page(page(data(full + ", " + node())));
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->nodes.size(), 2u);
  const OrgNode& a = got->nodes[0];
  EXPECT_EQ(a.reports_to, "x");
  EXPECT_EQ(a.floor, "Teams/Dev");
  EXPECT_EQ(a.sections.at("identity"), "<p>a</p>") << "the writer's <\\/ reads back as </";
  EXPECT_EQ(a.description, "") << "an empty description stays empty, not null";
  EXPECT_EQ(a.extras.size(), 1u);
  const OrgNode& b = got->nodes[1];
  EXPECT_FALSE(b.floor);
  EXPECT_FALSE(b.memory);
  EXPECT_FALSE(b.status);
  EXPECT_TRUE(b.tools.empty());
  EXPECT_TRUE(b.sections.empty());
  EXPECT_TRUE(got->warnings.empty());

  // Every field is written back, optional ones as null; unknown keys are gone.
  const core::json::Json written = core::json::to_value(*got);
  // The second node came in with 6 keys and goes out with 18, so a reader of the written JSON can
  // rely on each key being there.
  EXPECT_EQ(written.at("nodes").at(1).size(), 18u);
  EXPECT_TRUE(written.at("nodes").at(1).at("floor").is_null());
  EXPECT_FALSE(written.at("nodes").at(0).contains("unknown"));
}

TEST(OrgChart, RefusesWhatItCannotRead) {
  const std::string tag = "<script id=\"org-data\"> tag not found";
  struct Case {
    std::string page;
    std::string error_start;
  };
  // The first four cases fail while looking for the block: no tag, another id, a tag cut off
  // before its ">", and a block without an end tag. The rest find it but fail on the JSON:
  // trailing text, a node without a role, counts that are not unsigned 32-bit integers (4294967296
  // is 2^32, one too many), and a key given twice.
  const std::vector<Case> cases = {
      {"", tag},
      {page(data(node()), "other"), tag},
      {"<script id=\"org-data\" type=\"application/json\"", tag},
      {"<script id=\"org-data\">{}", tag},
      {page(data(node()) + " trailing"), "org-data JSON did not parse: "},
      {page(data(R"({"id": "x", "name": "n", "kind": "agent", "dept": "hq", "home": "/"})")),
       "org-data JSON did not parse: "},
      {page(data(node(), R"({"total": 4294967296})")), "org-data JSON did not parse: "},
      {page(data(node(), R"({"total": -1})")), "org-data JSON did not parse: "},
      {page(data(node(), R"({"total": 1.5})")), "org-data JSON did not parse: "},
      {page(data(node(R"(, "dept": "hq")"))), "org-data JSON did not parse: "},
  };
  for (const Case& c : cases) {
    auto got = parse_org_page(c.page);
    ASSERT_FALSE(got) << c.page;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.page << "\n" << got.error();
  }
  // The largest count is accepted, and the first of two data blocks is read.
  auto two = parse_org_page(page(data(node(), R"({"total": 4294967295})")) + page("not json"));
  ASSERT_TRUE(two) << two.error();
  // 4294967295 is 2^32 - 1, the top of the range. The second block is not JSON, so reading it
  // would have failed.
  EXPECT_EQ(two->counts.at("total"), 4294967295u);
}

TEST(OrgChart, FileStates) {
  TempDir tmp;
  const auto below = [&](const char* name) { return core::FileBelow{tmp.path(), name}; };
  auto missing = read_org(below("ORG.html"));
  ASSERT_TRUE(missing) << missing.error();
  // Two layers are checked: the outer result holds no error, and the optional inside it is empty.
  EXPECT_FALSE(missing->has_value()) << "a fresh HQ without a chart is no error";

  fs::create_directory(tmp / "dir");
  auto folder = read_org(below("dir"));
  ASSERT_FALSE(folder);
  // The message says ORG.html whatever file name was asked for; here it was "dir".
  EXPECT_TRUE(folder.error().starts_with("could not read ORG.html: ")) << folder.error();

  // These two bytes are not valid UTF-8, so the file is refused before any tag could be found.
  write_file(tmp / "bad.html", "\xff\xfe");
  EXPECT_FALSE(read_org(below("bad.html")));

  write_file(tmp / "ORG.html", page(data(node())));
  auto good = read_org(below("ORG.html"));
  ASSERT_TRUE(good && good->has_value());
  EXPECT_EQ((*good)->nodes.at(0).name, "Dovrin");
}

// The page names the chart by its path: only a file in HQ or the data folder
// is read, never through a link, and a pipe in its place answers at once.
TEST(OrgChart, TheCommandReadsOnlyAChartInHq) {
  test::SavedHq saved;
  const fs::path& hq = saved.hq;
  core::CommandTable table;
  register_org_commands(table);
  const auto read = [&](const fs::path& path) {
    return test::call_command(table, "read_org", core::json::Json{{"path", path.string()}});
  };
  test::expect_only_hq_files_read(saved, read, "ORG.html", page(data(node())), hq / "ORG.html", "/etc/passwd");
  // No chart is there at this point, and the command answers with the JSON text null instead of an
  // error. The free path also lets the pipe be made next.
  EXPECT_EQ(read(hq / "ORG.html").value(), "null");
  test::make_fifo(hq / "ORG.html");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the file
  // type has to be noticed without such an open.
  auto pipe = test::answer_of([&] { return read(hq / "ORG.html"); }, {hq / "ORG.html"});
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), "could not read ORG.html: it is a named pipe, not a regular file");
  // The pipe must go first, or writing the page would open the pipe instead of making a regular
  // file.
  fs::remove(hq / "ORG.html");
  write_file(hq / "ORG.html", page(data(node())));
  auto good = read(hq / "ORG.html");
  ASSERT_TRUE(good) << good.error();
  EXPECT_NE(good->find("\"Dovrin\""), std::string::npos) << *good;
}

TEST(ShareSheet, NoPickerHereAndLinksChecked) {
  EXPECT_FALSE(share_sheet_available());
  auto word = share_sheet("hello");
  ASSERT_FALSE(word);
  // The text is checked before the picker is, so a plain word gets this error and not the Copy
  // Link advice.
  EXPECT_EQ(word.error(), "not a link");
  auto link = share_sheet("https://store.example/app/notes");
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().find("Copy Link"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::org
