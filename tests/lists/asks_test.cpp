/*
 * Checks the decision list kept in ASKS.md, from parsing its rows up to the read_asks command.
 * Rows are parsed into asks, and a file with rows or a filled Handled line is curated, which means
 * it alone is the answer. Otherwise the decisions harvested from reports are used. In an HQ that
 * app_made_hq accepts, reading also writes: incomplete open rows are completed and harvested
 * decisions are filed. The tests pass in the clock, the harvest and that check through
 * AsksSources, so minted ids and file contents can be compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "lists/commands.hpp"
#include "lists/asks.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;

// A Decision as a report would raise it.
Ask report_ask(std::string id, std::string text, std::optional<std::string> report = {}, std::optional<std::string> team = {},
               std::optional<std::string> project = {}) {
  // Priority is left unset, so a test that needs one sets it afterwards.
  Ask a;
  a.id = std::move(id);
  a.team = std::move(team);
  a.text = std::move(text);
  a.report = std::move(report);
  a.state = "open";
  a.project = std::move(project);
  return a;
}

// Sources for an HQ the application set up, with a fixed clock and a fixed
// set of report Decisions.
AsksSources app_made(std::vector<Ask> harvest = {}, std::int64_t now = 1769850000 /* 2026-01-31T09:00:00Z */) {
  // A true app_made_hq is what lets read_asks_rows change files, so tests that expect no writing
  // either override it or use the default sources. The harvest ignores its limit, and the fixed
  // clock makes the first minted id q-20260131T090000Z.
  return AsksSources{
      .app_made_hq = [](const fs::path&) { return true; },
      .harvest = [harvest](const fs::path&, std::size_t) -> Result<std::vector<Ask>> { return harvest; },
      .now = [now] { return now; },
  };
}

// parse_ask_rows gives settled rows as well as open ones. The HQ path is needed only to turn
// relative report paths into absolute ones.
TEST(AskRows, IdsStatesAndKeysOfEachKindOfRow) {
  const fs::path hq = "/hq";
  const std::string text =
      "# Asks\n"
      "\n"
      "Handled: 1 of 4\n"
      "- [ ] Ship now?  <!-- id:q-20260131T090000Z team:web report:- state:open project:site priority:2 -->\n"
      "- [x] Which trailer first?  <!-- id:q-20260131T090001Z team:film state:answered answered:20260131T100000Z -->\n"
      "- [x] Old one  <!-- id:q-1 state:handled -->\n"
      "- [ ] Held back  <!-- id:q-2 state:held -->\n"
      "- [ ] First from report  <!-- report:Log/Reports/r1.md state:open -->\n"
      "- [ ] Named from report  <!-- id:q-3 report:Log/Reports/r1.md state:open -->\n"
      "- [ ] Second from report  <!-- report:/abs/Log/Reports/r1.md -->\n"
      "- [ ] Third from report  <!-- report:Log/Reports/r1.md -->\n"
      "- [ ]    <!-- id:q-empty -->\n"
      "- [ ] No id, no report\n"
      "- [x] Ticked without state  <!-- id:q-4 -->\n"
      "- [ ] Odd state  <!-- id:q-5 state:Open -->\n"
      "not a row\n"
      "```\n"
      "- [ ] fenced  <!-- id:q-fenced state:open -->\n"
      "```\n"
      "- [ ] Spaced%20team  <!-- id:q-6 team:two%20words state:open -->\n";
  struct Want {
    std::string id, state, text;
    std::optional<std::string> team, report;
  };
  // A row without an id gets one from its report's name and its place among the rows of that
  // report. "Named from report" has its own id but still uses up number 2, so the next one is
  // d-r1-3. Without a report the place among all rows counts: the row with no words is skipped,
  // which makes "No id, no report" the ninth. A missing state follows the tick box, and %20 is
  // decoded in the team but not in the text.
  const std::vector<Want> want = {
      {"q-20260131T090000Z", "open", "Ship now?", "web", {}},
      {"q-20260131T090001Z", "answered", "Which trailer first?", "film", {}},
      {"q-1", "handled", "Old one", {}, {}},
      {"q-2", "held", "Held back", {}, {}},
      {"d-r1-1", "open", "First from report", {}, "/hq/Log/Reports/r1.md"},
      {"q-3", "open", "Named from report", {}, "/hq/Log/Reports/r1.md"},
      {"d-r1-1", "open", "Second from report", {}, "/abs/Log/Reports/r1.md"},  // another path, its own count
      {"d-r1-3", "open", "Third from report", {}, "/hq/Log/Reports/r1.md"},
      {"a-asks-9", "open", "No id, no report", {}, {}},
      {"q-4", "answered", "Ticked without state", {}, {}},
      {"q-5", "Open", "Odd state", {}, {}},
      {"q-6", "open", "Spaced%20team", "two words", {}},
  };
  auto rows = parse_ask_rows(text, hq);
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(rows[i].ask.id, want[i].id);
    EXPECT_EQ(rows[i].ask.state, want[i].state);
    EXPECT_EQ(rows[i].ask.text, want[i].text);
    EXPECT_EQ(rows[i].ask.team, want[i].team);
    EXPECT_EQ(rows[i].ask.report, want[i].report);
  }
  EXPECT_EQ(rows[0].ask.project, "site");
  EXPECT_EQ(rows[0].ask.priority, "2");
  EXPECT_EQ(rows[1].answered, "20260131T100000Z");

  // From the same text parse_asks_file drops answered, handled and held rows, ticked or not. The
  // state "Open" is not one of those, so q-5 stays, and the two rows that share the id d-r1-1 are
  // both kept.
  auto open = parse_asks_file(text, hq, 0);
  ASSERT_TRUE(open);
  std::vector<std::string> ids;
  for (const Ask& a : *open) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"q-20260131T090000Z", "d-r1-1", "q-3", "d-r1-1", "d-r1-3", "a-asks-9", "q-5", "q-6"}));
}

