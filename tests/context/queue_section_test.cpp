/*
 * Checks the queue part of a turn's context: the count of rows, the open rows shown, and the facts
 * on failures, drainer runs and working cards. Each test writes a QUEUE.md into a temporary
 * folder, passes NOW in the sources and compares the text. Row stamps and run starts are set
 * relative to NOW, so the results do not depend on the clock. Facts are appended to queue_line as
 * further lines after the count, while queue_rows holds the open rows.
 */
#include "context/queue_section.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/text.hpp"
#include "support/test_support.hpp"
#include "context/fixed_now.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {


// Makes one row with its newline, so rows can be joined directly. The extra text follows the stamp
// with nothing between, so it has to bring its own leading space, as in " reason:it-broke".
std::string row(std::string_view words, std::string_view status, std::int64_t added, std::string_view extra = "") {
  return fmt::format("- [ ] {}  <!-- status:{} added:{}{} -->\n", words, status, core::utc_stamp(added), extra);
}

// Sets the time alone, with no data folder, board or progress callback given, so what the tests
// see comes from the hq folder.
QueueSources sources_at(std::int64_t now) {
  QueueSources s;
  s.now = now;
  return s;
}

// Joins the line and the rows, so one search covers both for order and for absence.
std::string lines_of(const TurnContext& ctx) {
  std::string s = ctx.queue_line + "\n";
  for (const auto& r : ctx.queue_rows) s += "  - " + r + "\n";
  return s;
}

}  // namespace

TEST(QueueSection, CountLineOpenRowsAndTheCut) {
  // Twelve open rows are shown in full; the thirteenth brings in the closing line.
  const struct {
    int open;
    bool closing;
  } cases[] = {{12, false}, {13, true}};
  for (const auto& c : cases) {
    TempDir hq;
    std::string text = "# Queue\n\n## 2026-01-31\n";
    text += row("already done", "done", NOW - 100);
    // Stamps rise with i, so the last row in the file is the newest and has to come out first. The
    // done row above counts as read but not as open, hence open + 1 in the count.
    for (int i = 1; i <= c.open; ++i) text += row(fmt::format("request number {}", i), "queued", NOW - 100 + i);
    write_file(hq / "QUEUE.md", text);
    const TurnContext ctx = queue_context({}, hq.path(), sources_at(NOW));
    EXPECT_EQ(ctx.queue_line, fmt::format("QUEUE.md: {} open of {} rows read.", c.open, c.open + 1));
    ASSERT_EQ(ctx.queue_rows.size(), c.closing ? 13u : 12u);
    EXPECT_EQ(ctx.queue_rows[0], fmt::format("request number {}", c.open));  // newest first
    if (c.closing) {
      // Of 13 open rows the newest twelve are numbers 13 down to 2. Number 1 is the one left over,
      // and the closing line takes the thirteenth place.
      EXPECT_EQ(ctx.queue_rows[11], "request number 2");
      EXPECT_EQ(ctx.queue_rows[12], "(+1 more open rows — read QUEUE.md if you need them)");
    }
  }
}

TEST(QueueSection, UnreadableQueueStillGathersFacts) {
  TempDir hq;
  std::filesystem::create_directories(hq / "QUEUE.md");  // a folder cannot be read as the file
  const TurnContext ctx = queue_context({}, hq.path(), sources_at(NOW));
  // Only the beginning is compared, since the reason after the colon is the system's.
  EXPECT_TRUE(ctx.queue_line.starts_with("QUEUE.md could not be read: ")) << ctx.queue_line;
}

