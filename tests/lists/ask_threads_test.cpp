/*
 * Checks how chat lines that carry an ask_id are gathered by decision from a JSON Lines
 * transcript. read_ask_threads gives a count, an answered flag and a latest time for each
 * decision, and read_ask_thread gives the lines of one. Counts are kept between calls, so one test
 * rewrites the same file under chosen modification times to prove that an old count isn't served
 * for new content.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "lists/ask_threads.hpp"
#include "support/test_support.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Builds one transcript line with its newline. An empty ask leaves the ask_id key out, and
// ask_answered is written only when true. Nothing is escaped, so ids must not contain quotes or
// backslashes.
std::string line(const std::string& id, std::int64_t ts, const std::string& ask, bool answered = false) {
  std::string out = "{\"id\":\"" + id + "\",\"role\":\"owner\",\"text\":\"t " + id + "\",\"ts\":" + std::to_string(ts);
  if (!ask.empty()) out += ",\"ask_id\":\"" + ask + "\"";
  if (answered) out += ",\"ask_answered\":true";
  return out + "}\n";
}

// The times of q-b run 100, 300, 200, so last_ts 300 is the highest time and not that of the last
// line. One answered line is enough to mark the thread, even with an unanswered one after it. The
// broken line, the blank line and the line without ask_id are passed over without an error.
TEST(AskThreads, CountsPerDecision) {
  TempDir tmp;
  fs::path transcript = tmp / "transcript.jsonl";
  write_file(transcript, line("1", 100, "q-b") + line("2", 300, "q-b", true) + "not json\n" + line("3", 200, "q-b") +
                             line("4", 50, "") + line("5", 70, "q-a") + "\n");
  auto threads = read_ask_threads(transcript);
  ASSERT_TRUE(threads) << threads.error();
  ASSERT_EQ(threads->size(), 2u);
  // The map is ordered by id: q-a comes first although q-b is first in the file.
  EXPECT_EQ(threads->begin()->first, "q-a");
  const AskThread& b = threads->at("q-b");
  EXPECT_EQ(b.messages, 3u);
  EXPECT_TRUE(b.answered);
  EXPECT_EQ(b.last_ts, 300);
  EXPECT_FALSE(threads->at("q-a").answered);
  EXPECT_EQ(core::json::write_compact(*threads),
            "{\"q-a\":{\"messages\":1,\"answered\":false,\"last_ts\":70},\"q-b\":{\"messages\":3,\"answered\":true,\"last_ts\":300}}");

  // A transcript that does not exist counts as one with no threads, not as a failure.
  auto missing = read_ask_threads(tmp / "none.jsonl");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

// The count is kept between polls of an unchanged transcript; any change of
// its size or times is read, also a rewrite of the same length, and one that
// put its change time back.
TEST(AskThreads, KeptCountFollowsEveryChange) {
  TempDir tmp;
  fs::path transcript = tmp / "transcript.jsonl";
  // The base time is taken once, so an_hour_ago(2) called twice sets exactly the same modification
  // time. The last rewrite below depends on that.
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto an_hour_ago = [&](int minutes) { fs::last_write_time(transcript, hour_ago + std::chrono::minutes(minutes)); };
  // Zero stands for a decision without lines and also for a failed read, but a failed read is
  // reported as a test failure as well.
  const auto messages = [&](const std::string& ask) {
    auto threads = read_ask_threads(transcript);
    EXPECT_TRUE(threads) << threads.error();
    return threads && threads->contains(ask) ? threads->at(ask).messages : 0;
  };
  write_file(transcript, line("1", 100, "q-a"));
  an_hour_ago(0);
  EXPECT_EQ(messages("q-a"), 1u);
  EXPECT_EQ(messages("q-a"), 1u);
  // Appended just now, then read again while its stamp is still fresh.
  write_file(transcript, line("1", 100, "q-a") + line("2", 200, "q-a"));
  EXPECT_EQ(messages("q-a"), 2u);
  EXPECT_EQ(messages("q-a"), 2u);
  an_hour_ago(1);
  EXPECT_EQ(messages("q-a"), 2u);
  // The same length again, another Decision, another settled time.
  write_file(transcript, line("1", 100, "q-b") + line("2", 200, "q-b"));
  an_hour_ago(2);
  EXPECT_EQ(messages("q-a"), 0u);
  EXPECT_EQ(messages("q-b"), 2u);
  // The same length with its change time put back, as a copy keeping times makes.
  write_file(transcript, line("1", 100, "q-c") + line("2", 200, "q-c"));
  // Size and modification time now both equal those of the q-b version. A count kept on these two
  // alone would still answer 2 for q-b.
  an_hour_ago(2);
  EXPECT_EQ(messages("q-b"), 0u);
  EXPECT_EQ(messages("q-c"), 2u);
  fs::remove(transcript);
  EXPECT_EQ(messages("q-b"), 0u);
}

// Two threads are interleaved with equal times, so only the ask id can tell them apart. A limit of
// 2 keeps the last two lines, 4 and 5, still in file order; 0 means no limit, and 10 is more than
// the five there are. Spaces around the id are trimmed.
TEST(AskThreads, OneThreadWithLimits) {
  TempDir tmp;
  fs::path transcript = tmp / "transcript.jsonl";
  std::string text;
  for (int i = 1; i <= 5; ++i) text += line(std::to_string(i), i, "d-report-1") + line("x" + std::to_string(i), i, "q-other");
  write_file(transcript, text);
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{{2, {"4", "5"}}, {0, {"1", "2", "3", "4", "5"}}, {10, {"1", "2", "3", "4", "5"}}}) {
    auto lines = read_ask_thread(transcript, " d-report-1 ", c.limit);
    ASSERT_TRUE(lines) << lines.error();
    std::vector<std::string> ids;
    for (const auto& t : *lines) ids.push_back(t.id);
    EXPECT_EQ(ids, c.ids) << c.limit;
  }
  // A space inside the id can't be trimmed away, so it is an error that quotes the id, unlike the
  // missing file below, which gives an empty list.
  EXPECT_EQ(read_ask_thread(transcript, "q 1", 0).error(), "not an ask id: \"q 1\"");
  auto none = read_ask_thread(tmp / "none.jsonl", "q-1", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tamlix::lists