// A Cleared heading stamps the rows below it until a later heading brings another stamp. Rows
// above the first one have none.
TEST(AskRows, ClearedHeadingsMarkTheRowsBelowThem) {
  const std::string done =
      "# Decisions — settled\n\n"
      "- [x] before  <!-- id:q-0 state:answered -->\n"
      "## Cleared 2026-01-30 09:00\n"
      "- [x] a  <!-- id:q-1 state:answered -->\n"
      "##   Cleared   \n"
      "- [x] b  <!-- id:q-2 state:handled -->\n"
      "## Cleared 2026-01-31 10:15\n"
      "- [x] c  <!-- id:q-3 state:held -->\n";
  auto rows = parse_ask_rows(done, "/hq");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].cleared, std::nullopt);
  EXPECT_EQ(rows[1].cleared, "2026-01-30 09:00");
  EXPECT_EQ(rows[2].cleared, "2026-01-30 09:00");  // an empty heading stamps nothing
  EXPECT_EQ(rows[3].cleared, "2026-01-31 10:15");
}

// No value means the file is not curated and the harvest may be used; an empty list means it is
// curated with nothing open. Heading, list, quote, star and comment marks before Handled are
// ignored, and so is its case, but something must follow the colon. A ticked row makes the file
// curated, while a row without words or a Handled line inside a fence does not.
TEST(AskFile, CuratedOnlyWithRowsOrAFilledHandledLine) {
  struct Case {
    std::string text;
    bool curated;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"# Asks\n\n", false},
      {"# Asks\n\nHandled: 3 of 3\n", true},
      {"# Asks\n**Handled:** 3 of 3\n", true},
      {"## Handled: 2\n", true},
      {"- Handled: 2\n", true},
      {"> handled: 0 of 0\n", true},
      {"<!-- Handled: 1 of 1 -->\n", true},
      {"Handled:\n", false},
      {"**Handled:** **\n", true},  // only the leading stars go
      {"**Handled:**   \n", false},
      {"```\nHandled: 3 of 3\n```\n", false},
      {"- [x] settled  <!-- id:q-1 state:answered -->\n", true},
      {"- [ ]   <!-- id:q-1 state:open -->\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_asks_file(c.text, "/hq", 0);
    EXPECT_EQ(got.has_value(), c.curated);
    // None of the curated texts above has an open row with words in it, so the list must be empty.
    if (got) {
      EXPECT_TRUE(got->empty());
    }
  }
}

