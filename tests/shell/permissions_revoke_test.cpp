// Revoke and Ask again on Settings → Permissions, through the program's own
// command table: an app's answer is taken out under the apps lock, the lock
// the app bridge writes its answers with.
#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "apps/installed.hpp"
#include "core/command_table.hpp"
#include "core/settings.hpp"
#include "shell/commands.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
namespace fs = std::filesystem;
using test::read_all;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

namespace {

struct Owner {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data = tmp / "xdg/com.tamlix.app";
  fs::path grants = data / "apps/data/notes/grants.json";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  core::CommandTable table = shell::collect_commands();

  Owner() {
    core::Settings s = core::default_settings(home);
    s.hq_root = (home / "HQ").string();
    EXPECT_TRUE(core::save_settings(data, s));
  }

  Result<std::string> revoke(std::string_view app, std::string_view what) {
    core::Call call;
    call.name = "permissions_revoke";
    call.args = core::json::Json{{"kind", "app"}, {"key", std::string(app)}, {"what", std::string(what)}};
    call.webview_label = "main";
    return table.find("permissions_revoke")->body(call);
  }
};

}  // namespace

TEST(PermissionsRevokeApp, TakesOutOneAnswerAndRefusesWhatIsNoAppId) {
  Owner o;
  write_file(o.grants, R"({"photos":true,"microphone":false})");
  auto view = o.revoke("notes", "photos");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(core::json::Json::parse(read_all(o.grants)), core::json::Json::parse(R"({"microphone":false})"));
  // A "no" is forgotten the same way, so the app asks again.
  ASSERT_TRUE(o.revoke("notes", "microphone"));
  EXPECT_EQ(core::json::Json::parse(read_all(o.grants)), core::json::Json::object());
  // An answer never given changes nothing.
  ASSERT_TRUE(o.revoke("notes", "calendar"));
  auto outside = o.revoke("../notes", "photos");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "no such app: ../notes");
}

TEST(PermissionsRevokeApp, WaitsForTheAppsLockSoAnAnswerGivenMeanwhileStays) {
  Owner o;
  write_file(o.grants, R"({"photos":true})");
  std::future<Result<std::string>> revoked;
  {
    // The bridge writes an answer under the apps lock while the owner revokes.
    std::lock_guard bridge(apps::apps_lock());
    revoked = std::async(std::launch::async, [&] { return o.revoke("notes", "photos"); });
    // Held by the bridge, the lock keeps the revoke from reading the file now.
    EXPECT_EQ(revoked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    write_file(o.grants, R"({"photos":true,"calendar":true})");
  }
  auto view = revoked.get();
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(core::json::Json::parse(read_all(o.grants)), core::json::Json::parse(R"({"calendar":true})"));
}