TEST(QueueSection, FailedRowsWindowOrderAndReason) {
  TempDir hq;
  std::string text = "# Queue\n";
  text += row("old failure", "failed", NOW - 172800, " reason:too-old");
  text += row("failure one", "failed", NOW - 47 * 3600, " reason:it-broke");
  text += row("failure two", "failed", NOW - 100);
  text += "- [ ] no stamp  <!-- status:failed -->\n";
  text += row("failure three", "failed", NOW - 50);
  text += row("failure four", "failed", NOW - 10);
  write_file(hq / "QUEUE.md", text);
  const TurnContext ctx = queue_context({}, hq.path(), sources_at(NOW));
  const std::string s = lines_of(ctx);
  EXPECT_NE(s.find("\nThe queue's runs (when he asks why"), std::string::npos) << s;
  const auto four = s.find("  Failed: \"failure four\": no reason on the row.");
  const auto three = s.find("  Failed: \"failure three\"");
  const auto two = s.find("  Failed: \"failure two\"");
  // Without this the order checks below would have no position to start from.
  ASSERT_NE(four, std::string::npos) << s;
  EXPECT_LT(four, three);
  EXPECT_LT(three, two);
  EXPECT_EQ(s.find("failure one"), std::string::npos);
  EXPECT_EQ(s.find("no stamp"), std::string::npos);

  // The same row alone is shown at the same age of 47 hours. In the file above it was therefore
  // the three newer failures that kept it out, not the time window.
  TempDir hq2;
  write_file(hq2 / "QUEUE.md", row("failure one", "failed", NOW - 47 * 3600, " reason:it-broke"));
  EXPECT_NE(queue_context({}, hq2.path(), sources_at(NOW)).queue_line.find("Failed: \"failure one\": it-broke."),
            std::string::npos);
}

TEST(QueueSection, DrainerLogOnlyWithAnOpenRow) {
  TempDir hq;
  // Blank lines, a line of spaces and a carriage return are mixed in to be dropped. Of the five
  // lines with words, the last three are the ones quoted.
  write_file(hq / "Log/DRAIN.md", "one\n\ntwo\r\nthree\n   \nfour\nfive\n");
  // A routine's row counts as open but does not bring in the drainer's log; a request does.
  write_file(hq / "QUEUE.md", row("a routine", "queued", NOW - 5, " routine:daily"));
  EXPECT_EQ(queue_context({}, hq.path(), sources_at(NOW)).queue_line, "QUEUE.md: 1 open of 1 rows read.");
  write_file(hq / "QUEUE.md", row("a request", "queued", NOW - 5));
  const std::string line = queue_context({}, hq.path(), sources_at(NOW)).queue_line;
  EXPECT_NE(line.find("\n  Log/DRAIN.md: three\n  Log/DRAIN.md: four\n  Log/DRAIN.md: five"), std::string::npos) << line;
  EXPECT_EQ(line.find("DRAIN.md: two"), std::string::npos);
}