// The cap is 60 rows. A limit of 0 asks for as many as the cap allows, and 100 is cut down to it.
// The front row is checked because rows have to be dropped from the end.
TEST(AskFile, LimitKeepsTheFirstRowsAndNeverMoreThanTheCap) {
  std::string text;
  for (int i = 1; i <= 70; ++i) text += "- [ ] question " + std::to_string(i) + "  <!-- id:q-" + std::to_string(i) + " state:open -->\n";
  struct Case {
    std::size_t limit, size;
  };
  for (Case c : {Case{5, 5}, Case{0, 60}, Case{100, 60}, Case{60, 60}, Case{59, 59}}) {
    auto got = parse_asks_file(text, "/hq", c.limit);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.size) << c.limit;
    EXPECT_EQ(got->front().id, "q-1");
  }
}

// An id is trimmed and then accepted or refused whole. A space inside, a semicolon or a letter
// outside ASCII refuses it, and 161 characters are refused rather than cut to 160.
TEST(AskIds, CleanDerivedMintedAndCollected) {
  struct Clean {
    std::string in;
    std::optional<std::string> out;
  };
  for (const Clean& c : std::vector<Clean>{{"  q-20260131T090000Z ", "q-20260131T090000Z"},
                                           {"d-r.1_x-2", "d-r.1_x-2"},
                                           {"", {}},
                                           {"   ", {}},
                                           {"a b", {}},
                                           {"q-1;rm", {}},
                                           {"é", {}},
                                           {std::string(160, 'a'), std::string(160, 'a')},
                                           {std::string(161, 'a'), {}}})
    EXPECT_EQ(clean_id(c.in), c.out) << c.in;

  // The folder and the .md ending are dropped, but another ending such as .txt stays. An empty
  // path still gives an id, with nothing between the two hyphens.
  EXPECT_EQ(derived_ask_id("/hq/Log/Reports/2026-01-31-web.md", 3), "d-2026-01-31-web-3");
  EXPECT_EQ(derived_ask_id("r.txt", 1), "d-r.txt-1");
  EXPECT_EQ(derived_ask_id("", 2), "d--2");

  // The clock stands at 09:00:00 and the ids for :00 and :01 are taken, so minting moves on a
  // second at a time to :02.
  std::set<std::string> taken = {"q-20260131T090000Z", "q-20260131T090001Z"};
  EXPECT_EQ(mint_ask_id(taken, 1769850000), "q-20260131T090002Z");
  EXPECT_EQ(mint_ask_id({}, 1769850000), "q-20260131T090000Z");

  // Rows inside a fence and rows without an id add nothing to the set.
  EXPECT_EQ(ask_ids_in("- [ ] a  <!-- id:q-1 -->\n- [x] b  <!-- id:q-2 state:handled -->\n```\n- [ ] c  <!-- id:q-3 -->\n```\n- [ ] d\n"),
            (std::set<std::string>{"q-1", "q-2"}));

  // Spaces and percent signs are encoded so that a value stays one word in the trailer and can be
  // decoded again. The closing bracket of an arrow is removed and can't be recovered.
  EXPECT_EQ(trailer_safe("a b-->c%"), "a%20b--c%25");
  // Taking only one bracket out of "-->>" would leave a new "-->" behind, so both go.
  EXPECT_EQ(trailer_safe("x-->>y--->"), "x--y---");  // no "-->" is left to end the comment
  // A complete row needs an id as well as a known state in lower case. Held is such a state,
  // "Open" is not.
  EXPECT_TRUE(ask_row_incomplete("state:open"));
  EXPECT_TRUE(ask_row_incomplete("id:q-1"));
  EXPECT_TRUE(ask_row_incomplete("id:q-1 state:Open"));
  EXPECT_FALSE(ask_row_incomplete("id:q-1 state:held"));
}

