/*
 * Builds throwaway folders whose files have chosen sizes and ages, runs housekeeping over them,
 * then checks which paths remain and what the returned byte counts say. The helpers make large
 * files cheaply, move file times back and write run records, while needs_for supplies the
 * callbacks and the running version that housekeeping works with. A test that sets ages counts
 * them from one `now` and hands that same value to housekeeping, so a slow test run can't push a
 * file across a limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "account/update_state.hpp"
#include "cards/run_prune.hpp"
#include "core/text.hpp"
#include "runs/run_meta.hpp"
#include "support/test_support.hpp"
#include "upkeep/housekeeping.hpp"

namespace tamlix::upkeep {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr std::int64_t kDaySecs = 86'400;

// A file of `bytes` that takes no room on disk.
fs::path sparse_file(const fs::path& file, std::uint64_t bytes) {
  // The stream below doesn't create missing folders, so they have to be there first.
  fs::create_directories(file.parent_path());
  // The temporary stream creates an empty file and closes it at the end of the statement;
  // resize_file needs an existing file and then extends it as a hole. The length still reads as
  // `bytes`, which is the size the tests expect to see counted as freed.
  std::ofstream(file, std::ios::binary).flush();
  fs::resize_file(file, bytes);
  return file;
}

// Call this after the last write below `p`: adding an entry to a folder sets that folder's time to
// the present again. A failed ASSERT here returns from this helper only, so the calling test
// carries on with a failure recorded.
void age_by(const fs::path& p, std::int64_t now, std::int64_t secs) {
  const struct timespec times[2] = {{now - secs, 0}, {now - secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Gives the needs that every test here shares. The held update, install root and support folder
// stay at their defaults, and a test that needs them fills them in afterwards.
HousekeepingNeeds needs_for(std::string running = "1.4.0") {
  HousekeepingNeeds n;
  n.prune_run = [](const fs::path& data, core::RunMeta r) { return cards::prune_run_folder(data, std::move(r)); };
  n.running_version = std::move(running);
  n.version_reads = [](std::string_view v) { return account::parse_version(v).has_value(); };
  n.version_newer = account::version_newer;
  return n;
}

// Writes a run's record and a stream of `stream` bytes. The stream file itself is not aged, so a
// run's age in these tests comes from the times in its record.
void add_trimmed_run(const fs::path& data, const std::string& id, std::uint64_t turn, std::int64_t finished,
             std::string status = "finished", std::uint64_t stream = 1000) {
  core::RunMeta m;
  m.run_id = id;
  m.turn_id = turn;
  m.prompt = "hi";
  m.brain = "viviro";
  m.predicted_speed = "conversation";
  m.started_at = finished - 10;
  m.status = std::move(status);
  // A running run has no finish time, only a start that may lie far back.
  if (m.status != "running") m.finished_at = finished;
  ASSERT_TRUE(runs::write_run_meta(data, m));
  sparse_file(data / "runs" / id / "stream.jsonl", stream);
}

// Covers three outcomes for a run: the whole folder goes (200 days), only the stream goes (20
// days), or nothing goes. Turn 9 is the highest turn number, so its record outlives its age
// although its stream doesn't, and a run still marked running keeps its stream at 200 days.
TEST(Housekeeping, RunsKeepTheirRecordsAndRecentStreamsWithinTheirShare) {
  test::TempDir t;
  const fs::path data = t.path();
  const std::int64_t now = core::unix_now_secs();
  add_trimmed_run(data, "old", 1, now - 200 * kDaySecs);
  add_trimmed_run(data, "old-but-last-turn", 9, now - 200 * kDaySecs);
  add_trimmed_run(data, "still-running", 2, now - 200 * kDaySecs, "running");
  add_trimmed_run(data, "weeks", 3, now - 20 * kDaySecs, "finished", 30'000'000);
  // Recent streams: 3 × 100 MiB is over their 256 MiB, so the oldest goes.
  add_trimmed_run(data, "recent-a", 4, now - 3 * kDaySecs, "finished", 100u << 20);
  add_trimmed_run(data, "recent-b", 5, now - 2 * kDaySecs, "finished", 100u << 20);
  add_trimmed_run(data, "recent-c", 6, now - 1 * kDaySecs, "finished", 100u << 20);
  // Dropping recent-a takes the recent streams from 300 MiB to 200 MiB, which is within the share,
  // so recent-b and recent-c stay.
  const HousekeepingFreed freed = housekeeping(data, now, needs_for());
  EXPECT_FALSE(fs::exists(data / "runs/old"));
  EXPECT_TRUE(fs::exists(data / "runs/old-but-last-turn/meta.json")) << "the newest turn keeps its record";
  EXPECT_FALSE(fs::exists(data / "runs/old-but-last-turn/stream.jsonl"));
  EXPECT_TRUE(fs::exists(data / "runs/still-running/stream.jsonl"));
  EXPECT_FALSE(fs::exists(data / "runs/weeks/stream.jsonl"));
  EXPECT_TRUE(fs::exists(data / "runs/weeks/meta.json"));
  EXPECT_TRUE(core::read_run_meta(data, "weeks")->links.has_value()) << "the turn links are kept before the stream goes";
  EXPECT_FALSE(fs::exists(data / "runs/recent-a/stream.jsonl"));
  EXPECT_TRUE(fs::exists(data / "runs/recent-b/stream.jsonl"));
  EXPECT_TRUE(fs::exists(data / "runs/recent-c/stream.jsonl"));
  // The weeks and recent-a streams alone come to 134,857,600 bytes. It is a lower bound because
  // the two 200-day runs free some bytes as well.
  EXPECT_GE(freed.runs, 30'000'000u + (100u << 20));
  // A second pass finds nothing more to do and says nothing.
  EXPECT_EQ(housekeeping_line(housekeeping(data, now, needs_for())), "");
}

TEST(Housekeeping, FoldersTrimmedByAgeCountAndShare) {
  test::TempDir t;
  const fs::path data = t.path();
  const std::int64_t now = core::unix_now_secs();
  age_by(sparse_file(data / "uploads/89.pdf", 10), now, 89 * kDaySecs);
  age_by(sparse_file(data / "uploads/91.pdf", 10), now, 91 * kDaySecs);
  age_by(sparse_file(data / "previews/31/page.html", 10), now, 31 * kDaySecs);
  // The folder needs its own old time, since creating page.html inside it has just made it new.
  age_by(data / "previews/31", now, 31 * kDaySecs);
  age_by(sparse_file(data / "store-cache/main/catalog/packages/a.vapp", 10), now, 2 * kDaySecs);
  sparse_file(data / "store-cache/main/catalog/packages/fresh.vapp", 10);
  // 70 MiB of card pictures, 7 of 10 MiB: the three oldest leave 40 MiB.
  for (int i = 0; i < 7; ++i) age_by(sparse_file(data / fmt::format("card-pictures/{}.png", i), 10u << 20), now, 100 - i);
  // 60 bug report copies: the ten oldest go.
  for (int i = 0; i < 60; ++i) age_by(sparse_file(data / fmt::format("bug-reports/{:02}.json", i), 5), now, 1000 - i);
  const HousekeepingFreed freed = housekeeping(data, now, needs_for());
  EXPECT_TRUE(fs::exists(data / "uploads/89.pdf"));
  EXPECT_FALSE(fs::exists(data / "uploads/91.pdf"));
  EXPECT_FALSE(fs::exists(data / "previews/31"));
  EXPECT_FALSE(fs::exists(data / "store-cache/main/catalog/packages/a.vapp"));
  EXPECT_TRUE(fs::exists(data / "store-cache/main/catalog/packages/fresh.vapp"));
  // Picture i is 100 - i seconds old, so picture 0 is the oldest. It alone goes, which leaves 60
  // MiB.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(fs::exists(data / fmt::format("card-pictures/{}.png", i)), i >= 1) << i;
  for (int i = 0; i < 60; ++i) EXPECT_EQ(fs::exists(data / fmt::format("bug-reports/{:02}.json", i)), i >= 10) << i;
  EXPECT_EQ(freed.card_pictures, 10u << 20);
  // Ten copies of 5 bytes each.
  EXPECT_EQ(freed.bug_report_copies, 50u);
  // The line rounds small amounts away: 50 bytes of reports and 10 bytes of uploads read as 0 KB,
  // while 10,485,760 bytes read as 10240 KB and as 10 MB in the total.
  EXPECT_EQ(housekeeping_line(freed), fmt::format("housekeeping: freed 10 MB (store packages 0 KB, uploads 0 KB, "
                                                  "previews 0 KB, card pictures 10240 KB, bug report copies 0 KB)"));
}

TEST(Housekeeping, WhatUpdatesLeftBehind) {
  test::TempDir t;
  const fs::path data = t.path() / "data";
  const fs::path root = t.path() / "installs";
  const std::int64_t now = core::unix_now_secs();
  const fs::path updates = data / "updates";
  age_by(sparse_file(updates / "Tamlix-1.5.0.tar.gz", 10), now, 2 * kDaySecs);  // newer, 2 days: stays
  age_by(sparse_file(updates / "Tamlix-1.6.0.tar.gz", 10), now, 4 * kDaySecs);  // newer, 4 days: goes
  age_by(sparse_file(updates / "Tamlix-1.4.0.tar.gz", 10), now, 2 * 3600);      // the running one: goes
  age_by(sparse_file(updates / "Tamlix-1.7.0.tar.gz", 10), now, 9 * kDaySecs);  // the held one: stays
  // An unfinished download goes after two hours even though its version is newer, where a complete
  // newer archive stays for days.
  age_by(sparse_file(updates / "Tamlix-1.8.0.tar.gz.part", 10), now, 2 * 3600);
  age_by(sparse_file(updates / "Tamlix-x.tar.gz", 10), now, 30 * 60);  // unreadable version, young: stays
  for (const char* folder : {"1.3.0", "1.4.0", ".tamlix-update-1.7.0", ".tamlix-update-1.2.0", "notes"}) {
    sparse_file(root / folder / "bin/tamlix", 10);
    // Set after the binary is made, as that changes the folder's time. All five folders get the
    // same age, so their names and the needs below decide which ones go.
    age_by(root / folder, now, 2 * 3600);
  }
  HousekeepingNeeds needs = needs_for();
  // This names a file inside the update folder, and it is the folder around it that has to
  // survive.
  needs.held_update = root / ".tamlix-update-1.7.0" / "tamlix";
  // Keeps the 1.7.0 archive, which at nine days is older than the 1.6.0 one that goes at four.
  needs.held_version = "1.7.0";
  needs.install_root = root;
  needs.install_keep = {root / "1.4.0"};
  housekeeping(data, now, needs);
  EXPECT_TRUE(fs::exists(updates / "Tamlix-1.5.0.tar.gz"));
  EXPECT_FALSE(fs::exists(updates / "Tamlix-1.6.0.tar.gz"));
  EXPECT_FALSE(fs::exists(updates / "Tamlix-1.4.0.tar.gz"));
  EXPECT_TRUE(fs::exists(updates / "Tamlix-1.7.0.tar.gz"));
  EXPECT_FALSE(fs::exists(updates / "Tamlix-1.8.0.tar.gz.part"));
  EXPECT_TRUE(fs::exists(updates / "Tamlix-x.tar.gz"));
  EXPECT_FALSE(fs::exists(root / "1.3.0")) << "a version an update replaced";
  EXPECT_TRUE(fs::exists(root / "1.4.0")) << "the running version";
  EXPECT_TRUE(fs::exists(root / ".tamlix-update-1.7.0")) << "the held update";
  EXPECT_FALSE(fs::exists(root / ".tamlix-update-1.2.0"));
  EXPECT_TRUE(fs::exists(root / "notes")) << "not one of ours";
}

// Both versions are freshly written, so age plays no part in which one goes. The data folder
// passed in doesn't exist here, and housekeeping still has to deal with the support folder.
TEST(Housekeeping, OnlyThePinnedCloudflaredStays) {
  test::TempDir t;
  for (const char* v : {"2026.10.0", "2025.1.0"}) sparse_file(t.path() / "support/cloudflared" / v / "cloudflared", 10);
  HousekeepingNeeds needs = needs_for();
  needs.support_folder = t.path() / "support";
  const HousekeepingFreed freed = housekeeping(t.path() / "data", core::unix_now_secs(), needs);
  EXPECT_TRUE(fs::exists(t.path() / "support/cloudflared/2026.10.0/cloudflared"));
  EXPECT_FALSE(fs::exists(t.path() / "support/cloudflared/2025.1.0"));
  // Only the removed version's 10 bytes count.
  EXPECT_EQ(freed.cloudflared, 10u);
}

}  // namespace
}  // namespace tamlix::upkeep
