#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../apps/apps_fixtures.hpp"
#include "build_info.hpp"
#include "phone/app_list.hpp"
#include "phone/router.hpp"
#include "store/stores_state.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

const std::string kToken(64, 'b');

struct AppListFixture : ::testing::Test {
  test::TempDir tmp;
  fs::path data = tmp.path() / "data";
  fs::path home = tmp.path() / "home";
  AppListPlace place() const { return AppListPlace{data, home, core::Settings{}, kToken}; }
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(home);
    forget_app_views();
  }
  void TearDown() override { forget_app_views(); }
};

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST_F(AppListFixture, OneViewAddressPerAppAndTheOldestGoesPastTheLimit) {
  const auto first = app_view_url("alpha");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*app_view_url("alpha"), *first);
  ASSERT_EQ(first->size(), 3 + 32 + 1);
  const std::string view = first->substr(3, 32);
  EXPECT_EQ(app_view_app(view), "alpha");
  EXPECT_EQ(app_view_app(std::string(32, '0')), std::nullopt);
  EXPECT_NE(*app_view_url("beta"), *first);
  for (std::size_t i = 1; i < APP_VIEWS_MAX; ++i) ASSERT_TRUE(app_view_url("app-" + std::to_string(i)));
  // The 4097th address drops the first app's; it gets a new one when asked again.
  EXPECT_EQ(app_view_app(view), std::nullopt);
  EXPECT_NE(*app_view_url("alpha"), *first);
}

TEST_F(AppListFixture, TheGrantIsTheTokensHmacAndFollowsTheToken) {
  const std::string grant = store_grant(kToken);
  const std::string openssl = output_of("printf %s tamlix-store-grant | openssl dgst -sha256 -hmac " + kToken);
  const std::size_t eq = openssl.rfind("= ");
  ASSERT_NE(eq, std::string::npos) << openssl;
  EXPECT_EQ(grant, openssl.substr(eq + 2, 32));
  EXPECT_TRUE(store_grant_matches(grant, kToken));
  const std::string next(64, 'c');
  EXPECT_FALSE(store_grant_matches(grant, next));
  EXPECT_FALSE(store_grant_matches(store_grant("short"), "short"));
}

TEST_F(AppListFixture, EmbedQueryThemePositionVersionAndIntake) {
  AppListPlace p = place();
  const std::string tail = fmt::format("&tamlix={}&intake=/i/{}/", core::kVersion, store_grant(kToken));
  EXPECT_EQ(store_embed_query(p, "Light", std::nullopt), "?embed=tamlix&theme=dark" + tail);
  EXPECT_EQ(store_embed_query(p, "light", std::pair{52.5201, 13.4049}),
            "?embed=tamlix&theme=light&lat=52.52&lon=13.40" + tail);
  p.settings.weather_lat = 48.1;
  p.settings.weather_lon = -11.575;
  EXPECT_EQ(store_embed_query(p, "", std::nullopt), "?embed=tamlix&theme=dark&lat=48.10&lon=-11.57" + tail);
  EXPECT_EQ(store_embed_query(p, "", std::pair{91.0, 0.0}), "?embed=tamlix&theme=dark" + tail);
  EXPECT_EQ(store_embed_query(p, "", std::pair{0.0, std::nan("")}), "?embed=tamlix&theme=dark" + tail);
}

TEST_F(AppListFixture, EntriesSayWhereAnAppCameFromAndWhatTheStorePulled) {
  auto no_page = test::installed_record("quiet", 5);
  no_page.erase("entry");
  test::write_installed(data, {test::installed_record("demo", 4), no_page});
  test::make_build(data, "demo", 4);
  test::make_build(data, "quiet", 5);
  test::write_file(data / "apps" / "data" / "demo" / "badge.json", R"({"count": 3})");
  store::update_stores_state(data, [](store::State& s) {
    s.revoked = {{"demo", std::vector<std::uint64_t>{3, 4}, "it sent data away", "2026-01-01T00:00:00Z"},
                 {"quiet", std::vector<std::uint64_t>{3, 4}, "old builds", "2026-01-01T00:00:00Z"}};
    return true;
  });
  const auto apps = apps::read_installed_apps(data);
  ASSERT_EQ(apps.size(), 2u);
  const auto demo = phone_app_entry(place(), apps[0]);
  ASSERT_TRUE(demo) << demo.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : demo->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "build", "kind", "category", "summary", "publisher",
                                            "icon", "opens", "agent", "cards", "screens", "revoked", "origin", "badge"}));
  EXPECT_EQ((*demo)["icon"], *app_view_url("demo") + "store/icon.png");
  EXPECT_EQ((*demo)["opens"], true);
  EXPECT_EQ((*demo)["revoked"], "it sent data away");
  EXPECT_EQ((*demo)["origin"], "local");
  EXPECT_EQ((*demo)["badge"], 3);
  const auto quiet = phone_app_entry(place(), apps[1]);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ((*quiet)["opens"], false);
  EXPECT_TRUE((*quiet)["revoked"].is_null());  // build 5 was not pulled
  EXPECT_EQ((*quiet)["badge"], 0);
}

