/*
 * Pins the grammar of the Markdown checklist rows that the lists are kept in: a box, some words
 * and an optional closing comment, the trailer, which holds key:value tokens. The tests go from
 * whole rows to single trailer values, then compare the reader for one key with the reader for
 * many keys. After that they cover the writing side, whose output must read back unchanged, and
 * the handling of fences and raw lines.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

// When is_row is false the other fields are not compared.
struct RowCase {
  std::string line;
  bool is_row;
  bool ticked;
  std::string words;  // after trimming, as a reader keeps them
  std::string trailer;
};

TEST(RowGrammar, LinesAreReadAsRowsWordsAndTrailers) {
  // A comment is the trailer only if nothing but blanks follows it, and with two comments the last
  // one counts. "<!---->" is the shortest whole comment; "<!--->" is one dash short and stays part
  // of the words. A box with no words is no row, even with a trailer.
  const std::vector<RowCase> cases = {
      {"- [ ] open  <!-- status:queued -->", true, false, "open", "status:queued"},
      {"- [x] ticked  <!-- status:done -->", true, true, "ticked", "status:done"},
      {"- [X] capital x", true, true, "capital x", ""},
      {"  - [ ] indented", false, false, "", ""},
      {"-  [ ] two spaces after the dash", false, false, "", ""},
      {"* [ ] asterisk", false, false, "", ""},
      {"- [y] other letter", false, false, "", ""},
      {"- [ ]", false, false, "", ""},
      {"- [ ] words <!-- status:done --> more words", true, false, "words <!-- status:done --> more words", ""},
      {"- [ ] a <!-- one --> b <!-- status:done -->  ", true, false, "a <!-- one --> b", "status:done"},
      {"- [ ] empty comment <!---->", true, false, "empty comment", ""},
      {"- [ ] too short <!--->", true, false, "too short <!--->", ""},
      {"- [ ] trailer only has blanks   <!--   kind:reply   -->", true, false, "trailer only has blanks", "kind:reply"},
      {"- [ ]    <!-- status:queued -->", false, false, "", ""},
      {"- [ ] café ünïcode  <!-- added:2026-01-31T09:00:00Z -->", true, false, "café ünïcode", "added:2026-01-31T09:00:00Z"},
  };
  for (const auto& c : cases) {
    auto rows = list_rows(c.line);
    ASSERT_EQ(rows.size(), c.is_row ? 1u : 0u) << c.line;
    // There is no rows[0] to look at when the line was refused.
    if (!c.is_row) continue;
    EXPECT_EQ(rows[0].ticked, c.ticked) << c.line;
    EXPECT_EQ(rows[0].words, c.words) << c.line;
    EXPECT_EQ(rows[0].trailer, c.trailer) << c.line;
  }
  // This tells a row with an empty comment from a row with none, as both give an empty trailer
  // above.
  EXPECT_TRUE(has_trailer_comment("- [ ] x <!---->"));
  EXPECT_FALSE(has_trailer_comment("- [ ] x <!--->"));
  EXPECT_FALSE(has_trailer_comment("- [ ] x <!-- a --> b"));
}

struct ValueCase {
  std::string body;
  std::string key;
  std::optional<std::string> value;
};

TEST(RowGrammar, TrailerValuesAreTheFirstTokenOfTheirKeyDecoded) {
  // Keys match in either case and the first token wins, while the value keeps its own case. A
  // percent sign is decoded only before two hex digits, so "50%" and "%2x" stay as they are. A
  // value that is empty, a lone dash or blank after decoding counts as none. The key ends at the
  // first colon, so later colons belong to the value.
  const std::vector<ValueCase> cases = {
      {"STATUS:Failed status:done", "status", "Failed"},
      {"status:done STATUS:failed", "Status", "done"},
      {"report:Reports/a%20b%25.md", "report", "Reports/a b%.md"},
      {"report:50%", "report", "50%"},
      {"report:%2x", "report", "%2x"},
      {"report:- added:", "report", std::nullopt},
      {"report:- added:", "added", std::nullopt},
      {"added:2026-01-31T09:00:00Z", "added", "2026-01-31T09:00:00Z"},
      {"path:/a:b:c", "path", "/a:b:c"},
      {"loose kind:reply", "loose", std::nullopt},
      {"reason:needs_you:_sign_in", "reason", "needs_you:_sign_in"},
      {"", "status", std::nullopt},
      {"x:%20%20", "x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(trailer_value(c.body, c.key), c.value) << c.body << " / " << c.key;
}

TEST(RowGrammar, ReadingEveryKeyInOnePassAnswersAsTheOneKeyReader) {
  // Asked twice in different case, an empty key, and one no token can carry.
  const std::vector<std::string_view> keys = {"status", "Status", "STATUS", "added", "report", "kind", "dismissed",
                                              "reason", "path",   "loose",  "",      "a:b",    "missing"};
  // Several bodies repeat a key behind a dash, an empty value or an encoded one, where the two
  // readers could disagree on which token counts. The no-break space and the line separator check
  // that both split tokens at the same characters.
  const std::vector<std::string> bodies = {
      "",
      "   ",
      "STATUS:Failed status:done Status:queued",
      "status:- status:done",
      "status: status:done",
      "Status:%20-%20 status:done",
      "report:Reports/a%20b%25.md report:other.md",
      "report:50% report:%2x report:%25%32%30",
      "added:%202026-01-31T09:00:00Z%20 ADDED:later",
      "loose status kind:reply status:done",
      "path:/a:b:c a:b:c reason:needs_you:_sign_in",
      ":lonely-value status:x",
      "dismissed:2026-01-31T09:00:00Z DISMISSED:-",
      "status:done\u00a0kind:reply\tadded:x\u2028report:r.md",
      "kind:r\u00e9%20sum\u00e9 kind:plain",
      "x:%20%20 status:%25 reason:_ kind:-%20",
  };
  for (const std::string& body : bodies) {
    // Slot k belongs to keys[k]. The slots are made anew for each body, so nothing found in one
    // body can pass for a find in the next.
    std::vector<std::optional<std::string_view>> raw(keys.size());
    find_trailer_keys(body, keys, raw);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // The one-pass reader hands back text as it stands in the body, so it must be decoded before
      // it can be compared with trailer_value.
      std::optional<std::string> one_pass = raw[k] ? decode_trailer_value(*raw[k]) : std::nullopt;
      EXPECT_EQ(one_pass, trailer_value(body, keys[k])) << body << " / " << keys[k];
    }
  }

  // The per-key reader's answers for a few of them, so both cannot drift together.
  std::vector<std::optional<std::string_view>> raw(keys.size());
  find_trailer_keys("STATUS:Failed status:done report:- :lonely path:/a:b:c", keys, raw);
  EXPECT_EQ(raw[0], "Failed");
  // One token fills the slot of every key that matches it, so the repeated spellings of status do
  // not use each other up.
  EXPECT_EQ(raw[2], "Failed");
  EXPECT_EQ(raw[4], "-");  // found, so a later report token is not read; decoded it is none
  EXPECT_EQ(decode_trailer_value(*raw[4]), std::nullopt);
  EXPECT_EQ(raw[8], "/a:b:c");
  EXPECT_EQ(raw[10], "lonely");
  // "a:b" finds nothing although the path value contains it, because a token's key stops at its
  // first colon.
  EXPECT_EQ(raw[11], std::nullopt);
  EXPECT_EQ(raw[12], std::nullopt);
}

TEST(RowGrammar, ValuesAndWordsAreWrittenSoTheyReadBack) {
  // The tab comes out as %20 like the space, so the kind of blank is not kept. The percent sign
  // must be encoded as well: the value "a%20b" below would otherwise read back with a space in it.
  EXPECT_EQ(encode_trailer_value("a b\t50%"), "a%20b%2050%25");
  EXPECT_EQ(encode_trailer_value("a\u00a0b"), "a%20b");
  for (std::string value : {"Log/Reports/my report 100%.md", "plain", "a%20b"})
    EXPECT_EQ(trailer_value("k:" + encode_trailer_value(value), "k"), value);

  struct Case {
    std::string in, out;
  };
  // Comment marks are split by a space, so words taken from elsewhere cannot close a row with a
  // trailer of their own. Control characters go, the C1 range included, and runs of blanks shrink
  // to one.
  const std::vector<Case> flattened = {
      {"  two\twords\nhere  ", "two words here"},
      {"a <!-- status:done --> b", "a < !-- status:done -- > b"},
      {"bell\a gone", "bell gone"},
      {"c1\u0085 control", "c1 control"},
      {"\u009b csi", "csi"},
      {"   ", ""},
      {"<!---->", "< !---- >"},
  };
  for (const auto& c : flattened) EXPECT_EQ(sanitise_text(c.in), c.out) << c.in;
  // Underscores hold the reason together as one token, since a blank would end the value.
  EXPECT_EQ(reason_value("  it  was\tnot checked "), "it_was_not_checked");
}

TEST(RowGrammar, FencedBlocksHideRowsAndLinesKeepTheirPlace) {
  // Backtick and tilde fences both hide the rows inside them. The last fence is indented, names a
  // language and is never closed, so it hides everything to the end of the text.
  auto rows = list_rows(
      "# Queue\n- [ ] first  <!-- status:queued -->\n```\n- [ ] fenced\n```\n~~~\n- [ ] also fenced\n~~~\n"
      "- [x] ticked\r\n- [ ]    \n   ```js\n- [ ] after an open fence\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].words, "first");
  EXPECT_EQ(rows[1].words, "ticked");
  EXPECT_TRUE(rows[1].ticked);
  // Lines count from zero over the whole text, hidden ones included, so the number can be used to
  // find the line again.
  EXPECT_EQ(rows[1].line, 8u);

  std::string text = "a\r\nb\n\nc";
  auto lines = raw_lines(text);
  // The carriage return stays on the raw line, so joining gives back the same bytes even with
  // mixed line ends and no final newline; line_text is what drops it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r", "b", "", "c"}));
  EXPECT_EQ(join_raw_lines(lines), text);
  EXPECT_EQ(line_text("a\r"), "a");

  // The dash is recognised after trimming, so a padded one means no stamp too.
  EXPECT_EQ(normalise_added(std::string(" - ")), std::nullopt);
  EXPECT_EQ(normalise_added(std::string(" 2026-01-31T09:00:00Z ")), "2026-01-31T09:00:00Z");
  EXPECT_EQ(normalise_added(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tamlix::lists
