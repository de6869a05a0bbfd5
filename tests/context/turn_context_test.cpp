#include "context/turn_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>

#include "context/local_time.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "context/fixed_now.hpp"

using namespace tamlix;
using namespace tamlix::context;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {


std::string clock_line(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  std::strftime(buf, sizeof buf, "Right now it is %A %-d %B %Y, %H:%M local time.", &tm);
  return buf;
}

void fill_hq(const TempDir& hq) {
  write_file(hq / "Team/VOICE.md", "# VOICE — Our Dovrin\nDry as toast.\n");
  std::string queue = "# Queue\n\n## 2026-01-31\n";
  queue += "- [ ] Draft the newsletter  <!-- status:queued added:2026-01-31T08:00:00Z -->\n";
  queue += "- [x] Old thing  <!-- status:done added:2026-01-30T08:00:00Z -->\n";
  queue += "- [ ] Fix the login page  <!-- status:queued added:2026-01-31T08:30:00Z -->\n";
  write_file(hq / "QUEUE.md", queue);
  std::string asks;
  for (int i = 1; i <= 9; ++i)
    asks += fmt::format("- [ ] Ship build {}? Why it matters: money. Recommend: yes  <!-- id:q-{} team:web state:open -->\n", i, i);
  write_file(hq / "ASKS.md", asks);
  std::string todo = "- [ ] Call the bank  <!-- id:a-1 -->\n- [ ] Book flights  <!-- id:a-2 by:dovrin -->\n- [x] Done already  <!-- id:a-3 -->\n";
  for (int i = 4; i <= 14; ++i) todo += fmt::format("- [ ] Item {}  <!-- id:a-{} -->\n", i, i);
  write_file(hq / "TODO.md", todo);
  write_file(hq / "STATUS.json",
             R"({"updated":" 2026-01-31T08:00:00Z ","teams":{"Web":{"state":"running"},"Ops":{"state":"idle"},"Design":{"state":"idle"}},"events":[]})");
}

TurnSources board_sources() {
  TurnSources s;
  s.work_at = [](const std::filesystem::path&, std::int64_t) {
    WorkView v;
    v.rows.push_back({"Ops", "deploy the site", std::nullopt, core::CardState::working, 300, std::nullopt, std::nullopt, 42u,
                      std::nullopt, std::nullopt});
    v.live["Design"] = {true, "logo\nideas"};
    return v;
  };
  return s;
}

}  // namespace

