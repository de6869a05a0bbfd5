#include <gtest/gtest.h>

#include <fmt/format.h>

#include "../apps/apps_fixtures.hpp"
#include "../packages/package_fixtures.hpp"
#include "app_runtime/app_views.hpp"
#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "packages/developer_key.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/json.hpp"
#include "browser_tools/upload_check.hpp"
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

TEST(InstalledApp, TestSettingsTakeOnlyWhatTheViewCanBe) {
  struct Case {
    const char* args;
    const char* error;  // empty: taken
    bool narrow = false;
    int width = 0;
    const char* theme = "";
    bool offline = false;
  };
  const std::vector<Case> cases = {
      {"{}", "", false, 390, "dark", false},
      {R"({"viewport":"phone"})", "", true, 390, "dark", false},
      {R"({"viewport":"desktop","width":1200,"theme":"light","offline":true})", "", true, 1200, "light", true},
      {R"({"width":320,"offline":"yes"})", "", true, 320, "dark", false},
      {R"({"width":1920})", "", true, 1920, "dark", false},
      {R"({"width":319})", "width must be 320..1920 pixels"},
      {R"({"width":1921})", "width must be 320..1920 pixels"},
      {R"({"width":400.5})", "width must be 320..1920 pixels"},
      {R"({"width":"400"})", "width must be 320..1920 pixels"},
      {R"({"width":null})", "width must be 320..1920 pixels"},
      {R"({"theme":"Dark"})", "viewport must be phone/desktop and theme light/dark"},
      {R"({"viewport":"tablet"})", "viewport must be phone/desktop and theme light/dark"},
  };
  for (const Case& c : cases) {
    const auto setting = qa_setting_of(*core::json::parse_text(c.args));
    if (*c.error != '\0') {
      EXPECT_EQ(setting ? "taken" : setting.error(), c.error) << c.args;
      continue;
    }
    ASSERT_TRUE(setting) << c.args << ": " << setting.error();
    EXPECT_EQ(setting->narrow, c.narrow) << c.args;
    EXPECT_EQ(setting->width, c.width) << c.args;
    EXPECT_EQ(setting->theme, c.theme) << c.args;
    EXPECT_EQ(setting->offline, c.offline) << c.args;
  }
}

