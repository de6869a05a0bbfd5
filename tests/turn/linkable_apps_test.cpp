/*
 * An app can be linked only with both an installed record and a build: "gone" has just the record,
 * so "notes" alone comes back.
 */
#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "turn/transcript_view.hpp"

using namespace tamlix;
using namespace tamlix::test;

TEST(LinkableApps, RepliesMayNameTheAppsInstalledNow) {
  TempDir dir;
  EXPECT_TRUE(turn::linkable_apps(dir.path()).empty());
  make_build(dir.path(), "notes");
  write_installed(dir.path(), nlohmann::ordered_json::array({installed_record("notes"), installed_record("gone")}));
  const auto apps = turn::linkable_apps(dir.path());
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0], (cards::AppPair{"notes", "App notes"}));
}