TEST_F(AppListFixture, WithoutAStoreTheListSaysWhy) {
  test::write_installed(data, Json::array({test::installed_record("demo", 1)}));
  test::make_build(data, "demo", 1);
  const auto list = phone_apps_list(place(), "dark", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)["available"], false);
  EXPECT_TRUE((*list)["why"].get<std::string>().starts_with("The App Store isn't on this computer yet (")) << list->dump();
  ASSERT_EQ((*list)["apps"].size(), 1u);
  EXPECT_EQ((*list)["apps"][0]["id"], "demo");
}

TEST_F(AppListFixture, TheRouterServesViewAddressesAndTheAppList) {
  test::write_installed(data, Json::array({test::installed_record("demo", 1)}));
  test::write_file(test::make_build(data, "demo", 1) / "app" / "index.html", "<p>hi</p>");
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  host->phone_home_folder = [this] { return std::optional<fs::path>(home); };
  const PhoneContext context{kToken, "", data, host, false};
  auto ask = [&](std::string method, std::string path, std::string body = "") {
    PhoneRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    PhoneReply reply;
    route_phone_request(reply, request, context);
    return reply;
  };
  const PhoneReply opened = ask("POST", "/p/" + kToken + "/api/apps", R"({"op":"open","id":"demo"})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  const Json open = Json::parse(opened.body);
  EXPECT_EQ(open["url"], open["base"].get<std::string>() + "app/index.html");
  EXPECT_EQ(ask("POST", "/p/" + kToken + "/api/apps", R"({"op":"open","id":"nope"})").status, 404);
  EXPECT_EQ(ask("POST", "/p/" + kToken + "/api/apps", R"({"op":"dance"})").status, 400);
  const PhoneReply listed = ask("GET", "/p/" + kToken + "/api/apps?theme=light");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json listed_json = Json::parse(listed.body);
  ASSERT_EQ(listed_json["apps"].size(), 1u) << listed.body;
  EXPECT_EQ(listed_json["apps"][0]["id"], "demo");
  // A build never checked and sealed serves nothing; an unknown view id names no app.
  EXPECT_EQ(ask("GET", open["url"].get<std::string>()).status, 403);
  EXPECT_EQ(ask("GET", "/w/" + std::string(32, 'f') + "/app/index.html").status, 404);
  EXPECT_EQ(ask("GET", "/w/nothing").status, 404);
}

TEST_F(AppListFixture, TheStoreFrameIsServedOnlyUnderTheGrant) {
  const fs::path site = home / "Code" / "Tamlix" / "zorv-store" / "site";
  test::write_file(site / "index.html", "<p>store</p>");
  test::write_file(tmp.path() / "secret.txt", "not the store's");
  fs::create_symlink(tmp.path() / "secret.txt", site / "leak.txt");
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  host->phone_home_folder = [this] { return std::optional<fs::path>(home); };
  auto ask = [&](const std::string& token, std::string method, std::string path) {
    const PhoneContext context{token, "", data, host, false};
    PhoneRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    PhoneReply reply;
    route_phone_request(reply, request, context);
    return reply;
  };
  const std::string grant = store_grant(kToken);
  const PhoneReply page = ask(kToken, "GET", "/s/" + grant + "/index.html?embed=tamlix&theme=dark");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body, "<p>store</p>");
  EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
  EXPECT_TRUE(page.frame_same_origin);
  EXPECT_EQ(ask(kToken, "GET", "/s/" + std::string(32, '0') + "/index.html").status, 404);
  EXPECT_EQ(ask(std::string(64, 'c'), "GET", "/s/" + grant + "/index.html").status, 404);  // the token changed
  EXPECT_EQ(ask(kToken, "GET", "/s/" + grant + "/..%2F..%2F..%2Fsecret.txt").status, 404);
  EXPECT_EQ(ask(kToken, "GET", "/s/" + grant + "/leak.txt").status, 404);
  EXPECT_EQ(ask(kToken, "POST", "/s/" + grant + "/index.html").status, 405);
}

}  // namespace
}  // namespace tamlix::phone