// An owner's home with a package he signed himself, and a card that answers as told.
struct InstallHome {
  test::TempDir tmp;
  test::ScopedEnv home{"HOME", tmp.path().string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  std::filesystem::path data = tmp.path() / "com.tamlix.app";
  core::Ed25519Seed key = *packages::make_signing_key(data);
  std::vector<browser_tools::ConfirmRequest> cards;
  browser_tools::ConfirmAnswer answer = browser_tools::ConfirmAnswer::allowed;
  browser_tools::DrawerOps drawer = browser_tools::surface_without_drawer();
  AppToolPlaces places;

  InstallHome() {
    drawer.confirm_step = [this](const browser_tools::ConfirmRequest& card) {
      cards.push_back(card);
      return answer;
    };
  }
  std::filesystem::path package(const std::string& name) {
    const std::filesystem::path file = tmp.path() / name;
    test::write_all(file, test::make_package(test::minimal_manifest(), test::minimal_content(), key));
    return file;
  }
  std::string call(const Json& args) {
    const auto r = installed_app_tool(drawer, args, places);
    return r ? "ok: " + *r : "failed: " + r.error();
  }
};

TEST(InstalledApp, InstallAsksTheOwnerAndInstallsOnlyWhenHeAllows) {
  InstallHome h;
  const std::filesystem::path file = h.package("demo.vapp");
  const Json args = {{"action", "install"}, {"path", file.string()}, {"why", "try the new build"}};

  h.answer = browser_tools::ConfirmAnswer::refused;
  EXPECT_EQ(h.call(args), "failed: installation was not allowed");
  EXPECT_TRUE(apps::read_installed_apps(h.data).empty());
  h.answer = browser_tools::ConfirmAnswer::replaced;
  EXPECT_EQ(h.call(args), "failed: installation was not allowed");
  EXPECT_TRUE(apps::read_installed_apps(h.data).empty());

  h.answer = browser_tools::ConfirmAnswer::allowed;
  const std::string installed = h.call(args);
  EXPECT_TRUE(installed.starts_with(R"(ok: {"id":"demo")")) << installed;
  ASSERT_EQ(apps::read_installed_apps(h.data).size(), 1u);
  EXPECT_EQ(apps::read_installed_apps(h.data)[0].source, "file");

  ASSERT_EQ(h.cards.size(), 3u);
  const browser_tools::ConfirmRequest& card = h.cards.back();
  EXPECT_EQ(card.action, "install");
  EXPECT_TRUE(card.control.starts_with(fmt::format("{} ", test::minimal_manifest()["name"].get<std::string>())))
      << card.control;
  EXPECT_NE(card.control.find("; permissions: ["), std::string::npos) << card.control;
  EXPECT_NE(card.control.find("; trust: Signed by its developer"), std::string::npos) << card.control;
  EXPECT_EQ(card.site, "Installed apps");
  EXPECT_EQ(card.url, "");
  EXPECT_EQ(card.why, "try the new build");
  EXPECT_EQ(card.reason, "install a local package using the normal package checks");

  // Without words of its own the card says what it is for.
  h.call({{"action", "install"}, {"path", file.string()}});
  EXPECT_EQ(h.cards.back().why, "installed app QA");
}

TEST(InstalledApp, InstallRefusesWhatIsNoLocalPackageBeforeAskingAnyone) {
  InstallHome h;
  const std::filesystem::path zip = h.package("demo.zip");
  const std::filesystem::path upper = h.package("demo.VAPP");
  const test::TempDir elsewhere;
  const std::filesystem::path outside = elsewhere / "demo.vapp";
  test::write_all(outside, test::make_package(test::minimal_manifest(), test::minimal_content(), h.key));
  EXPECT_EQ(h.call({{"action", "install"}}), "failed: install needs path to a .vapp under home");
  EXPECT_EQ(h.call({{"action", "install"}, {"path", 7}}), "failed: install needs path to a .vapp under home");
  EXPECT_EQ(h.call({{"action", "install"}, {"path", zip.string()}}), "failed: needs a .vapp no larger than 200 MiB");
  EXPECT_EQ(h.call({{"action", "install"}, {"path", upper.string()}}), "failed: needs a .vapp no larger than 200 MiB");
  const std::string refused = h.call({{"action", "install"}, {"path", outside.string()}});
  EXPECT_TRUE(refused.starts_with("failed: ")) << refused;
  EXPECT_EQ(refused,
            "failed: " + browser_tools::check_upload_file(outside.string(), h.tmp.path(), h.data).error());
  EXPECT_TRUE(h.cards.empty());
  EXPECT_TRUE(apps::read_installed_apps(h.data).empty());
}

TEST(InstalledApp, ConfigureNeedsTheOpenViewAndResetDropsTheSetting) {
  InstallHome h;
  h.places.raise_main_at = [](const std::string&) -> Result<void> { return fail("the main window is not open"); };
  ASSERT_TRUE(h.call({{"action", "install"}, {"path", h.package("demo.vapp").string()}}).starts_with("ok: "));
  // Without the app's view it fails with the view's own sentence, before the arguments are looked at.
  EXPECT_EQ(h.call({{"action", "configure"}, {"id", "demo"}, {"viewport", "phone"}}),
            "failed: " + app_runtime::app_view_page("demo").error());
  EXPECT_EQ(h.call({{"action", "configure"}, {"id", "demo"}, {"width", 5}}),
            "failed: " + app_runtime::app_view_page("demo").error());
  EXPECT_FALSE(apps::qa_override("demo"));

  apps::set_qa_override("demo", {.narrow = true, .width = 500, .theme = "light", .offline = true});
  // Reset needs no open view: it drops the setting, then opens the app afresh.
  EXPECT_EQ(h.call({{"action", "reset"}, {"id", "demo"}}), "failed: the main window is not open");
  EXPECT_FALSE(apps::qa_override("demo"));
  EXPECT_FALSE(apps::qa_offline("demo"));
}

}  // namespace
}  // namespace tamlix::installed_tools
