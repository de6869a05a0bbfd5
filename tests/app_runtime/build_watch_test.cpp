/*
 * Checks when a change in an app's folder is announced as a build waiting to load. Watched runs
 * one folder app; a test then moves the page's modification time with save and calls pass, which
 * turns the news into a string. The watch is carried from pass to pass, so an announcement needs a
 * later pass that finds the time unchanged, whereas build_waiting answers at once.
 */
#include "app_runtime/build_watch.hpp"

#include <gtest/gtest.h>

#include "app_runtime/app_views.hpp"
#include "app_runtime/folder_apps.hpp"
#include "apps/apps_fixtures.hpp"
#include "packages/local_apps.hpp"
#include "packages/package_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
namespace rt = tamlix::app_runtime;

namespace {

struct Watched {
  TempDir dir;
  fs::path home = dir / "home";
  fs::path data = dir / "data";
  fs::path folder = home / "Apps" / "demo";
  rt::BuildWatch watch;
  Watched() {
    fs::create_directories(home);
    // The open list belongs to the process, so whatever an earlier test noted is cleared.
    rt::note_open_apps({});
    write_app(folder, minimal_manifest());
    auto run = rt::run_folder_app(data, home, folder, false);
    EXPECT_TRUE(run) << run.error();
  }
  std::string pass(const std::vector<std::string>& open = {"demo"}) {
    std::string out;
    for (const rt::BuildNews& n : rt::build_watch_pass(data, open, watch))
      out += n.id + (n.waiting ? " waiting;" : " current;");
    return out;
  }
  void save(std::int64_t when) { set_mtime(folder / "app" / "index.html", when); }
};

}  // namespace

TEST(BuildWatch, AChangeIsAnnouncedOnceItHasSettled) {
  Watched w;
  EXPECT_EQ(w.pass(), "");
  EXPECT_FALSE(rt::build_waiting(w.data, "demo"));
  w.save(1'700'000'000);
  EXPECT_TRUE(rt::build_waiting(w.data, "demo"));
  // The first pass after a save only notes the new time, the second finds it settled and announces
  // it, and the third has nothing new to tell.
  EXPECT_EQ(w.pass(), "");
  EXPECT_EQ(w.pass(), "demo waiting;");
  EXPECT_EQ(w.pass(), "");
  // Written to on every pass: nothing until the writing stops.
  for (std::int64_t t = 1'700'000'001; t < 1'700'000'004; ++t) {
    w.save(t);
    EXPECT_EQ(w.pass(), "") << t;
  }
  EXPECT_EQ(w.pass(), "demo waiting;");
  // The new build loaded: the announcement is withdrawn.
  ASSERT_TRUE(rt::refresh_local_app(w.data, w.home, w.folder, false));
  EXPECT_FALSE(rt::build_waiting(w.data, "demo"));
  EXPECT_EQ(w.pass(), "demo current;");
  EXPECT_EQ(w.pass(), "");
}

TEST(BuildWatch, AClosedAppIsForgottenAndAnnouncedAgainWhenReopened) {
  Watched w;
  w.save(1'700'000'000);
  w.pass();
  EXPECT_EQ(w.pass(), "demo waiting;");
  // Leaving demo out of the open apps drops what was remembered, so on its return it takes two
  // passes to be announced again.
  EXPECT_EQ(w.pass({}), "");
  EXPECT_EQ(w.pass(), "");
  EXPECT_EQ(w.pass(), "demo waiting;");
}

TEST(BuildWatch, OnlyFolderCopiesThatRanFromTheirFolderWait) {
  Watched w;
  Json record = installed_record("demo");
  // With this source, the same save that makes a folder app wait counts for nothing.
  record["source"] = "catalog";
  write_installed(w.data, Json::array({record}));
  make_build(w.data, "demo");
  w.save(1'700'000'000);
  EXPECT_FALSE(rt::build_waiting(w.data, "demo"));
  w.pass();
  EXPECT_EQ(w.pass(), "");
  EXPECT_FALSE(rt::build_waiting(w.data, "nobody"));
  EXPECT_EQ(w.pass({"nobody"}), "");
}
