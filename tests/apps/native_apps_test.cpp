/*
 * Checks how a manifest's native part is turned into a path and an executable for each platform,
 * and what starting such an app or letting it open with Tamlix answers. The launch test goes from
 * the record to the answer, so it needs both a written list and build folders. The expectations
 * hold on a computer that is neither a Mac nor runs Windows.
 */
#include "apps/native_apps.hpp"

#include <gtest/gtest.h>

#include "apps/apps_fixtures.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(NativeApps, EntriesArePerPlatformAndNoneIsThisComputers) {
  const Json manifest = {{"native", {{"macos", {{"app", "native/macos/Snake.app"}, {"executable", "Snake"}}},
                                     {"windows", {{"exe", "native/windows/snake.exe"}}}}}};
  const auto mac = apps::native_entry_for(manifest, "macos");
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->path, "native/macos/Snake.app");
  // On a Mac the executable's bare name is placed inside the bundle under Contents/MacOS; on
  // Windows the path given is the executable itself.
  EXPECT_EQ(mac->executable, "native/macos/Snake.app/Contents/MacOS/Snake");
  // Without a name for the executable the path ends at the folder; the entry is still returned.
  EXPECT_EQ(apps::native_entry_for(Json{{"native", {{"macos", {{"app", "A.app"}}}}}}, "macos")->executable,
            "A.app/Contents/MacOS/");
  EXPECT_EQ(apps::native_entry_for(manifest, "windows")->executable, "native/windows/snake.exe");
  // Picks the entry for the running platform, and the manifest offers only macos and windows.
  EXPECT_FALSE(apps::read_native_manifest(manifest));
  // A platform without a name of its own gets the general words.
  const std::pair<std::string, std::string> words[] = {{"macos", "Mac"}, {"windows", "Windows"}, {"linux", "this computer"}};
  for (const auto& [platform, word] : words) EXPECT_EQ(apps::platform_name(platform), word);
}

TEST(NativeApps, AutostartAndLaunchSayWhyNot) {
  TempDir dir;
  const fs::path data = dir / "data";
  Json web = installed_record("web");
  Json mac = installed_record("mac");
  mac["native"] = {{"platform", "macos"}, {"path", "native/macos/M.app"}, {"executable", "x"}, {"signer", "unsigned"},
                   {"vouched", false}};
  write_installed(data, Json::array({web, mac}));
  make_build(data, "web");
  make_build(data, "mac");
  EXPECT_EQ(apps::set_native_autostart(data, "none", true).error(), "none isn't installed");
  EXPECT_EQ(apps::set_native_autostart(data, "web", true).error(), "App web isn't a native app");
  ASSERT_TRUE(apps::set_native_autostart(data, "mac", true));
  // The choice is kept as a small file in the app's data folder, outside its build. Its presence
  // turns the option on.
  EXPECT_EQ(read_all(apps::native_data_folder(data, "mac") / "open-with-tamlix"), "1\n");
  EXPECT_TRUE(apps::native_opens_with_tamlix(data, "mac"));
  ASSERT_TRUE(apps::set_native_autostart(data, "mac", false));
  EXPECT_FALSE(apps::native_opens_with_tamlix(data, "mac"));
  const auto installed = apps::read_installed_apps(data);
  ASSERT_EQ(installed.size(), 2u);
  // Records come back in the order they were written, so index 0 is the web app and 1 the Mac app.
  EXPECT_EQ(apps::launch_native_app(data, installed[0]).error(), "App web isn't a native app");
  EXPECT_EQ(apps::launch_native_app(data, installed[1]).error(), "App mac is a Mac app, and this is not a Mac");
}