TEST(AskFinders, OpenRowByTextAndChainDecision) {
  const std::string text =
      "- [ ] Ship it?  <!-- id:q-1 state:open -->\n"
      "- [ ] Ship it?  <!-- id:q-2 state:Open -->\n"
      "- [x] Ship it?  <!-- id:q-3 state:open -->\n"
      "```\n"
      "- [ ] Ship it?  <!-- id:q-4 state:open -->\n"
      "```\n"
      "- [ ] Ship it?  <!-- state:open -->\n"
      "- [ ] Ship it now?  <!-- id:q-5 state:open -->\n";
  // Rows q-1 and q-4 both fit and the later one wins. The row without an id further down can't
  // replace it, and the last row has different words, since the whole text must match.
  EXPECT_EQ(find_open_ask_by_text(text, "Ship it?"), "q-4");  // fenced rows count here
  EXPECT_EQ(find_open_ask_by_text(text, "Nothing"), std::nullopt);

  TempDir dir;
  fs::path hq = dir.path();
  // With neither file in the folder the answer is no value, not an error.
  EXPECT_EQ(find_chain_decision(hq, "Log/Reports/r.md"), std::nullopt);
  // The archive is searched too, so a chain that was already settled is found again.
  write_all(hq / "ASKS-DONE.md", "- [x] follow-up chain at Log/Reports/r.md needs a call  <!-- id:q-9 state:answered -->\n");
  EXPECT_EQ(find_chain_decision(hq, "Log/Reports/r.md"), "q-9");
  write_all(hq / "ASKS.md", "- [ ] follow-up chain at Log/Reports/r.md again\n");
  // An empty string means that a row names the chain but has no id, which callers must keep apart
  // from no value. ASKS.md goes before the archive, where q-9 still matches.
  EXPECT_EQ(find_chain_decision(hq, "Log/Reports/r.md"), "");
  EXPECT_EQ(find_chain_decision(hq, "Log/Reports/other.md"), std::nullopt);
}

// A plain file and a missing path are refused alike, with the path in the message.
TEST(AsksRead, NotAFolderIsRefused) {
  TempDir dir;
  write_all(dir.path() / "file", "x");
  for (const fs::path& p : {dir.path() / "file", dir.path() / "missing"}) {
    auto got = read_asks_rows(p, 60, app_made());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "HQ root is not a directory: " + p.string());
  }
}

// The harvest has a decision to offer and the HQ may be written, yet the ticked row makes the file
// curated. So d-r-1 is neither shown nor filed, and the file keeps its exact bytes.
TEST(AsksRead, OnlySettledRowsGiveAnEmptyCuratedList) {
  TempDir dir;
  const std::string text = "# Asks\n\n- [x] done  <!-- id:q-1 state:answered answered:20260131T090000Z -->\n";
  write_all(dir.path() / "ASKS.md", text);
  auto got = read_asks_rows(dir.path(), 60, app_made({report_ask("d-r-1", "from a report")}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->curated);
  EXPECT_TRUE(got->items.empty());
  EXPECT_EQ(read_all(dir.path() / "ASKS.md"), text);
}

// Here the filled Handled line alone is enough to keep the harvest out, without a single row in
// the file.
TEST(AsksRead, CountLineOnlyIsCuratedAndFilesNothing) {
  TempDir dir;
  const std::string text = "# Asks\n\nHandled: 3 of 3\n";
  write_all(dir.path() / "ASKS.md", text);
  auto got = read_asks_rows(dir.path(), 60, app_made({report_ask("d-r-1", "from a report")}));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->curated);
  EXPECT_TRUE(got->items.empty());
  EXPECT_EQ(read_all(dir.path() / "ASKS.md"), text);
}

