/*
 * Checks the text helpers that turn a written answer into usable lines, and the two stores beside
 * them, dossiers and inside jokes. The helpers work on plain strings, so their cases are tables of
 * input and result. The stores are tested in temporary folders, where each change is read back
 * from disk.
 */
#include <gtest/gtest.h>

#include "curiosity/notes.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;
using context::Tone;

TEST(CuriosityNotes, SectionLines) {
  const std::string answer =
      "# Research\n## Noticed\n- one\n* “two”\n•• three\n- nothing\n- (None)\n- ...\n## Noticed later\n- no\n"
      "## noticed  \r\n- four\n## Ideas\n- idea\n";
  // The heading must match whole, but case and trailing blanks do not matter, so "## noticed" adds
  // "four" while "Noticed later" adds nothing. Bullets and quotes are stripped, and fillers such
  // as "nothing", "(None)" and "..." are dropped.
  EXPECT_EQ(section_lines(answer, "Noticed"), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(section_lines(answer, "Ideas"), std::vector<std::string>{"idea"});
  EXPECT_TRUE(section_lines(answer, "Learned").empty());
}

TEST(CuriosityNotes, PrivateLines) {
  struct Case {
    const char* line;
    bool hidden;
  };
  // Digits alone do not hide a line: 12-34-56 a/78 holds eight and stays visible, as does a plain
  // year. Capitals do not save a line, as Diagnosis shows.
  const Case cases[] = {{"his password is hunter2", true},      {"account 123 4567 ends here", true},
                        {"born 2026-10-09 in spring", true},    {"the moth was taped in 1947", false},
                        {"call 12-34-56 a/78", false},          {"a Diagnosis came back", true}};
  for (const auto& c : cases) EXPECT_EQ(mentions_private(c.line), c.hidden) << c.line;
}

TEST(CuriosityNotes, CleanLine) {
  struct Case {
    const char* line;
    Tone tone;
    std::optional<std::string> out;
  };
  // No value means that the line is refused. The tone matters: the same line with an exclamation
  // mark is refused as Deadpan but kept as Upbeat, with its first letter raised. Deadpan lowers
  // capitals instead.
  const Case cases[] = {
      {"Want me to look into it?", Tone::Deadpan, std::nullopt},
      {"The Moth Was Real.", Tone::Deadpan, "the moth was real."},
      {"short", Tone::Deadpan, std::nullopt},
      {"a build that works, again!", Tone::Deadpan, std::nullopt},
      {"a build that works, again!", Tone::Upbeat, "A build that works, again!"},
      {"one. two. three.", Tone::Deadpan, std::nullopt},
      {"\"a quoted moth line\"", Tone::Deadpan, "a quoted moth line"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_line(c.line, c.tone), c.out) << c.line;
}

TEST(CuriosityNotes, LineTags) {
  auto bit = parse_line_tags("- the printer is still on its apology tour [bit-2].");
  ASSERT_TRUE(bit);
  EXPECT_EQ(bit->bit, 2u);
  // The full stop after the tag goes with it.
  EXPECT_EQ(bit->text, "- the printer is still on its apology tour");
  auto ids = parse_line_tags("it compiled [#12, #13] [said]");
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->ids, (std::vector<std::uint64_t>{12, 13}));
  EXPECT_TRUE(ids->said);
  EXPECT_EQ(ids->text, "it compiled");
  auto kept = parse_line_tags("a fact [see below] [learned]");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->learned);
  // Only known tags are cut out; other bracketed words remain part of the text.
  EXPECT_EQ(kept->text, "a fact [see below]");
  // The number comes from the bracketed tag, which may be written "bit #4" as well as "bit-2".
  EXPECT_EQ(parse_line_tags("bit #4 style [bit #4]")->bit, 4u);
  EXPECT_FALSE(parse_line_tags("no tag here"));
  EXPECT_FALSE(parse_line_tags("[-3]"));
}

TEST(CuriosityNotes, DossierNames) {
  EXPECT_TRUE(is_dossier_name("guitars"));
  EXPECT_FALSE(is_dossier_name("readme"));
  EXPECT_FALSE(is_dossier_name("-dash"));
  EXPECT_FALSE(is_dossier_name("Guitars"));
  test::TempDir hq;
  test::write_file(hq / "docs/guitars.md", "x");
  test::write_file(hq / "docs/research.md", "x");
  test::write_file(hq / "docs/Notes.md", "x");
  fs::create_directories(hq / "docs/folder.md");
  // One of four survives: research is refused by name, Notes has a capital, and folder.md is a
  // directory.
  EXPECT_EQ(dossier_names(hq.path()), std::vector<std::string>{"guitars"});
}

TEST(CuriosityNotes, FortyFirstJokeRemovesTheLeastCalledOldest) {
  test::TempDir data;
  // Fills the store to its limit of 40. Joke 1 is the oldest and the only one never called back,
  // so it is first to go.
  ASSERT_TRUE(change_inside_jokes(data.path(), [](std::vector<Bit>& bits) {
    for (std::uint64_t i = 1; i <= 40; ++i)
      bits.push_back(Bit{i, fmt::format("joke {}", i), "what happened", static_cast<std::int64_t>(i), std::nullopt,
                         i == 1 ? 0u : 1u});
  }));
  // "joke 5" is already there by name and is skipped, so one joke is added. That makes 41, and
  // joke 1 is removed. The new joke has no calls either, but it is younger.
  auto added = add_inside_jokes(data.path(), {{"joke 5", "a repeat by name"}, {"the new one", "a fresh moment here"}}, 100);
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(*added, 1u);
  auto bits = read_inside_jokes(data.path());
  ASSERT_EQ(bits.size(), 40u);
  EXPECT_EQ(bits.front().id, 2u);
  EXPECT_EQ(bits.back().name, "the new one");
  // The new id follows the highest in use, 40, and does not fill a gap.
  EXPECT_EQ(bits.back().id, 41u);
  // Every older joke was called back: the new one goes again, yet it counted.
  ASSERT_TRUE(change_inside_jokes(data.path(), [](std::vector<Bit>& all) {
    // With at least one call on each stored joke, the next arrival is the least called and is
    // itself removed.
    for (auto& b : all) b.calls = std::max(b.calls, 1u);
  }));
  added = add_inside_jokes(data.path(), {{"newest", "another fresh moment"}}, 200);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 1u);
  bits = read_inside_jokes(data.path());
  EXPECT_EQ(bits.size(), 40u);
  EXPECT_EQ(bits.back().name, "the new one");
}

}  // namespace
}  // namespace tamlix::curiosity