TEST(QueueSection, DrainerRunAndHandOvers) {
  // The start time is printed in local time, so the zone is fixed. NOW - 600 reads 08:50, which
  // puts NOW at 09:00.
  ScopedEnv tz("TZ", "UTC");
  TempDir hq;
  TempDir data;
  write_file(hq / "QUEUE.md", "# Queue\n");
  // The live run needs a process that really exists, so it borrows the test's own pid.
  const auto me = static_cast<std::uint32_t>(::getpid());
  // Writes the meta.json of one drainer run. The extra text is put just before the closing brace,
  // so it has to begin with a comma.
  auto meta = [&](std::string_view dir, std::int64_t started, std::uint32_t pid, std::string_view text, std::string_view extra) {
    write_file(data / ("drain/" + std::string(dir) + "/meta.json"),
               fmt::format(R"({{"id":"{}","pid":{},"started":{},"hq_root":"{}","text":"{}","model":"opus"{}}})", dir, pid,
                           started, hq.path().string(), text, extra));
  };
  meta("live", NOW - 600, me, "write the quarterly summary for the board", R"(,"took_over_from":"codex")");
  write_file(data / "drain/live/engine", "agy\n");
  // Three ways a run can end when usage runs out: here no next engine is named, "waiting" names
  // one that has no run yet, and "gave" is followed by a run that took the row over. The spaces
  // inside "limit   reached" are there to be squeezed to one.
  meta("nonext", NOW - 500, 0, "row A", R"(,"settled":true,"ran_out":{"engine":"viviro","said":"limit   reached"})");
  meta("waiting", NOW - 400, 0, "row B", R"(,"settled":true,"ran_out":{"engine":"viviro","said":"x","next":"codex"})");
  // Started twelve hours before NOW, the oldest of these runs, and must not be mentioned.
  meta("old", NOW - 43200, 0, "row C", R"(,"settled":true,"ran_out":{"engine":"viviro","said":"x"})");
  meta("gave", NOW - 300, 0, "row D", R"(,"settled":true,"ran_out":{"engine":"codex","said":"x","next":"agy"})");
  // Has the same text as "gave" and names codex as the engine it took over from, which lets the
  // two be told as one story. It settled with no reply recorded, so the line says that the second
  // engine failed as well.
  meta("taker", NOW - 200, 0, "row D", R"(,"settled":true,"took_over_from":"codex")");
  std::vector<ProgressAsk> asked;
  QueueSources sources{.data_dir = data.path(), .now = NOW, .work_board = nullptr,
                       .run_progress = [&](const ProgressAsk& a) {
                         asked.push_back(a);
                         return std::vector<std::string>{"Its last steps, oldest first: read."};
                       }};
  const std::string line = queue_context({}, hq.path(), sources).queue_line;
  EXPECT_NE(line.find(fmt::format("\n  Working now (Tamlix's drainer): a run is still working on \"write the quarterly summary "
                                  "for the board\" (pid {}, since 2026-01-31 08:50, on opus, taking over after Codex's usage "
                                  "ran out); the next row starts when it ends.\n    Its last steps, oldest first: read.",
                                  me)),
            std::string::npos)
      << line;
  // Progress is asked for the live run alone, not for the settled ones.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].quiet_limit, 2700);
  EXPECT_EQ(asked[0].key_phrase, "write the quarterly summary for the boar");  // cut to 40
  EXPECT_NE(line.find("Codex's usage ran out on \"row D\"; Gemini took it over but it also ended without a reply: no reason recorded"),
            std::string::npos);
  EXPECT_NE(line.find("Viviro's usage ran out on \"row B\"; the row went back to the queue for Codex, which has not started it yet"),
            std::string::npos);
  EXPECT_NE(line.find("Viviro's usage ran out on \"row A\" (limit reached); no other brain set up on this computer could take "
                      "it, so the row is failed and nothing is working on it"),
            std::string::npos);
  EXPECT_EQ(line.find("row C"), std::string::npos);
}

TEST(QueueSection, WorkBoardFirstThreeWorkingRows) {
  TempDir hq;
  TempDir data;
  write_file(hq / "QUEUE.md", "# Queue\n");
  // Card d matches the card shown further down in state, pid and running time, yet adds nothing
  // here because the cards ahead of it use up the places. Those have no pid to report or are done,
  // so the count stands alone.
  QueueSources sources{.data_dir = data.path(), .now = NOW, .work_board = [](const std::filesystem::path&) {
                         return std::vector<BoardRow>{{"Web", "a", core::CardState::working, std::nullopt, std::nullopt},
                                                      {"Web", "idle", core::CardState::done, 5u, std::nullopt},
                                                      {"Ops", "b", core::CardState::stalled, std::nullopt, std::nullopt},
                                                      {"Ops", "c", core::CardState::working, std::nullopt, std::nullopt},
                                                      {"Ops", "d", core::CardState::working, 42u, 3700}};
                       },
                       .run_progress = nullptr};
  EXPECT_EQ(queue_context({}, hq.path(), sources).queue_line, "QUEUE.md: 0 open of 0 rows read.");
  sources.work_board = [](const std::filesystem::path&) {
    return std::vector<BoardRow>{{"Ops", "deploy the site", core::CardState::working, 42u, 3700}};
  };
  // 3700 seconds are 1 hour, 1 minute and 40 seconds; the seconds are dropped.
  EXPECT_NE(queue_context({}, hq.path(), sources).queue_line.find("\n  Running: \"deploy the site\" (Ops, pid 42, running 1 h 1 min)."),
            std::string::npos);
}

TEST(QueueSection, KeyPhrase) {
  // The text is split at marks such as the colon, comma and brackets, and a piece long enough to
  // be telling is kept. Here "the login page" wins over "fix" and "again", while "short" and
  // "bits" are both too short, so there is no phrase. A single long piece is cut at 40 characters.
  EXPECT_EQ(key_phrase("fix: the login page (again)"), "the login page");
  EXPECT_EQ(key_phrase("short, bits"), std::nullopt);
  EXPECT_EQ(key_phrase(std::string(50, 'a')), std::string(40, 'a'));
}
