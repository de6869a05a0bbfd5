#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../apps/apps_fixtures.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/json.hpp"
#include "installed_tools/installed_app.hpp"
#include "support/test_support.hpp"

namespace tamlix::installed_tools {
namespace {

using core::json::Json;

TEST(InstalledApp, ChecksComeBeforeAnyView) {
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  const std::filesystem::path data = tmp.path() / "com.tamlix.app";
  const browser_tools::DrawerOps drawer = browser_tools::surface_without_drawer();
  AppToolPlaces places;
  places.raise_main_at = [](const std::string&) -> Result<void> { return fail("the main window is not open"); };
  auto call = [&](std::string_view args) {
    const auto r = installed_app_tool(drawer, *core::json::parse_text(args), places);
    return r ? "ok: " + *r : "failed: " + r.error();
  };
  EXPECT_EQ(call("{}"), "failed: installed_app needs action");
  EXPECT_EQ(call(R"({"action":5})"), "failed: installed_app needs action");
  EXPECT_EQ(call(R"({"action":"list"})"), "ok: []");
  EXPECT_EQ(call(R"({"action":"open"})"), "failed: needs an installed app id");
  EXPECT_EQ(call(R"({"action":"open","id":"Notes"})"), "failed: needs an installed app id");
  EXPECT_EQ(call(R"({"action":"open","id":"notes"})"), "failed: app is not installed");

  test::write_installed(data, Json::array({test::installed_record("notes")}));
  test::make_build(data, "notes");
  const std::string listed = call(R"({"action":"list"})");
  EXPECT_TRUE(listed.starts_with(R"(ok: [{"id":"notes","name":"App notes")")) << listed;

  // A call of a run whose token died is refused whatever it asks.
  browser_tools::ToolServerState state;
  const std::string token(64, 'd');
  browser_tools::add_turn_token(state, 3, token);
  browser_tools::set_request_token({{"Authorization", "Bearer " + token}}, state);
  browser_tools::revoke_turn_tokens(state, 3);
  EXPECT_EQ(call(R"({"action":"list"})"), "failed: the live owner turn ended");
  browser_tools::clear_request_token();
}

TEST(InstalledApp, TheViewsSurfaceNamesTheAppAndRefusesDrawerWork) {
  const browser_tools::DrawerOps ops = app_view_ops(browser_tools::surface_without_drawer(), "notes", {});
  const auto [address, title] = ops.page_now(std::nullopt);
  EXPECT_EQ(address, "zorvapp://notes/");
  EXPECT_EQ(title, "notes");
  EXPECT_EQ(ops.open_and_wait(std::nullopt, true).error(), "use installed_app open");
  EXPECT_EQ(ops.close_tab_now(1).error(), "installed apps are not browser tabs");
  EXPECT_EQ(ops.send_text_call(Json::object()).error(), "texting isn't available here");
  EXPECT_TRUE(ops.tabs_and_active().tabs.empty());
}

}  // namespace
}  // namespace tamlix::installed_tools