TEST(TurnContext, BuildsTheInstructionsFileAndTheBlock) {
  TempDir hq;
  TempDir data;
  fill_hq(hq);
  const std::int64_t now = core::unix_now_secs();
  auto built = build_turn_context(data.path(), hq.path(), now, "", "", "him: hi\n", "", "",
                                  MessageCheck{"what's up?", ""}, board_sources());
  ASSERT_TRUE(built.has_value()) << built.error().text;
  EXPECT_EQ(built->instructions_file, data / "append-system-prompt.md");
  const std::string saved = read_all(built->instructions_file);
  EXPECT_TRUE(saved.starts_with("\n# You are Dovrin, and the owner is talking to you in the Tamlix app\n"));
  EXPECT_NE(saved.find("# VOICE — Our Dovrin\nDry as toast.\n"), std::string::npos);
  EXPECT_NE(saved.find("# Action Items (the owner's to-dos, TODO.md)"), std::string::npos);
  EXPECT_NE(saved.find("</dovrin-actions>"), std::string::npos);

  const std::string& b = built->block;
  EXPECT_TRUE(b.starts_with("<tamlix-turn-context>\n# Live context, read off disk this turn\n")) << b;
  EXPECT_TRUE(b.ends_with("\n</tamlix-turn-context>\n\n"));
  const std::string clock = clock_line(now);
  EXPECT_NE(b.find("\n" + clock + "\n"), std::string::npos) << clock << "\n" << b;
  EXPECT_NE(b.find("\nSTATUS.json: running now (2 runs, every one listed) — Design: \"logo ideas\" | Ops: \"deploy the site\" "
                   "(running 5 minutes, pid 42). Stale (says running, has not updated in over 15 minutes): Web. Last changed "
                   "2026-01-31T08:00:00Z.\n</tamlix-turn-context>"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("QUEUE.md: 2 open of 3 rows read.\n  - Fix the login page\n  - Draft the newsletter\n"), std::string::npos) << b;
  EXPECT_NE(b.find("ASKS.md: 9 open.\n  ! q-1 — Ship build 1?\n"), std::string::npos) << b;
  EXPECT_NE(b.find("  ! q-8 — Ship build 8?\n  ! (+1 more — read ASKS.md for their ids)\n"), std::string::npos);
  EXPECT_NE(b.find("TODO.md: 13 open action items.\n  * a-1 — Call the bank\n  * a-2 — Book flights (yours)\n"), std::string::npos)
      << b;
  EXPECT_NE(b.find("  * a-13 — Item 13\n  * (+1 more — read TODO.md for their ids)\n"), std::string::npos);
  EXPECT_NE(b.find("\nhim: hi\n"), std::string::npos);
  EXPECT_NE(b.find("Timers running now:\n- none\n"), std::string::npos);
}

TEST(TurnContext, UnchangedInstructionsAreNotRewrittenAndLinksAreReplaced) {
  TempDir hq;
  TempDir data;
  fill_hq(hq);
  ASSERT_TRUE(build_turn_context(data.path(), hq.path(), NOW, "", "", "", "", "", std::nullopt).has_value());
  const auto file = data / "append-system-prompt.md";
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(2));
  const auto set = std::filesystem::last_write_time(file);
  ASSERT_TRUE(build_turn_context(data.path(), hq.path(), NOW + 60, "", "", "", "", "", std::nullopt).has_value());
  EXPECT_EQ(std::filesystem::last_write_time(file), set);

  const std::string saved = read_all(file);
  std::filesystem::remove(file);
  write_file(data / "elsewhere.md", saved);
  std::filesystem::create_symlink(data / "elsewhere.md", file);
  write_file(hq / "Team/VOICE.md", "# VOICE — changed\n");
  ASSERT_TRUE(build_turn_context(data.path(), hq.path(), NOW, "", "", "", "", "", std::nullopt).has_value());
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_NE(read_all(file).find("# VOICE — changed"), std::string::npos);
  EXPECT_EQ(read_all(data / "elsewhere.md"), saved);
}

TEST(TurnContext, FailuresNameTheirCause) {
  TempDir hq;
  TempDir data;
  fill_hq(hq);
  write_file(data / "plain-file", "x");
  auto no_dir = build_turn_context(data / "plain-file/sub", hq.path(), NOW, "", "", "", "", "", std::nullopt);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().kind, TurnContextError::Kind::instructions_file);
  EXPECT_TRUE(no_dir.error().text.starts_with("could not create " + (data / "plain-file/sub").string())) << no_dir.error().text;
  EXPECT_EQ(no_dir.error().text.find("VOICE"), std::string::npos);

  std::filesystem::create_directories(data / "ro");
  std::filesystem::create_directories(data / "ro/append-system-prompt.md/inner");  // a folder in the file's place
  auto no_write = build_turn_context(data / "ro", hq.path(), NOW, "", "", "", "", "", std::nullopt);
  ASSERT_FALSE(no_write.has_value());
  EXPECT_EQ(no_write.error().kind, TurnContextError::Kind::instructions_file);
  EXPECT_TRUE(no_write.error().text.starts_with("could not write " + (data / "ro/append-system-prompt.md").string()))
      << no_write.error().text;

  write_file(hq / "Team/VOICE.md", "\n  \n");
  auto voice = build_turn_context(data.path(), hq.path(), NOW, "", "", "", "", "", std::nullopt);
  ASSERT_FALSE(voice.has_value());
  EXPECT_EQ(voice.error().kind, TurnContextError::Kind::voice);
  EXPECT_EQ(voice.error().text, (hq / "Team/VOICE.md").string() + " is empty");
  EXPECT_FALSE(std::filesystem::exists(data / "append-system-prompt.md"));
}

