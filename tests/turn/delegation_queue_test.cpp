/*
 * Follows his request from a turn into QUEUE.md: queue_from_turn decides whether a row is wanted,
 * then adds one, refines a recent one or reports that it is there already. Turn supplies the HQ
 * with its kit, the guard, and the link list that calls within a test share. The result shows in
 * several places that must agree: the returned outcome and message, the queue file, and the run's
 * meta with its links. The last test covers the link helpers by themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "core/text.hpp"
#include "turn/kit_hq.hpp"
#include "lists/queue_rows.hpp"
#include "support/test_support.hpp"
#include "turn/delegation_queue.hpp"
#include "turn/events_heard.hpp"

namespace tamlix::turn {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_file;


// busy comes before guard because guard is built from it, and members are initialised in the order
// they are declared. The guard's 7 is the turn number the activity events are checked for.
struct Turn {
  Turn() : home_env("HOME", tmp.path().string()), data_env("XDG_DATA_HOME", (tmp / "xdg").string()) {
    fs::create_directories(hq);
    fs::create_directories(data);
    test_events::lay_out_kit_hq(hq);
  }
  // A run id of the turn's form, seconds and a number, unique in this test.
  core::RunMeta run(const std::string& prompt) {
    core::RunMeta meta;
    meta.run_id = fmt::format("{}-{}", core::unix_now_secs(), ++runs_made);
    meta.prompt = prompt;
    return meta;
  }
  std::uint64_t runs_made = 0;
  QueueFromTurn file(core::RunMeta& meta, DelegationState state = DelegationState::queued) {
    return queue_from_turn(guard, hq, data, meta, links, state, 0, std::nullopt);
  }
  test::TempDir tmp;
  test::ScopedEnv home_env;
  test::ScopedEnv data_env;
  fs::path hq = tmp / "HQ";
  fs::path data = tmp / "data";
  std::atomic<bool> busy{true};
  TurnGuard guard{busy, 7, false, core::Brain::viviro, Speed::delegation};
  std::vector<core::TurnLink> links;
};

// Counts open rows whose whole text is words: the opening box and the two spaces before the
// comment are part of the match, so "Make a logo" does not count a row that reads "Make a logo for
// the bakery".
std::size_t rows_with(const std::string& text, const std::string& words) {
  std::size_t n = 0;
  for (std::size_t at = text.find("- [ ] " + words + "  <!--"); at != std::string::npos;
       at = text.find("- [ ] " + words + "  <!--", at + 1))
    ++n;
  return n;
}

TEST(DelegationQueue, RowsThatAreNotWanted) {
  Turn t;
  test_events::EventsHeard heard;
  auto report = t.run("Fix the login page");
  report.report = "Log/Reports/x.md";
  EXPECT_EQ(t.file(report).outcome, "queue-skipped");
  auto question = t.run("where is the login page?");
  auto asked = t.file(question);
  EXPECT_EQ(asked.outcome, "queue-skipped");
  EXPECT_EQ(asked.message, "his message is a question, not a request; QUEUE.md is left alone");
  EXPECT_FALSE(fs::exists(t.hq / "QUEUE.md"));
  EXPECT_TRUE(t.links.empty());
  auto lines = heard.named("dovrin://turn-activity");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["turn_id"], 7);
  EXPECT_EQ(lines[1]["kind"], "note");
  EXPECT_EQ(lines[1]["name"], "queue-skipped");
  EXPECT_EQ(lines[1]["detail"], asked.message);
  EXPECT_EQ(lines[1]["icon"], "note");
  // The short form is 48 characters, 47 of the message and the ellipsis, while detail above keeps
  // the message whole.
  EXPECT_EQ(lines[1]["words"], "his message is a question, not a request; QUEUE…");
}

TEST(DelegationQueue, OneRowForOneRequest) {
  Turn t;
  auto meta = t.run("Fix the login page on the marketing site so it remembers me");
  auto first = t.file(meta);
  EXPECT_EQ(first.outcome, "queued");
  EXPECT_EQ(first.message, "added to QUEUE.md as status:queued");
  std::string queue = read_all(t.hq / "QUEUE.md");
  EXPECT_EQ(rows_with(queue, meta.prompt), 1u) << queue;
  EXPECT_NE(queue.find("status:queued"), std::string::npos);
  EXPECT_TRUE(meta.queued);
  // The mark is also on disk, so a reader that loads the run afresh sees that its row is filed.
  auto stored = core::read_run_meta(t.data, meta.run_id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->queued);
  ASSERT_EQ(t.links.size(), 1u);
  EXPECT_EQ(t.links[0].kind, "queue");
  EXPECT_EQ(t.links[0].label, meta.prompt);
  EXPECT_EQ(t.links[0].tool_id, "app-queue");
  ASSERT_TRUE(meta.links);
  EXPECT_EQ(meta.links->size(), 1u);

  // The follower's second call for the same run.
  EXPECT_EQ(t.file(meta, DelegationState::needs_owner).outcome, "queue-already");
  EXPECT_EQ(t.links.size(), 1u);
  // Another run with the same words: the kit finds the open row.
  auto twin = t.run(meta.prompt);
  // twin has its own run id and has not been filed, so here the answer rests on the row's text in
  // QUEUE.md and not on the run.
  auto already = t.file(twin, DelegationState::needs_owner);
  EXPECT_EQ(already.outcome, "queue-already") << already.message << "\n" << read_all(t.hq / "QUEUE.md");
  EXPECT_TRUE(already.message.starts_with("QUEUE.md already has this request as a row; not adding a second: "));
  EXPECT_EQ(rows_with(read_all(t.hq / "QUEUE.md"), meta.prompt), 1u);
}

TEST(DelegationQueue, HisRecentRowIsRefinedInsteadOfASecondOne) {
  Turn t;
  std::string hour_ago = core::utc_stamp(core::unix_now_secs() - 3600);
  write_file(t.hq / "QUEUE.md", fmt::format("# Queue\n\n- [ ] Make a logo  <!-- status:queued added:{} kind:request -->\n", hour_ago));
  auto meta = t.run("Make a logo for the bakery in dark green with a wheat sheaf and round letters");
  // A request one hour old still counts as recent, and the new prompt opens with its words, so the
  // row's text is replaced. The state asked for is needs_owner, yet the refined row must not take
  // it.
  auto refined = t.file(meta, DelegationState::needs_owner);
  EXPECT_EQ(refined.outcome, "queued") << refined.message;
  EXPECT_EQ(refined.message, "refined his queued QUEUE.md row instead of adding a second: Make a logo");
  std::string queue = read_all(t.hq / "QUEUE.md");
  EXPECT_EQ(rows_with(queue, meta.prompt), 1u) << queue;
  EXPECT_EQ(queue.find("- [ ] Make a logo  <!--"), std::string::npos) << queue;
  EXPECT_EQ(queue.find("needs-owner"), std::string::npos);
}

TEST(DelegationQueue, AFullListOfLinksStillGetsItsRow) {
  Turn t;
  // Twelve links fill the list: the row is still written, but no thirteenth link is added and
  // meta.links stays unset.
  for (int i = 0; i < 12; ++i) t.links.push_back(core::TurnLink{"file", fmt::format("f{}", i), fmt::format("/f{}", i), {}, {}});
  auto meta = t.run("Build the newsletter signup form for the site");
  EXPECT_EQ(t.file(meta, DelegationState::needs_owner).message,
            "added to QUEUE.md as status:needs-owner: her turn did the work, try it");
  EXPECT_EQ(t.links.size(), 12u);
  EXPECT_FALSE(meta.links);
  EXPECT_NE(read_all(t.hq / "QUEUE.md").find("status:needs-owner"), std::string::npos);
}

}  // namespace
}  // namespace tamlix::turn

namespace tamlix::core {
namespace {

TEST(TurnLinks, LabelsAndRepeats) {
  EXPECT_EQ(link_record("queue", "\n  \n  Fix it  \nmore", "").label, "Fix it");
  std::string long_line(130, 'x');
  // A label holds at most 120 characters: 130 become 119 and an ellipsis, exactly 120 stay as they
  // are.
  EXPECT_EQ(link_record("queue", long_line, "").label, std::string(119, 'x') + "…");
  EXPECT_EQ(link_record("queue", std::string(120, 'x'), "").label, std::string(120, 'x'));
  std::vector<TurnLink> links;
  EXPECT_TRUE(add_turn_link(links, TurnLink{"queue", "a", "", "", "app-queue"}));
  EXPECT_FALSE(add_turn_link(links, TurnLink{"queue", "a", "", "", "x"}));          // same kind, label and target
  EXPECT_FALSE(add_turn_link(links, TurnLink{"queue", "b", "", "", "app-queue"}));  // same tool, kind and target
  // Neither label b nor tool y is in the list, so both rules let it in; the two refused links
  // above were not kept and do not count.
  EXPECT_TRUE(add_turn_link(links, TurnLink{"queue", "b", "", "", "y"}));
  EXPECT_TRUE(page_link("https://a.example"));
  EXPECT_FALSE(page_link("mailto:me@a.example"));
}

}  // namespace
}  // namespace tamlix::core
