/*
 * Drives a move of the HQ folder from its refusals to the removal of the old copy, then the sweep
 * of aged files, on real files in a temporary folder. A move is either asked for through
 * hq_move_start, which returns a plan while the work goes on, or run on the test's own thread by
 * giving move_hq_folder a hand-made MoveJob. Outcomes are read from hq_move_now, hq_move_last, the
 * saved settings and the registry. core::BUSY and core::HQ_MOVING are process-wide, so a raised
 * flag must be down again before the next test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/busy.hpp"
#include "core/settings.hpp"
#include "hq/move.hpp"
#include "hq/sweep.hpp"
#include "support/test_support.hpp"

namespace tamlix::hq {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// A home, a data folder whose settings name HQ, and an HQ with a project.
struct Office {
  // Members initialise in the order they are declared, so tmp must stay first: the paths and both
  // variables are built from it before the constructor body saves the settings.
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "home/.local/share/com.tamlix.app";
  fs::path hq = tmp / "home/HQ";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "home/.local/share").string()};
  Office() {
    // These two files, the link and the registry make four entries. The rename test expects
    // plan.files to be 4, so the link counts as a file and another file here would change that
    // number.
    write_file(hq / "QUEUE.md", "# Queue\n");
    write_file(hq / "projects/site/index.html", "<p>hi</p>\n");
    fs::create_symlink("index.html", hq / "projects/site/home.html");
    // One row lies inside HQ and one outside, so a move has to rewrite the first and leave the
    // second.
    write_file(hq / "Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n| Site | `site` | " +
                                             (hq / "projects/site").string() + " | active |\n| Other | `o` | /srv/o | active |\n");
    core::Settings s = core::default_settings(home);
    s.hq_root = hq.string();
    EXPECT_TRUE(core::save_settings(data, s));
  }
  std::string saved_root() const { return core::load_settings(data, home).hq_root; }
};

// Polls up to 500 times, 20 ms apart, so for about 10 seconds. An ended phase is not enough while
// HQ_MOVING is still up, because the mover then still counts as running. Running out of time
// records a failure and returns an empty progress.
MoveProgress wait_for_end() {
  for (int i = 0; i < 500; ++i) {
    auto p = hq_move_now();
    if (p && (p->phase == "done" || p->phase == "failed") && !core::HQ_MOVING().load()) return *p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the move never ended";
  return {};
}

TEST(HqMove, RefusalsComeBeforeAnythingChanges) {
  Office o;
  write_file(o.home / "busy/file", "x");
  fs::create_symlink(o.hq, o.home / "link");
  struct Case {
    std::string to, sentence;
  };
  // Comparing text would not settle some of these: the trailing slash still names HQ, link/inner
  // lies in HQ once the link is followed, and gone/HQ is refused because its parent is missing.
  for (const auto& c : std::vector<Case>{
           {"Tamlix", "give the new folder's full path (like /mnt/Big/Tamlix)"},
           {(o.home / "a/../b").string(), "no .. or . in the path"},
           {"/Tamlix", "a folder on that drive, not the drive itself"},
           {o.hq.string() + "/", "that is where HQ already is"},
           {(o.hq / "inner").string(), "the new folder can't be inside HQ"},
           {(o.home / "link/inner").string(), "the new folder can't be inside HQ"},
           {o.home.string(), "the new folder can't hold HQ"},
           {(o.home / "gone/HQ").string(), (o.home / "gone").string() + " isn't there (is the drive plugged in?)"},
           {(o.home / "busy").string(), (o.home / "busy").string() +
                                            " already has files in it: pick a new or empty folder (to use an HQ that is "
                                            "already there, type it in HQ root and Save)"},
       }) {
    auto plan = hq_move_start(c.to, false);
    ASSERT_FALSE(plan) << c.to;
    EXPECT_EQ(plan.error(), c.sentence) << c.to;
  }
  core::BUSY().store(true);
  EXPECT_EQ(hq_move_start((o.home / "New").string(), false).error(),
            "not now: she's in the middle of a turn. Try again once it's done.");
  core::BUSY().store(false);
  EXPECT_EQ(o.saved_root(), o.hq.string());
  // The free space must cover HQ plus 2^30 bytes, and an exact fit is enough: with 100 bytes to
  // move, 2^30 + 100 passes and 2^30 + 99 does not. The sentence counts in units of 10^9, so
  // 1,073,741,923 free bytes read as 1.1 GB and 100 bytes as 0.0 GB.
  EXPECT_EQ(short_of_room("/media/d", (1ull << 30) + 100, 100), std::nullopt);
  EXPECT_EQ(short_of_room("/media/d", (1ull << 30) + 99, 100).value(), "/media/d has 1.1 GB free and HQ is 0.0 GB");
}

TEST(HqMove, OnOneVolumeHqMovesByOneRenameAndTheRegistryFollows) {
  Office o;
  fs::create_directories(o.home / "New");  // an empty folder is accepted
  auto plan = hq_move_start((o.home / "New").string(), false).value();
  EXPECT_TRUE(plan.rename);
  EXPECT_TRUE(plan.started);
  EXPECT_EQ(plan.files, 4u);
  auto end = wait_for_end();
  EXPECT_EQ(end.phase, "done") << end.message;
  EXPECT_EQ(end.message, "HQ is at " + (o.home / "New").string() + " now, every project in it.");
  EXPECT_FALSE(end.old);
  EXPECT_FALSE(fs::exists(o.hq));
  EXPECT_EQ(o.saved_root(), (o.home / "New").string());
  EXPECT_TRUE(fs::is_symlink(o.home / "New/projects/site/home.html"));
  std::string registry = read_all(o.home / "New/Teams/REGISTRY.md");
  EXPECT_NE(registry.find("| Site | `site` | " + (o.home / "New/projects/site").string() + " | active |"), std::string::npos);
  EXPECT_NE(registry.find("| Other | `o` | /srv/o | active |"), std::string::npos);
  bool backup = false;
  for (const auto& e : fs::directory_iterator(o.home / "New/Teams"))
    backup |= e.path().filename().string().starts_with("REGISTRY.md.before-move-");
  EXPECT_TRUE(backup);
  // The outer value says the record could be read; the inner one is empty because a rename leaves
  // no old folder waiting to be removed.
  EXPECT_FALSE(hq_move_last().value());
}

// At start-up the registry follows the last recorded move, unless a move
// runs now; a registry it cannot rewrite is only logged.
TEST(HqMove, TheRegistryFollowsTheLastRecordedMoveOnlyWhenNoneRuns) {
  Office o;
  const std::string old_row = "| Shop | `shop` | /old/HQ/projects/shop | active |";
  write_file(o.hq / "Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n" + old_row + "\n");
  write_file(o.data / "hq-moved.json",
             R"({"from":"/old/HQ","to":")" + o.hq.string() + R"(","at":1,"old_left":false})");
  const std::string new_row = "| Shop | `shop` | " + (o.hq / "projects/shop").string() + " | active |";
  fs::create_directories(o.hq / "projects/shop");  // only a folder that is there is named

  core::HQ_MOVING() = true;
  rewrite_registry_after_move(o.hq.string());
  core::HQ_MOVING() = false;
  EXPECT_NE(read_all(o.hq / "Teams/REGISTRY.md").find(old_row), std::string::npos) << "left alone during a move";

  testing::internal::CaptureStderr();
  rewrite_registry_after_move(o.hq.string());
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(read_all(o.hq / "Teams/REGISTRY.md").find(new_row), std::string::npos);
  EXPECT_NE(lines.find("TAMLIX_DEBUG hq move: registry: 1 row(s) now name the folder HQ moved to (the file as it was: " +
                       (o.hq / "Teams/REGISTRY.md.before-move-").string()),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("TAMLIX_DEBUG hq move: registry: /old/HQ/projects/shop -> " + (o.hq / "projects/shop").string()),
            std::string::npos)
      << lines;

  testing::internal::CaptureStderr();
  log_registry_rewrite(fail("REGISTRY.md is locked"));
  log_registry_rewrite(RegistryFollowed{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "TAMLIX_DEBUG hq move: registry not rewritten: REGISTRY.md is locked\n");

  // The start-up runs it on a thread of its own (last: its line comes after the file is written).
  write_file(o.hq / "Teams/REGISTRY.md", "| Name | Slug | Path | Status |\n|---|---|---|---|\n" + old_row + "\n");
  // The registry was put back to the old row just before, or the poll below would pass on the
  // earlier rewrite without the thread having done anything.
  ASSERT_TRUE(start_rewrite_registry_after_move(o.hq.string()));
  EXPECT_TRUE(test::eventually(
      [&] { return read_all(o.hq / "Teams/REGISTRY.md").find(new_row) != std::string::npos; }));
}

TEST(HqMove, ACopyKeepsTheOldFolderUntilItIsRemoved) {
  Office o;
  // Built by hand because hq_move_start picks a rename on one volume, as the test above shows. The
  // byte count starts at 0 and is filled from a scan of the real tree.
  MoveJob job{o.hq, o.home / "Copy", 4, 0, std::nullopt, false, false, o.data, o.home};
  job.bytes = scan_tree(o.hq).bytes;
  // hq_move_start is bypassed, so the test raises the flag itself; move_hq_folder lowers it when
  // it ends. The call runs on this thread, so its result can be read without waiting.
  core::HQ_MOVING().store(true);
  move_hq_folder(job);
  auto end = hq_move_now().value();
  EXPECT_EQ(end.phase, "done") << end.message;
  EXPECT_EQ(end.old, o.hq.string());
  EXPECT_FALSE(core::HQ_MOVING().load());
  EXPECT_EQ(read_all(o.home / "Copy/projects/site/index.html"), "<p>hi</p>\n");
  EXPECT_EQ(o.saved_root(), (o.home / "Copy").string());
  auto last = hq_move_last().value();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->old_left);
  ::chmod((o.hq / "QUEUE.md").c_str(), 0444);  // a write-protected file does not stop the removal
  EXPECT_EQ(hq_move_remove_old().value(), o.hq.string() + " is removed.");
  EXPECT_FALSE(fs::exists(o.hq));
  EXPECT_FALSE(hq_move_last().value());
  EXPECT_EQ(hq_move_remove_old().error(), "there is no old copy to remove");
}

TEST(HqMove, ASettingsSaveThatFailsPutsHqBack) {
  Office o;
  // A data folder below a file: nothing can be saved there.
  write_file(o.tmp / "afile", "x");
  // The target exists and is empty beforehand, so undoing the move must leave an empty folder
  // there as well as bring HQ back.
  fs::create_directories(o.home / "New");
  MoveJob job{o.hq, o.home / "New", 4, 0, std::nullopt, true, false, o.tmp / "afile/data", o.home};
  core::HQ_MOVING().store(true);
  move_hq_folder(job);
  auto end = hq_move_now().value();
  EXPECT_EQ(end.phase, "failed");
  EXPECT_NE(end.message.find("Nothing was changed: HQ is still at " + o.hq.string() + "."), std::string::npos) << end.message;
  EXPECT_EQ(read_all(o.hq / "QUEUE.md"), "# Queue\n");
  EXPECT_TRUE(fs::is_directory(o.home / "New"));
  EXPECT_TRUE(fs::is_empty(o.home / "New"));
}

TEST(HqSweep, AgesAndRemovals) {
  TempDir tmp;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto aged = [&](const std::string& name, std::int64_t age) {
    write_file(tmp / name, "12345");
    struct timeval tv[2] = {{static_cast<time_t>(now - age), 0}, {static_cast<time_t>(now - age), 0}};
    ::utimes((tmp / name).c_str(), tv);
  };
  // Two days are 172,800 seconds. A file of exactly that age stays and one of 172,801 goes, so the
  // limit itself is still young enough. A time in the future counts as age 0 instead of wrapping
  // round to a huge unsigned number.
  aged("keep", 2 * 86'400);
  aged("old", 2 * 86'400 + 1);
  aged("future", -1000);
  EXPECT_EQ(path_age_secs(tmp / "future", now), 0u);
  fs::create_directories(tmp / "big");
  write_file(tmp / "big/data", std::string(1000, 'x'));
  fs::create_directories(tmp / "links");
  fs::create_symlink(tmp / "big", tmp / "links/to-big");
  // The 5 bytes are the text "12345" in old, the one entry past the limit.
  EXPECT_EQ(sweep_older_than(tmp.path(), 2, now), 5u);
  EXPECT_TRUE(fs::exists(tmp / "keep"));
  EXPECT_FALSE(fs::exists(tmp / "old"));
  // Removing a link counts and deletes the link itself, so the folder it points to keeps its 1000
  // bytes.
  EXPECT_GT(remove_and_size(tmp / "links/to-big"), 0u);
  EXPECT_TRUE(fs::exists(tmp / "big/data"));
  EXPECT_EQ(path_size(tmp / "big"), 1000u);
}

}  // namespace
}  // namespace tamlix::hq