// Only unticked rows outside a fence are repaired. Each line keeps its own ending, so the CRLF and
// LF lines stay mixed as they were.
TEST(AsksRead, RepairsIncompleteOpenRowsOnceAndLeavesTheRestAlone) {
  TempDir dir;
  fs::path hq = dir.path();
  const std::string text =
      "# Asks\r\n"
      "- [ ] complete  <!-- id:q-20260101T000000Z team:web report:- state:open -->\r\n"
      "- [ ] no trailer at all\r\n"
      "- [ ] team only  <!-- team:film report:- -->\n"
      "- [ ] capital state  <!-- id:q-7 state:Open project:site -->\n"
      "- [ ] from a report  <!-- report:Log/Reports/r.md team:web -->\n"
      "- [ ] archived id  <!-- report:Log/Reports/old.md -->\n"
      "- [x] ticked without id\n"
      "```\n"
      "- [ ] fenced without id\n"
      "```\n";
  write_all(hq / "ASKS.md", text);
  write_all(hq / "ASKS-DONE.md", "## Cleared 2026-01-30 09:00\n- [x] archived  <!-- id:d-old-1 state:answered -->\n");
  // The id goes to the front of the trailer and the state to the end, with the other keys kept in
  // between. Rows without a report take minted ids, one second apart. The r.md row gets the
  // derived d-r-1, but d-old-1 is already in ASKS-DONE.md, so the old.md row takes the next minted
  // id. The row q-7 keeps its id and only has its state corrected to open.
  const std::string want =
      "# Asks\r\n"
      "- [ ] complete  <!-- id:q-20260101T000000Z team:web report:- state:open -->\r\n"
      "- [ ] no trailer at all  <!-- id:q-20260131T090000Z state:open -->\r\n"
      "- [ ] team only  <!-- id:q-20260131T090001Z team:film report:- state:open -->\n"
      "- [ ] capital state  <!-- id:q-7 project:site state:open -->\n"
      "- [ ] from a report  <!-- id:d-r-1 report:Log/Reports/r.md team:web state:open -->\n"
      "- [ ] archived id  <!-- id:q-20260131T090002Z report:Log/Reports/old.md state:open -->\n"
      "- [x] ticked without id\n"
      "```\n"
      "- [ ] fenced without id\n"
      "```\n";
  auto got = read_asks_rows(hq, 0, app_made());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_all(hq / "ASKS.md"), want);
  EXPECT_TRUE(got->curated);
  ASSERT_EQ(got->items.size(), 6u);
  EXPECT_EQ(got->items[3].state, "open");
  EXPECT_EQ(got->items[4].id, "d-r-1");

  // A healthy file is not written again.
  auto before = fs::last_write_time(hq / "ASKS.md");
  // A second pass finds every open row complete. Empty given and filed lists and an unchanged
  // modification time show that the file was not even rewritten with the same content.
  auto adopted = adopt_stuck_decisions(hq, app_made());
  ASSERT_TRUE(adopted);
  EXPECT_TRUE(adopted->given.empty());
  EXPECT_TRUE(adopted->filed.empty());
  EXPECT_EQ(fs::last_write_time(hq / "ASKS.md"), before);
}

