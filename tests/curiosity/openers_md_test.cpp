/*
 * Checks the Markdown file that holds possible openers: reading it, writing it, merging new lines
 * with old ones, and saving it. Each entry is a dash line whose trailing comment holds its time
 * and its sources, and a line without a source is not taken. The merge is tested on plain values,
 * with the clock and the permitted sources passed in. Saving is tested on a temporary folder and
 * must leave alone what it should not write.
 */
#include <gtest/gtest.h>

#include "curiosity/openers_md.hpp"
#include "curiosity/state.hpp"
#include "support/test_support.hpp"

namespace tamlix::curiosity {
namespace {

namespace fs = std::filesystem;

TEST(OpenersMd, ReadsEntriesWithTheirSources) {
  const auto entries = parse_openers_md(
      "# Openers\n\n"
      "- the moth line <!-- at:100 sources:ledger#12,ledger#40,said -->\n"
      "- a callback <!-- sources:bit#3 at:+200 -->\r\n"
      "- no source <!-- at:5 -->\n"
      "- no comment at all\n"
      "- bad numbers <!-- at:x sources:ledger#-1,bit#y,learned -->\n"
      "not a dash line <!-- at:1 sources:said -->\n");
  // Three of six lines count: one has no source, one has no comment, one has no dash.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "the moth line");
  EXPECT_EQ(entries[0].ids, (std::vector<std::uint64_t>{12, 40}));
  EXPECT_TRUE(entries[0].said);
  EXPECT_EQ(entries[0].at, 100);
  EXPECT_EQ(entries[1].bit, 3u);
  // at and sources may come in either order, and a plus sign before the number is accepted.
  EXPECT_EQ(entries[1].at, 200);
  // Broken numbers are dropped one by one. The learned source is enough to keep the entry, and its
  // unreadable time becomes 0.
  EXPECT_TRUE(entries[2].learned);
  EXPECT_EQ(entries[2].at, 0);
  EXPECT_TRUE(entries[2].ids.empty());
}

TEST(OpenersMd, WritesHeaderAndLinesThatReadBack) {
  // The text holds a line break and a comment opener, either of which would break the one-line
  // format. The first becomes a space and the second is removed, which leaves two spaces before
  // "sneaky".
  OpenerEntry e{7, "two\nlines <!-- sneaky", {12, 40}, 55, true, true};
  const std::string text = write_openers_md({e});
  EXPECT_TRUE(text.starts_with("# Openers\n\nWhat Dovrin might say first"));
  EXPECT_NE(text.find("Edit or delete freely.\n\n- two lines  sneaky <!-- at:55 "
                      "sources:ledger#12,ledger#40,said,learned,bit#7 -->\n"),
            std::string::npos);
  const auto back = parse_openers_md(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].bit, 7u);
  EXPECT_EQ(back[0].ids, e.ids);
}

TEST(OpenersMd, MergeChecksSourcesReadBacksAndAge) {
  const std::int64_t now = 1'000'000;
  OpenerChecks checks;
  // Passage 12, joke 2 and what was said are open as sources, while learned is closed. An entry
  // left without a source is dropped.
  checks.ledger_ids = {12};
  checks.bits = {2};
  checks.said_texts = {"The parser refactor keeps breaking the nightly build. Anyway."};
  checks.learned_ok = false;
  std::vector<OpenerEntry> fresh = {
      {std::nullopt, "only a ledger id we never showed", {99}, 0, false, false},  // no source left
      {std::nullopt, "a fact she never looked up", {}, 0, false, true},           // learned refused
      {std::nullopt, "your parser refactor keeps breaking nightly builds", {}, 0, true, false},  // reads back
      {std::nullopt, "a joke on his words", {}, 0, true, false},
      {2, "the printer is on tour", {}, 0, false, false},
      {std::nullopt, "A joke on his WORDS!", {12}, 0, false, false},  // same as an accepted one
      {std::nullopt, "already said this", {}, 0, true, false},
  };
  std::vector<OpenerEntry> kept = {
      {std::nullopt, "still fresh from before", {}, now - FRESH_SECS, true, false},
      {std::nullopt, "too old from before", {}, now - FRESH_SECS - 1, true, false},
      {std::nullopt, "a joke on his words", {}, now - 10, true, false},
  };
  // The last list holds openers already used. "already said this" matches its entry despite the
  // capital and the full stop.
  const auto merged = merge_openers(kept, fresh, checks, {"Already said this."}, now);
  std::vector<std::string> texts;
  for (const auto& m : merged) texts.push_back(m.text);
  // The joke entry comes first although it was fifth in the input. The kept copy of "a joke on his
  // words" gives way to the fresh one.
  EXPECT_EQ(texts, (std::vector<std::string>{"the printer is on tour", "a joke on his words", "still fresh from before"}));
  // Fresh entries come in with time 0 and are stamped with now, while kept ones hold their own
  // time, so they still age out.
  EXPECT_EQ(merged[0].at, now);
  EXPECT_EQ(merged[2].at, now - FRESH_SECS);
}

TEST(OpenersMd, MergeKeepsAtMostTwelve) {
  std::vector<OpenerEntry> fresh;
  // Twenty different lines with a good source, so only the cap can cut the list.
  for (int i = 0; i < 20; ++i) fresh.push_back({std::nullopt, fmt::format("line number {}", i), {}, 0, true, false});
  EXPECT_EQ(merge_openers({}, fresh, {}, {}, 5).size(), OPENERS_MD_CAP);
}

TEST(OpenersMd, ContentWordsAndReadBack) {
  // Case and the possessive 's are removed, repeats are folded into one, and small words such as
  // "it's" and "the" are left out.
  EXPECT_EQ(content_words("It's Bobby's parser, really: the PARSER's tests"),
            (std::vector<std::string>{"bobby", "parser", "tests"}));
  // Word forms are matched loosely: "parsers" and "refactoring" count, so all three words are
  // found. In the next check three of six are found, and half is not enough.
  EXPECT_TRUE(reads_back({"parser", "refactor", "nightly"}, {"the parsers refactoring broke nightly"}));
  EXPECT_FALSE(reads_back({"parser", "refactor", "nightly", "moth", "logbook", "tour"}, {"parser refactor nightly"}));
}

TEST(OpenersMd, SaveRefusesAMissingFolderAndALink) {
  test::TempDir hq;
  SaveOpeners options;
  options.fresh = {{std::nullopt, "a joke on his words", {}, 0, true, false}};
  options.now = 50;
  auto missing = save_openers_md(hq.path(), options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Team/Memory is not there");
  fs::create_directories(hq / "Team/Memory");
  test::write_file(hq / "elsewhere.md", "theirs\n");
  // Writing through the link would change a file elsewhere, so the save must refuse and the target
  // must keep its text.
  fs::create_symlink(hq / "elsewhere.md", openers_md_path(hq.path()));
  auto link = save_openers_md(hq.path(), options);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "OPENERS.md is a link; left alone");
  EXPECT_EQ(test::read_all(hq / "elsewhere.md"), "theirs\n");
  // This removes the link itself, not its target, and the save can then create a real file.
  fs::remove(openers_md_path(hq.path()));
  auto saved = save_openers_md(hq.path(), options);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, 1u);
  EXPECT_EQ(read_openers_md(hq.path()).at(0).text, "a joke on his words");
}

}  // namespace
}  // namespace tamlix::curiosity
