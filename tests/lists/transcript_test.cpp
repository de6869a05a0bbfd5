/*
 * Exercises a JSONL transcript in fresh temporary folders, comparing the raw text on disk with the
 * turns that read back. Short cases build an input with line() and append it; cases about long,
 * damaged or foreign files write the text by hand first and then append or read over it. The two
 * views can differ: quiet and unreadable lines take up room on disk, yet read_transcript_lines
 * leaves them out. Counts of line breaks therefore check storage, while sizes of read results
 * check what a reader sees.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <string>
#include <thread>
#include <vector>

#include "lists/transcript.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

using test::read_all;
using test::TempDir;

// Builds an input with a fixed time, so a stored line can be compared as exact text.
TurnLineInput line(std::string role, std::string text, LineOrigin origin = LineOrigin::none()) {
  TurnLineInput in;
  in.role = std::move(role);
  in.text = std::move(text);
  in.origin = std::move(origin);
  in.ts = 1700000000;
  return in;
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Reading a path that is not there yet gives an empty list, not an error, and the append creates
// the absent data folder itself. The text is stored with its outer spaces, untrimmed.
TEST(Transcript, TheFirstAppendMakesTheFolderAndOneLine) {
  TempDir tmp;
  auto path = tmp.path() / "data" / "transcript.jsonl";
  auto read = read_transcript_lines(path, 0);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  auto added = append_transcript_turn(path, line("owner", "  hello  "));
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->appended);
  std::string text = read_all(path);
  EXPECT_EQ(count_lines(text), 1u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find(R"("role":"owner","text":"  hello  ","ts":1700000000})"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(R"({"id":"t)"));
}

// A quote inside a bad role comes back escaped, so the message stays readable. U+3000, the
// ideographic space, counts as blank like the ASCII ones, and 32769 bytes is one over the limit,
// while 32768 still fits. A refusal has to come before the file is created.
TEST(Transcript, RefusalsWriteNothing) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  struct Case {
    TurnLineInput in;
    std::string error;
  } cases[] = {
      {line("robot", "hi"), R"(role must be one of ["owner", "dovrin", "system"] (got "robot"))"},
      {line("ow\"ner", "hi"), R"(role must be one of ["owner", "dovrin", "system"] (got "ow\"ner"))"},
      {line("owner", " \n\u3000"), "a turn with no text is not a turn"},
      {line("owner", std::string(32769, 'x')),
       "that turn is 32769 bytes; the transcript accepts at most 32768 per turn, so nothing was written and the text "
       "is still yours to shorten"},
  };
  for (auto& c : cases) {
    auto r = append_transcript_turn(path, c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(append_transcript_turn(path, line("system", std::string(32768, 'x'))));
}

// An origin and a role together name a stored turn. The second owner line for turn 5 returns the
// first one's id and text with appended false, while dovrin's line for the same turn is a new one.
// A caller can thus repeat an append without storing it twice.
TEST(Transcript, AnOriginIsStoredOnce) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  auto first = append_transcript_turn(path, line("owner", "first", LineOrigin::turn(5)));
  auto again = append_transcript_turn(path, line("owner", "second", LineOrigin::turn(5)));
  ASSERT_TRUE(first && again);
  EXPECT_FALSE(again->appended);
  EXPECT_EQ(again->turn.id, first->turn.id);
  EXPECT_EQ(again->turn.text, "first");
  auto hers = append_transcript_turn(path, line("dovrin", "reply", LineOrigin::turn(5)));
  ASSERT_TRUE(hers);
  EXPECT_TRUE(hers->appended);
  // A quiet notice is never read back, yet still counts for its report.
  ASSERT_TRUE(append_transcript_turn(path, line("dovrin", "quiet", LineOrigin::quiet_report("Log/Reports/a.md"))));
  // A shown report for a path already noted quietly is a duplicate too, and the answer is the
  // stored quiet turn, not the new input.
  auto shown = append_transcript_turn(path, line("dovrin", "shown", LineOrigin::report("Log/Reports/a.md")));
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->appended);
  EXPECT_TRUE(shown->turn.quiet);
  EXPECT_TRUE(report_notice_quiet(tmp.path(), "Log/Reports/a.md"));
  auto read = read_transcript_lines(path, 0);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(count_lines(read_all(path)), 3u);
}

// Near misses guard the match: turn 5 must not be found in 15, nor turn 1, and of the two real
// lines for turn 5 the later, c, wins over a. The role has to agree as well.
TEST(Transcript, TheNewestLineOfAnOriginIsTheStoredOne) {
  // Lines another writer left: turn 15 holds turn 5's digits, turn 5 is there
  // twice, and a report path that JSON writes escaped.
  const std::string text =
      R"({"id":"a","role":"owner","text":"older","ts":1,"turn_id":5})" "\n"
      R"({"id":"b","role":"owner","text":"other turn","ts":2,"turn_id":15})" "\n"
      R"({"id":"c","role":"owner","text":"newer","ts":3,"turn_id":5})" "\n"
      R"({"id":"d","role":"dovrin","text":"note","ts":4,"report_path":"Log/Reports/\"q\".md"})" "\n";
  auto five = find_stored_line(text, LineOrigin::turn(5), "owner");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->id, "c");
  EXPECT_FALSE(find_stored_line(text, LineOrigin::turn(5), "dovrin"));
  EXPECT_FALSE(find_stored_line(text, LineOrigin::turn(1), "owner"));
  auto quoted = find_stored_line(text, LineOrigin::report("Log/Reports/\"q\".md"), "");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->id, "d");
}

// The words are given in lower case and meet text of either case, so .htm finds .HTML. Line c
// shows that quiet turns are included here, unlike in read_transcript_lines, and the line that is
// not JSON is skipped although it holds .pdf.
TEST(Transcript, LinesHoldingAWordAreReadInFileOrderWhateverTheirCase) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  test::write_file(path, R"({"id":"a","role":"dovrin","text":"see /srv/A.PDF","ts":1})" "\n"
                         R"({"id":"b","role":"owner","text":"thanks","ts":2})" "\n"
                         "{not json .pdf\n"
                         R"({"id":"c","role":"dovrin","text":"and /srv/b.html","ts":3,"quiet":true})" "\n"
                         R"({"id":"d","role":"dovrin","text":"/a.pdf, /b.HTML and /c.pdf","ts":4})" "\r\n"
                         R"({"id":"e","role":"owner","text":"no page here.","ts":5})" "\n"
                         R"({"id":"f","role":"owner","text":"last /z.Pdf","ts":6})");
  std::vector<std::string> ids;
  for (const auto& t : transcript_lines_holding(test::read_all(path), {".htm", ".pdf"})) ids.push_back(t.id);
  // Each line once, however many words it holds; the last line needs no line break.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d", "f"}));
}

// The sum behind the numbers: 2000 old lines, one line that is not JSON and the new one make 2002,
// with blank lines not counted. The cap of 2000 drops the oldest two, old0 and old1, so old2 is
// the first one kept.
TEST(Transcript, CapsAtTwoThousandAndKeepsOtherLinesByteForByte) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  std::string seed;
  for (int i = 0; i < 2000; ++i)
    seed += fmt::format(R"({{"id":"old{}","role":"owner","text":"line {}","ts":{}, "turn_id":{}}})", i, i, i, i) +
            (i == 5 ? "\r\n\n  \n" : "\n");
  seed += "{not json\n";
  test::write_file(path, seed);
  ASSERT_TRUE(append_transcript_turn(path, line("dovrin", "newest")));
  std::string text = read_all(path);
  EXPECT_EQ(count_lines(text), 2000u);
  // Entry old5 was ended with a carriage return and followed by two blank lines. The rewrite drops
  // these, and the count above would be off if blanks took a place under the cap.
  EXPECT_EQ(text.find("\r"), std::string::npos);
  EXPECT_EQ(text.find(R"("id":"old0")"), std::string::npos);
  EXPECT_EQ(text.find(R"("id":"old1")"), std::string::npos);
  // The space before turn_id is not how the append writes a line, so finding it shows that old
  // lines are copied as text, not parsed and written again.
  EXPECT_NE(text.find(R"({"id":"old2","role":"owner","text":"line 2","ts":2, "turn_id":2})"), std::string::npos);
  EXPECT_NE(text.find("{not json\n"), std::string::npos);
  auto read = read_transcript_lines(path, 5000);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1999u);  // the undecodable line is skipped
  EXPECT_EQ(read->back().text, "newest");
  auto last = read_transcript_lines(path, 1);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ(last->front().text, "newest");
  EXPECT_EQ(largest_transcript_turn_id(path), 1999u);
}

// A file longer than the cap (written by hand, not through the append): the
// newest lines that read are kept, whatever lies between them.
TEST(Transcript, ReadsTheNewestLinesOfALongFile) {
  // A line is quiet where i leaves 1 when divided by 7, as 2598 does. The three newest that show
  // are therefore 2599, 2597 and 2596, with a line that is not JSON and a blank one to read past
  // in between.
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  std::string text;
  for (int i = 0; i < 2600; ++i) {
    const bool quiet = i % 7 == 1;
    text += fmt::format(R"({{"id":"n{}","role":"dovrin","text":"line {}","ts":{}{}}})", i, i, i,
                        quiet ? R"(,"quiet":true)" : "");
    text += i == 2597 ? "\r\n{not json\n \n" : "\n";
  }
  test::write_file(path, text + "\n");
  struct Case {
    std::uint64_t limit;
    std::size_t size;
    const char* first;
  };
  // For the full 2000: n266 to n2599 are 2334 lines, of which 334 are quiet, leaving 2000. A limit
  // of 0 means the cap, and 9000 is brought down to it.
  for (const Case& c : {Case{1, 1, "n2599"}, Case{3, 3, "n2596"}, Case{0, 2000, "n266"}, Case{9000, 2000, "n266"}}) {
    auto read = read_transcript_lines(path, c.limit);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), c.size) << c.limit;
    EXPECT_EQ(read->front().id, c.first) << c.limit;
    EXPECT_EQ(read->back().id, "n2599") << c.limit;
    EXPECT_TRUE(std::none_of(read->begin(), read->end(), [](const core::Turn& t) { return t.quiet; }));
  }
}

// Four threads append 25 lines each. Fewer than 100 lines would mean that writers overwrote one
// another, and fewer than 100 ids that two of them drew the same one.
TEST(Transcript, ConcurrentWritersLoseNothingAndIdsDiffer) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(append_transcript_turn(path, line("owner", fmt::format("w{} {}", t, i))));
    });
  for (auto& w : writers) w.join();
  auto read = read_transcript_lines(path, 0);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 100u);
  std::set<std::string> ids;
  for (const auto& t : *read) ids.insert(t.id);
  EXPECT_EQ(ids.size(), 100u);
}

// Outer spaces are trimmed from an ask id, but one with a space inside is dropped, and the
// answered mark goes with it. The turn itself is still stored.
TEST(Transcript, AskIdsAndReferenceIdsAreCleaned) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  auto in = line("dovrin", "answer");
  in.ask = AskLink{"q 1", true};
  auto added = append_transcript_turn(path, in);
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->turn.ask_id);
  EXPECT_FALSE(added->turn.ask_answered);
  in.ask = AskLink{" q-1 ", true};
  added = append_transcript_turn(path, in);
  EXPECT_EQ(added->turn.ask_id, "q-1");
  EXPECT_TRUE(added->turn.ask_answered);

  // Five blank ids come first. If they used up places, only 15 real ones would fit in the 20; as
  // they do not, a-0 leads a full list.
  std::vector<std::string> ids = {"", " ", "\t", "  ", "   "};
  for (int i = 0; i < 25; ++i) ids.push_back(fmt::format("a-{}", i));
  auto kept = clean_ref_ids(ids);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "a-0");
  EXPECT_EQ(clean_ref_ids({std::string(65, 'x'), "a b", "  a-1  ", std::string(64, 'y')}),
            (std::vector<std::string>{"a-1", std::string(64, 'y')}));
}

TEST(Transcript, TheLastLinesComeFromTheFilesEndPastADamagedLine) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  // Long enough that the lines wanted lie beyond the first stretch read from the end.
  std::string text;
  const std::string filler(300, 'x');
  for (int i = 1; i <= 3000; ++i)
    text += fmt::format(R"({{"id":"t{}","role":"owner","text":"{} {}","ts":{}}})", i, i, filler, i) + "\n";
  text += "{\"id\":\"bad\",\"role\":\"owner\",\"text\":\"\xff\xfe\",\"ts\":1}\n";
  text += R"({"id":"last","role":"dovrin","text":"done","ts":3001})" "\n";
  test::write_file(path, text);
  auto read = read_transcript_lines(path, 1500);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1500u);
  // The limit counts lines that read: last and 1499 others, t1502 to t3000. Were the damaged line
  // counted, the first would be t1503.
  EXPECT_EQ(read->front().id, "t1502");
  EXPECT_EQ(read->back().id, "last");
  EXPECT_EQ((*read)[1498].id, "t3000");
  // No limit reads as many as the store keeps.
  auto all = read_transcript_lines(path, 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), kTranscriptCap);
  EXPECT_EQ(all->front().id, "t1002");
}

// One byte that is not UTF-8 costs its own line: appends, duplicates, the
// turn ids and every reader go on from the lines that still read.
TEST(Transcript, ADamagedLineCostsThatLineOnly) {
  TempDir tmp;
  auto path = tmp.path() / "transcript.jsonl";
  // The byte e9 followed by a quote is not valid UTF-8. The turn id of 99 is above the others, so
  // a reader that still took numbers from this line would be found out by the 41 expected below.
  const std::string damaged = "{\"id\":\"bad\",\"role\":\"owner\",\"text\":\"caf\xe9\",\"ts\":2,\"turn_id\":99}";
  test::write_file(path, R"({"id":"a","role":"owner","text":"hello","ts":1,"turn_id":40})" "\n" + damaged + "\n" +
                             R"({"id":"b","role":"dovrin","text":"hi","ts":3,"turn_id":41})" "\n");
  EXPECT_EQ(largest_transcript_turn_id(path), 41u);

  auto added = append_transcript_turn(path, line("owner", "still there?", LineOrigin::turn(42)));
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->appended);
  auto again = append_transcript_turn(path, line("owner", "still there?", LineOrigin::turn(42)));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->appended) << "the line stored a moment ago is found past the damaged one";
  const std::string text = read_all(path);
  EXPECT_EQ(count_lines(text), 4u);
  EXPECT_NE(text.find(damaged + "\n"), std::string::npos) << "the damaged line is kept as it was";
  EXPECT_EQ(largest_transcript_turn_id(path), 42u);

  auto every = read_every_transcript_line(path);
  ASSERT_TRUE(every) << every.error();
  std::vector<std::string> ids;
  for (const auto& t : *every) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", added->turn.id}));
  EXPECT_EQ(transcript_lines_holding(text, {"hello"}).size(), 1u);
  auto shown = read_transcript_lines(path, 0);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->size(), 3u);
  EXPECT_TRUE(find_stored_line_in(path, LineOrigin::turn(41), "dovrin"));
}

}  // namespace
}  // namespace tamlix::lists
