// What the demo copy does at start and what its commands answer, in a test
// home with the demo's own folders.
#include "demo/demo_start.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "demo/demo_hq.hpp"
#include "demo/demo_instance.hpp"
#include "demo/demo_status.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::demo;
using namespace tamlix::test;
namespace fs = std::filesystem;

namespace {

// The demo copy's environment over a test home, its settings pointing at `hq`.
struct DemoCopy {
  // Members are built in the order they are declared, and `home` and `data` read `iso.tmp`, so
  // `iso` has to stay first and `hq` has to come after `home`.
  IsolatedHome iso;
  ScopedEnv instance{"TAMLIX_INSTANCE", "demo"};
  fs::path home = iso.tmp.path();
  fs::path data = iso.tmp.path() / "share" / "com.tamlix.demo";
  fs::path hq = home / "Tamlix-Demo";
  // Loads the stored settings before changing `hq_root`, so other settings survive the save. An
  // ASSERT in a helper returns from the helper only; the test that called it carries on.
  void point_at(const fs::path& folder) {
    core::Settings s = core::load_settings(data, home);
    s.hq_root = folder.string();
    ASSERT_TRUE(core::save_settings(data, s));
  }
};

}  // namespace

TEST(DemoStart, AGoneHqIsLaidOutAgainAndTheOldConversationCleared) {
  DemoCopy d;
  fs::create_directories(d.data / "runs/r1");
  for (const char* f : {"transcript.jsonl", "announced-reports.json", "browser-tabs.json", "keep.json"})
    write_all(d.data / f, "x");
  // The HQ was never laid out in this test, so "gone" here is simply a path with nothing at it.
  auto line = demo_hq_check(d.data, d.home, d.hq.string());
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "demo: its HQ was gone; laid out again");
  EXPECT_TRUE(is_demo_hq(d.hq));
  for (const char* f : {"transcript.jsonl", "announced-reports.json", "browser-tabs.json", "runs"})
    EXPECT_FALSE(fs::exists(d.data / f)) << f;
  EXPECT_TRUE(fs::exists(d.data / "keep.json"));
  // Intact, elsewhere, or not the demo's data folder: nothing is done.
  write_all(d.data / "transcript.jsonl", "x");
  // The first call left a complete HQ behind, so there is nothing to lay out and no line comes
  // back. The transcript written just above is there to show that none of these three calls clears
  // it.
  EXPECT_FALSE(demo_hq_check(d.data, d.home, d.hq.string()));
  fs::remove_all(d.hq);
  EXPECT_FALSE(demo_hq_check(d.data, d.home, (d.home / "Other").string()));
  // `iso.data` is the ordinary data folder of the test home, a different path from `d.data`, so
  // the HQ stays missing even though its path is right.
  EXPECT_FALSE(demo_hq_check(d.iso.data, d.home, d.hq.string()));
  EXPECT_TRUE(fs::exists(d.data / "transcript.jsonl"));
}

TEST(DemoStart, LightingPutsThisProcessOnTheBoard) {
  DemoCopy d;
  ASSERT_TRUE(lay_out_demo_hq(d.home, core::unix_now_secs(), 0));
  fs::create_directories(d.data);
  ASSERT_TRUE(light_demo(d.data, d.hq.string()));
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(read_all(d.data / "demo.pid"), pid);
  // The request record carries the pid in its file name, and the board below uses the same number,
  // as text, for its key under `live`.
  const std::string record = read_all(d.hq / "Log/.dispatch" / ("req-" + pid + ".txt"));
  EXPECT_NE(record.find(std::string(RunningSample::task) + "\n"), std::string::npos) << record;
  const auto board = core::json::Json::parse(read_all(d.hq / "STATUS.json"));
  EXPECT_EQ(board["teams"][RunningSample::key]["state"], "running");
  EXPECT_TRUE(board["teams"][RunningSample::key]["live"].contains(pid));
  // Not its own HQ: nothing lit.
  fs::remove(d.data / "demo.pid");
  // The pid file was deleted first; otherwise the one from the successful call would hide whether
  // this call wrote another.
  EXPECT_FALSE(light_demo(d.data, (d.home / "Elsewhere").string()));
  EXPECT_FALSE(fs::exists(d.data / "demo.pid"));
}

TEST(DemoCommands, StateInEachCopy) {
  {
    // The inner scope ends this home's environment before `DemoCopy` sets up its own, so the two
    // never overlap.
    IsolatedHome owner;
    const DemoState s = demo_state();
    EXPECT_TRUE(s.available);
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.tour);
  }
  DemoCopy d;
  fs::create_directories(d.data);
  struct Case {
    std::optional<std::string> file;
    bool tour;
  };
  // Only a JSON object whose `tour` is the boolean false turns the tour off. A missing file, a
  // string, broken text and an array all leave it on.
  const Case cases[] = {{R"({"tour":false,"seeded":"x"})", false}, {R"({"tour":true})", true}, {std::nullopt, true},
                        {R"({"tour":"yes"})", true}, {"not json", true}, {"[false]", true}};
  for (const auto& c : cases) {
    // Clears the previous case's file, without which the case with no file would read the one
    // before it.
    fs::remove(d.data / "demo.json");
    if (c.file) write_all(d.data / "demo.json", *c.file);
    const DemoState s = demo_state();
    EXPECT_FALSE(s.available);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.tour, c.tour) << c.file.value_or("(none)");
  }
}

TEST(DemoCommands, LeavingRemovesOnlyWhatCarriesTheDemosSign) {
  {
    IsolatedHome owner;
    auto refused = demo_leave_files();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not the demo");
  }
  DemoCopy d;
  ASSERT_TRUE(lay_out_demo_hq(d.home, 1000, 0));
  fs::create_directories(d.data);
  write_all(d.data / "demo.pid", "1");
  // `demo_leave_files` takes no path, so the folder it has to judge is the one saved in the
  // settings.
  d.point_at(d.hq);
  ASSERT_TRUE(demo_leave_files());
  EXPECT_FALSE(fs::exists(d.hq));
  EXPECT_FALSE(fs::exists(d.data / "demo.pid"));
  EXPECT_TRUE(fs::exists(d.data / "settings.json"));

  // HQ changed to a folder without the marker inside the demo: it stays.
  const fs::path own = d.home / "MyWork";
  fs::create_directories(own);
  write_all(own / "notes.md", "mine");
  // Written again because the first call removed it: the pid file goes even when the HQ folder is
  // kept.
  write_all(d.data / "demo.pid", "1");
  d.point_at(own);
  ASSERT_TRUE(demo_leave_files());
  EXPECT_TRUE(fs::exists(own / "notes.md"));
  EXPECT_FALSE(fs::exists(d.data / "demo.pid"));
}