// The default sources do not take the temporary folder for an HQ made by the application. The row
// still gets an id, a-asks-1, but only in the answer, so it rests on the row's place in the file.
TEST(AsksRead, AnHqTheOwnerKeepsIsNeverWritten) {
  TempDir dir;
  const std::string text = "- [ ] no id here\n";
  write_all(dir.path() / "ASKS.md", text);
  auto got = read_asks_rows(dir.path(), 60, default_asks_sources());
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->curated);
  ASSERT_EQ(got->items.size(), 1u);
  EXPECT_EQ(got->items[0].id, "a-asks-1");
  EXPECT_EQ(read_all(dir.path() / "ASKS.md"), text);
}

TEST(AsksRead, AnEmptyFileGetsTheReportDecisionsFiled) {
  TempDir dir;
  fs::path hq = dir.path();
  // The three asks cover a report inside the HQ with awkward words, an id that ASKS-DONE.md
  // already holds, and a report outside the HQ.
  std::vector<Ask> harvest = {
      report_ask("d-r-1", "Ship <!-- it -->\nnow?", (hq / "Log/Reports/r.md").string(), "web", "my site"),
      report_ask("d-gone-1", "already archived"),
      report_ask("d-r-2", "outside", "/elsewhere/x.md"),
  };
  write_all(hq / "ASKS-DONE.md", "- [x] gone  <!-- id:d-gone-1 state:answered -->\n");

  // Not set up by the application: the harvest is the answer, nothing is written.
  AsksSources kept = app_made(harvest);
  // Without permission to write, the harvest is passed on as it is. All three items are there,
  // including the archived d-gone-1, and curated stays false.
  kept.app_made_hq = [](const fs::path&) { return false; };
  auto plain = read_asks_rows(hq, 60, kept);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->curated);
  EXPECT_EQ(plain->items.size(), 3u);
  EXPECT_FALSE(fs::exists(hq / "ASKS.md"));

  // The same folder and harvest, now with writing allowed, so the decisions are filed first and
  // the answer is then read as a curated file.
  auto got = read_asks_rows(hq, 60, app_made(harvest));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->curated);
  // The filed rows stand in reverse order of the harvest, without d-gone-1. The comment marks in
  // the words are broken up and the line break becomes a space, or the row would not stay one line
  // with one trailer. A missing team is written as a hyphen, and a report inside the HQ is stored
  // relative to it.
  EXPECT_EQ(read_all(hq / "ASKS.md"),
            "# Asks\n\n"
            "- [ ] outside  <!-- id:d-r-2 team:- report:/elsewhere/x.md state:open -->\n"
            "- [ ] Ship <!- it -> now?  <!-- id:d-r-1 team:web report:Log/Reports/r.md state:open project:my%20site -->\n");
  ASSERT_EQ(got->items.size(), 2u);
  // The relative path in the file comes back as an absolute one, equal to what the harvest gave.
  EXPECT_EQ(got->items[1].report, (hq / "Log/Reports/r.md").string());
}

// There is no ASKS.md here, so the harvest is the only source and its error is passed on word for
// word.
TEST(AsksRead, HarvestErrorIsTheErrorWhenTheFileIsNotCurated) {
  TempDir dir;
  AsksSources failing = app_made();
  failing.harvest = [](const fs::path&, std::size_t) -> Result<std::vector<Ask>> { return fail("reports unreadable"); };
  auto got = read_asks_rows(dir.path(), 60, failing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "reports unreadable");
}

// Absent values are written as null instead of being left out, so each item has the same keys. The
// state "Open" goes out as it stands.
TEST(AsksPayloadJson, KeysInOrderAndAbsentValuesNull) {
  Ask full = report_ask("d-r-1", "Which?", "/hq/r.md", "web", "site");
  full.state = "Open";
  full.priority = "1";
  AsksPayload payload{true, {report_ask("q-1", "Ship?"), full}};
  EXPECT_EQ(std::string(core::json::write_compact(payload)),
            R"({"curated":true,"items":[{"id":"q-1","team":null,"text":"Ship?","report":null,"state":"open","project":null,"priority":null},)"
            R"({"id":"d-r-1","team":"web","text":"Which?","report":"/hq/r.md","state":"Open","project":"site","priority":"1"}]})");
}

