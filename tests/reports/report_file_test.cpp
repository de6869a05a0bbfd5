/*
 * Checks how a report's text is taken apart, from its file name down to single owner asks. Two
 * tests run whole reports, in the dispatched and the demo layout, through several readers: the
 * reply is cut out first, and the summary, the asks and the done view are drawn from it. The
 * others feed short texts, mostly in tables, to single readers to fix their edge cases.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reports/report_file.hpp"
#include "runs/report_head.hpp"

namespace tamlix::reports {
namespace {

using Strings = std::vector<std::string>;

// A report as the dispatch script writes it.
const std::string kDispatched =
    "# Research team — 2026-01-31 09:00\n"
    "\n"
    "Chain-Depth: 2\n"
    "\n"
    "## Brief\n"
    "\n"
    "BRIEF\n"
    "From: Dovrin (HQ)\n"
    "Mode: Project\n"
    "Team: Research\n"
    "Knowledge: /home/o/HQ/Teams/Dev/Projects/garden-shop.md\n"
    "Queue: fix the login page\n"
    "Request:   \u201CFix   the\tlogin page\u201D  \n"
    "\n"
    "Work in the repository.\n"
    "\n"
    "## Reply\n"
    "\n"
    "**Done:** the login page works again\n"
    "\n"
    "The form posted to the old address; it now posts to /api/login and\n"
    "the session cookie is kept.\n"
    "\n"
    "Verified: logged in as the owner, saw the dashboard.\n"
    "Test it yourself: open /home/o/site/index.html and log in.\n"
    "Landed: abc123 on main\n"
    "NEEDS OWNER: Approve the new password rule? · none\n"
    "\n"
    "---\n"
    "Session: s-1 | Model: m | Cost: $0.10 | Engine: viviro | Task: t20260131T080000Z-42\n";

TEST(ReportFile, ReadsTheDispatchedLayout) {
  EXPECT_EQ(chain_depth(kDispatched), 2u);
  EXPECT_EQ(brief_field(kDispatched, "Team"), "Research");
  EXPECT_TRUE(is_project_run(kDispatched));
  // The curly quotes go, and each run of spaces or tabs folds to one space; report_head below
  // keeps both and trims just the ends.
  EXPECT_EQ(brief_request(kDispatched), "Fix the login page");

  // The heading line is removed but not the blank line under it, hence the leading newline. At the
  // end one newline goes with the rule: "none\n\n---" leaves "none\n".
  const std::string_view reply = reply_section(kDispatched);
  EXPECT_TRUE(reply.starts_with("\n**Done:**")) << reply;
  EXPECT_TRUE(reply.ends_with("NEEDS OWNER: Approve the new password rule? · none\n")) << reply;
  EXPECT_EQ(summary_paragraph(reply), "**Done:** the login page works again");
  EXPECT_EQ(tidy_ask(reply), Strings{"Approve the new password rule?"});

  const DoneLine done = report_done_line(reply);
  EXPECT_EQ(done.headline, "the login page works again");
  EXPECT_EQ(done.test, "open /home/o/site/index.html and log in.");
  // owner holds the line's value as written, so the "· none" piece that tidy_ask drops above is
  // still there.
  EXPECT_EQ(done.owner, Strings{"Approve the new password rule? · none"});
  EXPECT_EQ(done.body.find("Done:"), std::string::npos);
  EXPECT_EQ(done.body.find("Landed:"), std::string::npos);
  EXPECT_TRUE(done.body.starts_with("The form posted")) << done.body;
  EXPECT_TRUE(done.body.ends_with("NEEDS OWNER: Approve the new password rule? · none")) << done.body;

  // The head lines the task view and the board read, through the runs area too.
  const reports::ReportHead head = reports::report_head(kDispatched);
  EXPECT_EQ(head.queue, "fix the login page");
  EXPECT_EQ(head.request, "\u201CFix   the\tlogin page\u201D");
  EXPECT_EQ(head.project, "garden-shop");
}

// The brief has no heading of its own here, and the mode is in lower case where the dispatched
// report has "Project".
TEST(ReportFile, ReadsTheDemoLayout) {
  const std::string demo =
      "# Report: Garden shop\n\nBRIEF\nFrom: Dovrin\nMode: project\nTeam: garden-shop\nRequest: Build the shop\n\n"
      "## Reply\nThe shop is up.\nIt takes orders.\n\n---\nSession: demo\n";
  EXPECT_EQ(brief_field(demo, "Team"), "garden-shop");
  EXPECT_TRUE(is_project_run(demo));
  EXPECT_EQ(brief_request(demo), "Build the shop");
  EXPECT_EQ(reply_section(demo), "The shop is up.\nIt takes orders.\n");
  EXPECT_EQ(summary_paragraph(reply_section(demo)), "The shop is up. It takes orders.");
  EXPECT_EQ(chain_depth(demo), 0u);
}

TEST(ReportFile, NameParts) {
  // Stamp and team are set or missing together, so the loop may read team after testing stamp
  // alone. The team ends at the next dash, or at ".md" if there is none: "Research-fix-login"
  // gives "Research".
  struct Case {
    std::string name;
    std::optional<std::string> stamp, team;
  } cases[] = {
      {"20260131-0900-Research-fix-login.md", "20260131-0900", "Research"},
      {"20260131-0900-a.md", "20260131-0900", "a"},  // the shortest name: 18 bytes
      {"20260131-0900-.md", std::nullopt, std::nullopt},
      {"20260131-0900--x.md", std::nullopt, std::nullopt},          // team part starts with a second dash
      {"2026013\u00E9-0900-web-x.md", std::nullopt, std::nullopt},  // a two-byte character shifts the dash
      {"20260131-0900-web-x.MD", std::nullopt, std::nullopt},
      {"20260131-0900-web-x.md.landing", std::nullopt, std::nullopt},
      {"notes.md", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parts = report_name_parts(c.name);
    EXPECT_EQ(parts.has_value(), c.stamp.has_value()) << c.name;
    if (parts && c.stamp) {
      EXPECT_EQ(parts->stamp, *c.stamp) << c.name;
      EXPECT_EQ(parts->team, *c.team) << c.name;
    }
  }
}

TEST(ReportFile, ChainDepth) {
  // An unusable value counts as 0, the same as no line: a minus sign, a word, or 99999999999,
  // which is past the 32-bit limit of 4294967295. A plus sign is accepted, and of two lines the
  // first wins.
  struct Case {
    std::string text;
    std::uint32_t depth;
  } cases[] = {
      {"# t\n\nChain-Depth: 3\n\n## Brief\n", 3},
      {"# t\n\n  Chain-Depth: +4  \n", 4},
      {"# t\nChain-Depth: -1\n", 0},
      {"# t\nChain-Depth: deep\n", 0},
      {"# t\nChain-Depth: 99999999999\n", 0},
      {"# t\nChain-Depth: 2\nChain-Depth: 5\n", 2},
      {"# t\n\n## Brief\nChain-Depth: 5\n", 0},  // below "## Brief" is not read
      {"# t\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(chain_depth(c.text), c.depth) << c.text;
}

TEST(ReportFile, BriefFieldsComeOnlyFromTheHead) {
  const std::string text = "# t\nTeam:\nTeam: web\nMode: projects\n\n## Reply\nTeam: other\nRequest: later\n";
  // The empty "Team:" line is passed over for the next one with a value. "projects" does not pass
  // for "project", and the Request under "## Reply" lies outside the head.
  EXPECT_EQ(brief_field(text, "Team"), "web");
  EXPECT_FALSE(is_project_run(text));
  EXPECT_EQ(brief_request(text), std::nullopt);
  EXPECT_EQ(brief_field("# t\n## Reply\nMode: project\n", "Mode"), std::nullopt);
  EXPECT_EQ(brief_request("Request: 'quoted' \n"), "quoted");
  EXPECT_EQ(brief_request("Request: \"\"\nRequest: second\n"), std::nullopt);  // the first line decides
}

TEST(ReportFile, ReplySection) {
  // Text without the exact heading line comes back whole. The first "---" decides the end: it cuts
  // if a Session line follows, with blank lines allowed between, and otherwise nothing is cut.
  struct Case {
    std::string text;
    std::string reply;
  } cases[] = {
      {"# t\n## Reply\nhello\n\n---\nSession: x\n", "hello\n"},
      {"## Reply\r\nhello\n", "hello\n"},
      // The heading's words inside a line do not start the reply.
      {"# t\nsee the ## Reply below\n## Reply\nbody\n", "body\n"},
      {"# t\n## Replying\nbody\n", "# t\n## Replying\nbody\n"},
      // A rule without the trailer does not end it, nor does a later rule with one.
      {"## Reply\na\n---\nb\n\n---\nSession: x\n", "a\n---\nb\n\n---\nSession: x\n"},
      {"## Reply\na\n---\n  \nSession: x\n", "a"},
      {"## Reply\n\n---\nSession: x\n", ""},
      {"no heading at all", "no heading at all"},
      {"# t\n## Reply", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_section(c.text), c.reply) << c.text;
}

TEST(ReportFile, LabelledValues) {
  // An empty string and no value differ: "Done:" has the label with nothing after it, while "Done"
  // lacks the colon and is no label at all.
  struct Case {
    std::string line;
    std::optional<std::string> value;
  } cases[] = {
      {"Done: it works", "it works"},
      {"**Done:** it works", "it works"},
      {"**Done**: it works", "it works"},
      {"- Done: it works", "it works"},
      {"> * Done:   *it works  ", "it works"},
      {"done: it works", std::nullopt},
      {"Doneness: high", std::nullopt},
      {"Done", std::nullopt},
      {"Done:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(labelled_value(c.line, "Done"), c.value) << c.line;
}

TEST(ReportFile, SummaryParagraph) {
  // Headings, rules, the word BRIEF and NEEDS lines ahead of the first prose are skipped. The
  // paragraph then runs to a blank line or a NEEDS OWNER line, its lines trimmed and joined by one
  // space.
  struct Case {
    std::string reply;
    std::string summary;
  } cases[] = {
      {"\n# Result\nBRIEF\n---\nNEEDS OWNER: x\n**NEEDS HQ:** y\n  first line  \nsecond\n\nnext", "first line second"},
      {"one\nNEEDS OWNER: stop here\nnot this", "one"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(summary_paragraph(c.reply), c.summary) << c.reply;

  // The limit is 600 characters, ellipsis included: 700 letters give 599 plus "…", and exactly 600
  // stay whole. In the middle case the 599th character is a space, which is dropped too.
  const std::string long_text(700, 'a');
  const std::string cut = summary_paragraph(long_text);
  EXPECT_EQ(cut, std::string(599, 'a') + "…");
  EXPECT_EQ(summary_paragraph(std::string(598, 'b') + " " + std::string(50, 'c')), std::string(598, 'b') + "…");
  EXPECT_EQ(summary_paragraph(std::string(600, 'd')), std::string(600, 'd'));
}

TEST(ReportFile, DoneViewWithoutADoneLine) {
  // The empty "Done:" gives no headline, so the first paragraph steps in and also stays in the
  // body. The Done and NOT LANDED lines leave the body; the NEEDS OWNER lines do not.
  const DoneLine done =
      report_done_line("\nIt is built.\n\nDone:\nNOT LANDED (conflict)\nNEEDS OWNER: one\nNEEDS OWNER: two\n");
  EXPECT_EQ(done.headline, "It is built.");
  EXPECT_EQ(done.body, "It is built.\n\nNEEDS OWNER: one\nNEEDS OWNER: two");
  EXPECT_EQ(done.test, std::nullopt);
  EXPECT_EQ(done.owner, (Strings{"one", "two"}));
}

TEST(ReportFile, OwnerAsks) {
  // On the label's own line " · " parts the asks, and empty answers fall out: "b · - · c" gives
  // two. With nothing after the label, the list items below are the asks; a blank line may come
  // before the first item, but one after it, or prose, ends the list.
  struct Case {
    std::string reply;
    Strings asks;
  } cases[] = {
      {"NEEDS OWNER: pick a name · approve the budget", {"pick a name", "approve the budget"}},
      {"NEEDS OWNER: none", {}},
      {"NEEDS OWNER: N/A", {}},
      {"NEEDS OWNER: nothing — all done", {}},
      {"NEEDS OWNER:\n\n- pick a name\n* approve the budget\n\n- not an item\n", {"pick a name", "approve the budget"}},
      {"NEEDS OWNER (if you want)\n- choose a colour\nprose ends it\n- not an item\n", {"choose a colour"}},
      {"NEEDS OWNER sees this later\n- not an item\n", {}},
      {"- **NEEDS OWNER:** **Approve** the rule", {"Approve the rule"}},
      {"## NEEDS OWNER\n+ one\n+ two", {"one", "two"}},
      {"NEEDS OWNER: a\ntext\nNEEDS OWNER: b · - · c", {"a", "b", "c"}},
      {"Needs owner: lower case is not the label", {}},
      {"**NEEDS OWNER:** first ask  \u00b7 - \u00b7  third ask ", {"first ask", "third ask"}},
      {"NEEDS OWNER (2)\n\n- **pick the **colour\n* none needed\n\nafter", {"pick the colour"}},
      {"NEEDS OWNER: no", {}},
      {"NEEDS OWNER: nobody else can sign", {"nobody else can sign"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tidy_ask(c.reply), c.asks) << c.reply;
}

TEST(ReportFile, TidyBoldStripMarksAndEmptyAsks) {
  EXPECT_EQ(strip_marks("  ## - * **NEEDS OWNER:** x**"), "NEEDS OWNER:** x**");
  EXPECT_EQ(strip_marks("+ item"), "item");
  for (const char* empty : {"", "  ", "None.", "*nothing*", "n/a", "No", "no one", "nil", "-", "\u2014 all set"})
    EXPECT_TRUE(is_empty_ask(empty)) << empty;
  // An empty answer is matched as a whole word at the start: "no one" is empty, "nobody" is not,
  // and a later "none" does not matter.
  for (const char* ask : {"nobody else can sign", "pick a name", "a note: none of it"})
    EXPECT_FALSE(is_empty_ask(ask)) << ask;

  EXPECT_EQ(tidy_bold("  **pick a name**  "), "pick a name");
  EXPECT_EQ(tidy_bold("**pick** a name"), "pick a name");
  EXPECT_EQ(tidy_bold("pick **a** name"), "pick **a** name");
}

}  // namespace
}  // namespace tamlix::reports