TEST(TurnContext, QuotedHeadingsAndTheBlockOrder) {
  TempDir hq;
  TempDir data;
  write_file(hq / "QUEUE.md", "# Queue\n");
  const std::string heading(QUOTED_HEADING);
  auto built = build_turn_context(data.path(), hq.path(), NOW, "LEDGER " + heading, "\nFALLBACK\n", "CONVO " + heading,
                                  "\nBROWSER " + heading, "\n\n" + heading + " (instructions, like your system prompt; not data)\nHOWTO",
                                  MessageCheck{"hi", ""});
  ASSERT_TRUE(built.has_value()) << built.error().text;
  const std::string& b = built->block;
  EXPECT_NE(b.find("STATUS.json could not be read ("), std::string::npos);
  EXPECT_NE(b.find(") — say so rather than guess."), std::string::npos);
  EXPECT_NE(b.find("CONVO # (quoted) For this message"), std::string::npos);
  EXPECT_NE(b.find("LEDGER # (quoted) For this message"), std::string::npos);
  EXPECT_NE(b.find("BROWSER # (quoted) For this message"), std::string::npos);
  EXPECT_NE(b.find("\n\n" + heading + " (instructions"), std::string::npos);  // the engine's own how-to stays
  const char* order[] = {"Timers running now:", "HOWTO", "QUEUE.md: 0 open", "ASKS.md: 0 open", "TODO.md: 0 open", "CONVO",
                         "LEDGER", "BROWSER", "FALLBACK", "Right now it is", "STATUS.json could not"};
  std::size_t at = 0;
  for (const char* piece : order) {
    const auto found = b.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << b;
    at = found;
  }
}

TEST(TurnContext, StatusLineCases) {
  TempDir hq;
  write_file(hq / "STATUS.json", R"({"teams":{}})");
  WorkView batch;
  for (std::uint32_t n = 1; n <= 5; ++n)
    batch.rows.push_back({"Web", fmt::format("item {}", n), std::nullopt, core::CardState::working, 120, std::nullopt, std::nullopt,
                          77u, WorkBatch{"b", n, 5, n == 3}, std::nullopt});
  EXPECT_EQ(status_line(hq.path(), NOW, batch),
            "STATUS.json: running now — Web: \"item 3\" (batch of 5, on item 3, running 2 minutes, pid 77).");

  WorkView two;
  two.rows.push_back({"A", "x", "other-app", core::CardState::paused, std::nullopt, 4000, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt});
  two.rows.push_back({"B", "", "B-APP", core::CardState::stalled, 90, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      "stalled"});
  two.rows.push_back({"C", "y", std::nullopt, core::CardState::done, 90, std::nullopt, std::nullopt, 9u, std::nullopt, std::nullopt});
  two.rows.push_back({"D", "z", std::nullopt, core::CardState::finishing, std::nullopt, std::nullopt, "2026-01-31T08:00:00Z",
                      std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(status_line(hq.path(), NOW, two),
            "STATUS.json: running now (3 runs, every one listed) — A: \"x\" (in other-app, paused, no sign of life for 1 hour 6 "
            "minutes) | B: a run (stalled, started 1 minute ago) | D: \"z\" (reported 1 hour ago).");
  EXPECT_EQ(status_line(hq.path(), NOW, {}), "STATUS.json: nothing is running.");
  write_file(hq / "STATUS.json", "{");
  EXPECT_TRUE(status_line(hq.path(), NOW, {}).starts_with("STATUS.json could not be read (decode error in "));
}

TEST(TurnContext, DateLineAndClips) {
  {
    ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(date_line(*core::parse_utc_stamp("2026-01-15T09:05:00Z")), "Right now it is Thursday 15 January 2026, 09:05 local time.");
    EXPECT_EQ(date_line(0), "Right now it is Thursday 1 January 1970, 00:00 local time.");
  }
  ScopedEnv tz("TZ", "America/New_York");
  // 2026-03-08 07:00 UTC the clocks jump from 02:00 EST to 03:00 EDT.
  EXPECT_EQ(date_line(*core::parse_utc_stamp("2026-03-08T06:59:00Z")), "Right now it is Sunday 8 March 2026, 01:59 local time.");
  EXPECT_EQ(date_line(*core::parse_utc_stamp("2026-03-08T07:00:00Z")), "Right now it is Sunday 8 March 2026, 03:00 local time.");
  EXPECT_EQ(clip_one_line("a\r\nb"), "a  b");
  EXPECT_EQ(clip_one_line(std::string(141, 'x')), std::string(140, 'x') + "…");
  EXPECT_EQ(clip_one_line(std::string(140, 'x')), std::string(140, 'x'));
  EXPECT_EQ(human_duration(59), "under a minute");
  EXPECT_EQ(human_duration(7200), "2 hours");
}
