/*
 * Covers the readers that turn Markdown notes, a log's end and a settings file into answers for a
 * page. Two pure parsers are checked on plain strings first; the fixture tests then go mostly
 * through named commands with JSON arguments, as a caller would. Those commands check the path
 * before reading: a path outside the two permitted folders is an error, while an unreadable or
 * unsuitable file inside them answers null. The tail reader also limits how much it returns,
 * whatever size is asked for.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "reports/note_readers.hpp"
#include "reports/views_fixture.hpp"
#include "support/test_support.hpp"

namespace tamlix::reports {
namespace {

namespace fs = std::filesystem;
using test::write_file;
using Sections = std::map<std::string, std::string>;

// The first line starting with "# " gives the title, and later ones are dropped even inside a
// section. Deeper or indented headings and a bare "#" stay in the body. Text above the first
// section is lost, and a repeated section name keeps the last body.
TEST(StatusNote, TitleAndSections) {
  struct Case {
    std::string text;
    std::string title;
    Sections sections;
  };
  const std::vector<Case> cases = {
      {"# Orbit\n\nabove the sections\n## Current state\nbuilding\n  more\n## Blockers\nnone\n", "Orbit",
       {{"Blockers", "none"}, {"Current state", "building\n  more"}}},
      {"# Only a title\n", "Only a title", {}},
      {"## Next thing\nfirst\n## Next thing\nsecond\n", "", {{"Next thing", "second"}}},
      {"## Empty\n\n   \n## \nbody of the nameless\n", "", {{"", "body of the nameless"}, {"Empty", ""}}},
      {"#  First  \n# Second\n## A\n# Third\n### deeper\n  ## indented\n#\nx", "First",
       {{"A", "### deeper\n  ## indented\n#\nx"}}},
      {"# T\r\n## A\r\nline one\r\nline two\r\n", "T", {{"A", "line one\nline two"}}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const StatusNote note = status_note_of(c.text);
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.sections, c.sections);
  }
}

// A note needs an unindented heading, otherwise there is no result at all. Paragraph lines are
// trimmed and joined by single spaces until a blank line or a line starting with "#". An indented
// "#" line is no heading, yet it still ends the paragraph.
TEST(DovrinNote, HeadingAndFirstParagraph) {
  struct Case {
    std::string text;
    std::optional<std::string> heading;
    std::string paragraph;
  };
  const std::vector<Case> cases = {
      {"# Orbit\n\n  wrapped over\nthree   \n lines\n\nlater\n", "Orbit", "wrapped over three lines"},
      {"# Orbit\n## Section\ntext\n", "Orbit", ""},
      {"intro\n#  Orbit  \ntext\n   # not a heading\n", "Orbit", "text"},
      {"  # indented\ntext\n", std::nullopt, ""},
      {"# Orbit\r\nfirst\r\nsecond\r\n", "Orbit", "first second"},
      {"# Orbit", "Orbit", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto note = dovrin_note_of(c.text);
    ASSERT_EQ(note.has_value(), c.heading.has_value());
    // Both sides are empty here, and the checks below would dereference them.
    if (!note) continue;
    EXPECT_EQ(note->heading, *c.heading);
    EXPECT_EQ(note->first_paragraph, c.paragraph);
  }
}

class NoteCommands : public test_views::ViewsTest {};

TEST_F(NoteCommands, NotesReadFromHqAndTheDataFolder) {
  write_file(hq / "status" / "orbit.md", "# Orbit\n## Next thing\nship\n## Blockers\n-\n");
  write_file(data / "notes" / "DOVRIN.md", "# Orbit\nWhat she keeps.\n");
  auto status = call("read_status_note", {{"path", (hq / "status" / "orbit.md").string()}});
  ASSERT_TRUE(status) << status.error();
  // Section names come out sorted, so "Blockers" precedes "Next thing" although the note has them
  // the other way round.
  EXPECT_EQ(*status, R"({"title":"Orbit","sections":{"Blockers":"-","Next thing":"ship"}})");
  auto dovrin = call("read_dovrin_note", {{"path", (data / "notes" / "DOVRIN.md").string()}});
  ASSERT_TRUE(dovrin) << dovrin.error();
  EXPECT_EQ(*dovrin, R"({"heading":"Orbit","first_paragraph":"What she keeps."})");

  // Missing, not UTF-8, a folder, no heading: null, never an error.
  write_file(hq / "latin1.md", "# Caf\xe9\n## A\nx\n");
  write_file(hq / "plain.md", "no heading\n");
  fs::create_directories(hq / "folder.md");
  const std::vector<std::pair<std::string, fs::path>> nulls = {
      {"read_status_note", hq / "missing.md"},   {"read_status_note", hq / "latin1.md"},
      {"read_status_note", hq / "folder.md"},    {"read_dovrin_note", hq / "plain.md"},
      {"read_dovrin_note", hq / "nope" / "x.md"}, {"read_text_tail", hq / "missing.log"},
  };
  for (const auto& [command, path] : nulls) {
    SCOPED_TRACE(command + " " + path.string());
    // One argument set serves all three commands; the note readers answer null with the extra
    // maxBytes present.
    auto answer = call(command, {{"path", path.string()}, {"maxBytes", 10}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");
  }
}

TEST_F(NoteCommands, PathsOutsideHqAndTheDataFolderAreRefused) {
  const fs::path outside = tmp.path() / "elsewhere";
  write_file(outside / "secret.md", "# Secret\n## A\nkey\n");
  fs::create_symlink(outside, hq / "link");
  fs::create_symlink(outside / "secret.md", hq / "file-link.md");
  // The links and the ".." path begin inside HQ but resolve outside it, so comparing the path's
  // text alone would let them through. Relative and empty paths and the HQ folder itself are
  // refused as well.
  const std::vector<std::string> refused = {
      (outside / "secret.md").string(),
      (hq / "link" / "secret.md").string(),
      (hq / "file-link.md").string(),
      hq.string() + "/../elsewhere/secret.md",
      "status/orbit.md",
      "",
      hq.string(),
      "/etc/passwd",
  };
  for (const std::string& path : refused) {
    for (const std::string command : {"read_status_note", "read_dovrin_note", "read_text_tail"}) {
      SCOPED_TRACE(command + " " + path);
      auto answer = call(command, {{"path", path}, {"maxBytes", 100}});
      ASSERT_FALSE(answer);
      // The message repeats the path as the caller gave it, not the place it resolves to.
      EXPECT_EQ(answer.error(),
                path + " is outside HQ and the data folder, and only files there can be read here");
    }
  }
  // A link that stays inside HQ is followed.
  write_file(hq / "real.md", "# Real\n");
  fs::create_symlink(hq / "real.md", hq / "inner-link.md");
  auto inner = call("read_dovrin_note", {{"path", (hq / "inner-link.md").string()}});
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(*inner, R"({"heading":"Real","first_paragraph":""})");
}

TEST_F(NoteCommands, TextTailReadsOnlyTheEnd) {
  const fs::path log = hq / "Log" / "DRAIN.md";
  write_file(log, "first line\nCREDITS EXHAUSTED \xc3\xa9t\xc3\xa9\n");
  struct Case {
    std::uint64_t max;
    std::string tail;
  };
  // Sizes count bytes, and "é" takes two. The last four bytes are "t", "é" and the newline; a
  // fifth splits the earlier "é". Its replacement character takes three bytes, so that answer is 7
  // bytes long, more than the 5 requested.
  const std::vector<Case> cases = {
      {0, ""},
      {4, "t\xc3\xa9\n"},
      // The cut falls inside "é": its last byte shows as a replacement character.
      {5, "\xef\xbf\xbdt\xc3\xa9\n"},
      {1000, "first line\nCREDITS EXHAUSTED \xc3\xa9t\xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    auto tail = read_text_tail(TextTailArgs{log.string(), c.max});
    ASSERT_TRUE(tail) << tail.error();
    ASSERT_TRUE(*tail);
    EXPECT_EQ(**tail, c.tail);
  }
  // A page that asks for more than the cap gets the cap's worth of the end.
  std::string big(kTextTailCap + 4096, 'a');
  big += "the end";
  write_file(log, big);
  auto capped = read_text_tail(TextTailArgs{log.string(), 1ull << 40});
  ASSERT_TRUE(capped && *capped);
  // The text is plain ASCII, so no character is split and the answer's size matches the cap
  // exactly.
  EXPECT_EQ((*capped)->size(), kTextTailCap);
  EXPECT_TRUE((*capped)->ends_with("aaathe end"));
  // A negative or fractional size is the bridge's refusal.
  for (const core::json::Json& bad : {core::json::Json(-1), core::json::Json(1.5), core::json::Json("10")}) {
    auto refused = call("read_text_tail", {{"path", log.string()}, {"maxBytes", bad}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("`maxBytes`"), std::string::npos) << refused.error();
  }
}

TEST_F(NoteCommands, TheOwnersConfigurationFile) {
  // A settings file that does not exist yet is an empty set of values, not an error.
  EXPECT_EQ(*call("read_zorv_conf"), R"({"values":{}})");
  write_file(tmp.path() / ".config" / "zorv" / "dovrin.conf",
             "# the owner's switches\n"
             "a=first\n"
             "chime = off   # quiet please\n"
             "a=b=c\n"
             "=orphan\n"
             "no equals sign\n"
             "#hidden=1\n"
             "empty =\n");
  auto answer = call("read_zorv_conf");
  ASSERT_TRUE(answer) << answer.error();
  // The first equals sign splits a line, so "a=b=c" stores "b=c" and replaces the earlier "a". A
  // trailing comment is cut off. An empty value is kept, but a line with an empty name or no
  // equals sign is skipped.
  EXPECT_EQ(*answer, R"({"values":{"a":"b=c","chime":"off","empty":""}})");
}

}  // namespace
}  // namespace tamlix::reports