// read_asks called as a page calls it, with the saved HQ in a data folder of
// the test's own.
class ReadAsksCommand : public testing::Test {
 protected:
  // The settings file must exist before the command is called, because read_asks accepts only the
  // folder saved there as hq_root. It is placed under the folder that XDG_DATA_HOME names.
  void SetUp() override {
    register_lists_commands(table);
    fs::create_directories(hq);
    test::write_file(tmp.path() / "share" / "com.tamlix.app" / "settings.json",
                     core::json::dump_compact(core::json::Json{{"hq_root", hq.string()}, {"tamlix_root", "/srv/code"}, {"theme", "dark"}}));
  }

  // Runs the command's body directly on the test's own thread, without going through a pool. A
  // command that was never registered comes back as an error instead of a null pointer being used.
  Result<std::string> call(core::json::Json args) {
    core::Call c;
    c.name = "read_asks";
    c.args = std::move(args);
    const core::RegisteredCommand* command = table.find("read_asks");
    if (!command) return fail("no read_asks command");
    return command->body(c);
  }

  // This must stay the first member: the environment values and hq below are built from its path,
  // and members are destroyed in reverse order, so it goes last.
  TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  test::ScopedEnv config{"TAMLIX_CONFIG_DIR", std::nullopt};
  fs::path hq = tmp.path() / "HQ";
  core::CommandTable table;
};

TEST_F(ReadAsksCommand, AnswersThePayloadOfTheSavedHq) {
  ASSERT_NE(table.find("read_asks"), nullptr);
  EXPECT_EQ(table.find("read_asks")->runs, core::Runs::pool);
  std::string rows;
  for (int i = 1; i <= 7; ++i) rows += "- [ ] q" + std::to_string(i) + "  <!-- id:q-" + std::to_string(i) + " team:web state:open -->\n";
  write_all(hq / "ASKS.md", "# Asks\n\n- [x] done  <!-- id:q-0 state:answered -->\n" + rows);

  // The settled row stands above the seven open ones and does not use up any of the limit.
  auto five = call({{"hqRoot", hq.string()}, {"limit", 5}});
  ASSERT_TRUE(five) << five.error();
  auto parsed = core::json::parse_text(*five);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["curated"], true);
  EXPECT_EQ((*parsed)["items"].size(), 5u);
  // The raw text is compared as well, because looking values up by key says nothing about the
  // order of the keys.
  const std::string first =
      R"({"curated":true,"items":[{"id":"q-1","team":"web","text":"q1","report":null,"state":"open","project":null,"priority":null},)";
  EXPECT_EQ(five->substr(0, first.size()), first);
  // A limit of 0 gives all seven open rows, which is still under the cap of 60.
  auto all = call({{"hqRoot", hq.string()}, {"limit", 0}});
  ASSERT_TRUE(all);
  EXPECT_EQ((*core::json::parse_text(*all))["items"].size(), 7u);
}

// Both arguments are required. The folder "elsewhere" does not exist either, but the error speaks
// of Settings, so the comparison with the saved folder comes before the check on disk.
TEST_F(ReadAsksCommand, RefusesMissingArgumentsAndOtherFolders) {
  EXPECT_FALSE(call({{"limit", 60}}));
  EXPECT_FALSE(call({{"hqRoot", hq.string()}}));
  auto other = call({{"hqRoot", (tmp.path() / "elsewhere").string()}, {"limit", 60}});
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find("is not the HQ folder in Settings"), std::string::npos) << other.error();
  // The path still equals the saved one, so the call gets past the Settings check and fails on the
  // missing folder instead.
  fs::remove_all(hq);
  auto gone = call({{"hqRoot", hq.string()}, {"limit", 60}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "HQ root is not a directory: " + hq.string());
}

}  // namespace
}  // namespace tamlix::lists
