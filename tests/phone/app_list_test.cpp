/*
 * Drives the phone's app list and its request router from outside, checking status codes, bodies
 * and side effects on a temporary folder. The first tests call the list functions directly. Later
 * ones build a PhoneRequest and a PhoneContext and pass them to route_phone_request, with a
 * PhoneHost whose callbacks are lambdas that record what reached them. View addresses live in a
 * table shared by the whole process, so it is emptied before and after each test. Paths under /p/
 * carry the token itself, those under /s/ and /i/ a grant derived from it, and those under /w/ an
 * app's view id.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "../apps/apps_fixtures.hpp"
#include "build_info.hpp"
#include "phone/app_list.hpp"
#include "phone/app_routes.hpp"
#include "core/computer.hpp"
#include "phone/router.hpp"
#include "store/store_reviews.hpp"
#include "store/stores_file.hpp"
#include "store/stores_state.hpp"
#include "support/https_files.hpp"
#include "support/port_service.hpp"
#include "phone/test_requests.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

// Sixty-four characters, because length matters: the grant test shows that a five-character token
// is refused even with the grant derived from it.
const std::string kToken(64, 'b');

// Gives each test its own data and home folders. app_view_url takes just an app id and no folder,
// so its table can't be kept apart by the temporary folder. Without the calls to forget_app_views,
// addresses made in one test would still resolve in the next and would count towards the limit.
struct AppListFixture : ::testing::Test {
  test::TempDir tmp;
  // data and home are built from tmp, and members are initialized in declaration order, so tmp has
  // to stay declared above them.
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

// Runs the command through the shell and collects its standard output in pieces of up to 255
// characters. It returns an empty string if the pipe can't be opened. The exit status is dropped,
// so a caller has to judge success from the text, as the grant test does by looking for "= ".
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
  // An address is "/w/", 32 characters of view id and a closing slash: 3 + 32 + 1 = 36. The substr
  // below relies on this layout to cut out the bare id that app_view_app takes.
  ASSERT_EQ(first->size(), 3 + 32 + 1);
  const std::string view = first->substr(3, 32);
  EXPECT_EQ(app_view_app(view), "alpha");
  EXPECT_EQ(app_view_app(std::string(32, '0')), std::nullopt);
  EXPECT_NE(*app_view_url("beta"), *first);
  // alpha and beta already hold two addresses. The loop runs from 1 to APP_VIEWS_MAX - 1, so the
  // total ends at APP_VIEWS_MAX + 1, exactly one too many, and just the oldest has to go.
  for (std::size_t i = 1; i < APP_VIEWS_MAX; ++i) ASSERT_TRUE(app_view_url("app-" + std::to_string(i)));
  // The 4097th address drops the first app's; it gets a new one when asked again.
  EXPECT_EQ(app_view_app(view), std::nullopt);
  EXPECT_NE(*app_view_url("alpha"), *first);
}

TEST_F(AppListFixture, TheGrantIsTheTokensHmacAndFollowsTheToken) {
  const std::string grant = store_grant(kToken);
  // Computes the expected value independently of the code under test. printf %s adds no newline,
  // which would change the digest. The token is passed as text, so its 64 characters are the key
  // bytes and are not decoded from hex. It is all letters, so the shell needs no quoting.
  const std::string openssl = output_of("printf %s tamlix-store-grant | openssl dgst -sha256 -hmac " + kToken);
  // openssl prints a label before the digest, so the search starts from the end and takes what
  // follows the last "= ". The grant is the first 32 hex digits of the 64 that SHA-256 gives.
  const std::size_t eq = openssl.rfind("= ");
  ASSERT_NE(eq, std::string::npos) << openssl;
  EXPECT_EQ(grant, openssl.substr(eq + 2, 32));
  EXPECT_TRUE(store_grant_matches(grant, kToken));
  const std::string next(64, 'c');
  EXPECT_FALSE(store_grant_matches(grant, next));
  EXPECT_FALSE(store_grant_matches(store_grant("short"), "short"));
}

TEST_F(AppListFixture, EmbedQueryThemePositionVersionAndIntake) {
  // A mutable copy, because the weather position is set further down. Until then the settings are
  // at their defaults, and the first query carries no lat or lon.
  AppListPlace p = place();
  const std::string tail = fmt::format("&tamlix={}&intake=/i/{}/", core::kVersion, store_grant(kToken));
  // The theme is matched exactly: "Light" with a capital falls back to dark, as does the empty
  // string below.
  EXPECT_EQ(store_embed_query(p, "Light", std::nullopt), "?embed=tamlix&theme=dark" + tail);
  EXPECT_EQ(store_embed_query(p, "light", std::pair{52.5201, 13.4049}),
            "?embed=tamlix&theme=light&lat=52.52&lon=13.40" + tail);
  // With no position from the phone, the one in the settings is used, cut to two decimals like the
  // phone's own. -11.575 becomes -11.57, not -11.58, because the nearest double lies slightly
  // closer to zero than the written decimal.
  p.settings.weather_lat = 48.1;
  p.settings.weather_lon = -11.575;
  EXPECT_EQ(store_embed_query(p, "", std::nullopt), "?embed=tamlix&theme=dark&lat=48.10&lon=-11.57" + tail);
  // A position that was sent but is out of range (latitude 91) or not a number drops lat and lon
  // altogether. It does not fall back to the settings, which still hold 48.1 and -11.575 here.
  EXPECT_EQ(store_embed_query(p, "", std::pair{91.0, 0.0}), "?embed=tamlix&theme=dark" + tail);
  EXPECT_EQ(store_embed_query(p, "", std::pair{0.0, std::nan("")}), "?embed=tamlix&theme=dark" + tail);
}

TEST_F(AppListFixture, EntriesSayWhereAnAppCameFromAndWhatTheStorePulled) {
  auto no_page = test::installed_record("quiet", 5);
  // The record has no entry page, which is what makes "opens" false for this app further down.
  no_page.erase("entry");
  test::write_installed(data, {test::installed_record("demo", 4), no_page});
  test::make_build(data, "demo", 4);
  test::make_build(data, "quiet", 5);
  test::write_file(data / "apps" / "data" / "demo" / "badge.json", R"({"count": 3})");
  // Both apps get the same pulled builds, 3 and 4, so the build number alone decides: demo is
  // installed at 4 and shows the reason, quiet is at 5 and shows null.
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
  // Compares the keys as a sequence, so the order in which phone_app_entry adds them is part of
  // what is checked. Adding, dropping or moving a field means changing this list too.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "build", "kind", "category", "summary", "publisher",
                                            "icon", "opens", "agent", "cards", "screens", "revoked", "origin", "badge"}));
  // Asking for the address again here works because an app keeps its view address while it is in
  // the table.
  EXPECT_EQ((*demo)["icon"], *app_view_url("demo") + "store/icon.png");
  EXPECT_EQ((*demo)["opens"], true);
  EXPECT_EQ((*demo)["revoked"], "it sent data away");
  EXPECT_EQ((*demo)["origin"], "local");
  EXPECT_EQ((*demo)["badge"], 3);
  const auto quiet = phone_app_entry(place(), apps[1]);
  ASSERT_TRUE(quiet) << quiet.error();
  EXPECT_EQ((*quiet)["opens"], false);
  EXPECT_TRUE((*quiet)["revoked"].is_null());  // build 5 was not pulled
  // quiet has no badge.json, and that counts as 0 rather than as an error or null.
  EXPECT_EQ((*quiet)["badge"], 0);
}

// The lack of a store is reported inside a successful answer, through "available" and "why". The
// installed apps are still listed, so the phone can open them without a store.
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

// The router as the phone meets it, with a host that tells what it was asked.
struct PhoneRoutes : AppListFixture {
  // One host is shared by all the requests of a test. ask passes the same pointer each time, so a
  // callback set halfway through a test takes effect from the next request on.
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::vector<std::string> heard;

  // This override replaces the base SetUp, so it has to call it first. Otherwise the folders would
  // not be created and old view addresses would remain.
  void SetUp() override {
    AppListFixture::SetUp();
    host->ready = true;
    host->phone_home_folder = [this] { return std::optional<fs::path>(home); };
  }
  // Sends one request through the router and returns the filled reply. The context always carries
  // kToken, so a test that needs another token has to build its own. from_this_mac set to true
  // makes the install and review tests below get a logged test answer instead of the real action.
  PhoneReply ask(std::string method, std::string path, std::string body = "", Headers headers = {},
                 bool from_this_mac = false) {
    const PhoneContext context{kToken, "", data, host, from_this_mac};
    PhoneRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.headers = std::move(headers);
    PhoneReply reply;
    route_phone_request(reply, request, context);
    return reply;
  }
};

TEST_F(PhoneRoutes, TheRouterServesViewAddressesAndTheAppList) {
  test::write_installed(data, Json::array({test::installed_record("demo", 1)}));
  test::write_file(test::make_build(data, "demo", 1) / "app" / "index.html", "<p>hi</p>");
  // Opening returns both the base, which is the app's view address, and the full url of its page.
  // The url is requested again further down to reach the /w/ route.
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

TEST_F(PhoneRoutes, TheStateAnswerNamesThisComputer) {
  const PhoneReply state = ask("GET", "/p/" + kToken + "/api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  const Json answer = Json::parse(state.body);
  ASSERT_TRUE(answer.contains("computer")) << state.body;
  // The expected name is read from the same system file, so the test holds on a computer with
  // whatever name.
  EXPECT_EQ(answer["computer"], core::read_computer_name("/etc/machine-info"));
}

TEST_F(AppListFixture, TheStoreFrameIsServedOnlyUnderTheGrant) {
  const fs::path site = home / "Code" / "Tamlix" / "zorv-store" / "site";
  test::write_file(site / "index.html", "<p>store</p>");
  test::write_file(tmp.path() / "secret.txt", "not the store's");
  fs::create_symlink(tmp.path() / "secret.txt", site / "leak.txt");
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  host->phone_home_folder = [this] { return std::optional<fs::path>(home); };
  // A local version of ask that takes the token as a parameter, so the same grant can be tried
  // against a changed token.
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
  // The query belongs to the page and plays no part in finding the file: index.html is served with
  // it attached.
  const PhoneReply page = ask(kToken, "GET", "/s/" + grant + "/index.html?embed=tamlix&theme=dark");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body, "<p>store</p>");
  EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
  EXPECT_TRUE(page.frame_same_origin);
  EXPECT_EQ(ask(kToken, "GET", "/s/" + std::string(32, '0') + "/index.html").status, 404);
  EXPECT_EQ(ask(std::string(64, 'c'), "GET", "/s/" + grant + "/index.html").status, 404);  // the token changed
  EXPECT_EQ(ask(kToken, "GET", "/s/" + grant + "/..%2F..%2F..%2Fsecret.txt").status, 404);
  // The link itself sits in the site folder and its target exists, but that target lies outside
  // the folder, so the answer is the same 404 as for a file that isn't there.
  EXPECT_EQ(ask(kToken, "GET", "/s/" + grant + "/leak.txt").status, 404);
  // The grant is right here, so the refusal is about the method: 405, not 404.
  EXPECT_EQ(ask(kToken, "POST", "/s/" + grant + "/index.html").status, 405);
}

TEST_F(PhoneRoutes, AnAppOnThePhoneCallsItsBridgeAndAsksTheOwnerThroughTheHost) {
  Json record = test::installed_record("demo", 1);
  record["permissions"] = Json::array({"notifications", "photos"});
  test::write_installed(data, Json::array({record}));
  test::make_build(data, "demo", 1);
  // Captured by reference below, so changing it later changes the owner's answer. It starts as
  // false while the storage calls run, and they succeed without a question: heard holds just the
  // notify entries afterwards.
  bool allow = false;
  host->phone_app_gate_text = [&](const std::string& app, const std::string& question, const std::string&,
                                  const std::string& button) {
    heard.push_back(fmt::format("ask {}: {} [{}]", app, question, button));
    return allow;
  };
  host->phone_app_notify = [&](const std::string& app, const std::string& title, const std::string& body) {
    heard.push_back(fmt::format("notice {}: {} / {}", app, title, body));
  };
  const auto base = app_view_url("demo");
  ASSERT_TRUE(base);
  const std::string api = *base + "__tamlix/api";
  // The bridge wants the app's own id in X-Tamlix-App, matching the app that the view address
  // belongs to.
  const Headers own = {{"X-Tamlix-App", "demo"}, {"Content-Type", "application/json"}};

  PhoneReply set = ask("POST", api, R"({"op":"storage.set","key":"k","value":[1,2]})", own);
  ASSERT_EQ(set.status, 200) << set.body;
  PhoneReply got = ask("POST", api, R"({"op":"storage.get","key":"k"})", own);
  EXPECT_EQ(got.body, R"({"value":[1,2]})");

  // The owner's first answer is kept by the app's grants: he says yes once.
  allow = true;
  PhoneReply sent = ask("POST", api, R"({"op":"notify","title":"Saved","body":"3 notes"})", own);
  EXPECT_EQ(sent.body, R"({"value":true})") << sent.body;
  // The order matters: the question comes before the notice, and the notice is sent because the
  // answer was yes.
  EXPECT_EQ(heard, (std::vector<std::string>{"ask demo: Let App demo send you notifications? [Allow]",
                                             "notice demo: Saved / 3 notes"}));

  // photos.write reaches the day story the host writes, the photos grant asked first.
  std::vector<std::string> written;
  host->write_day_story = [&](const std::string& day, bool prompts, const std::string&, std::uint32_t words)
      -> Result<Json> {
    written.push_back(fmt::format("{} {} {}", day, prompts, words));
    return Json{{"day", day}};
  };
  PhoneReply story = ask("POST", api, R"({"op":"photos.write","date":"2026-12-01","words":200})", own);
  EXPECT_EQ(story.body, R"({"value":{"day":"2026-12-01"}})") << story.body;
  // The request names no prompts, and the host gets false for them. The day and the 200 words pass
  // through unchanged.
  EXPECT_EQ(written, (std::vector<std::string>{"2026-12-01 false 200"}));

  struct Refused {
    std::string method;
    Headers headers;
  };
  // In turn: no app header, another app's id, the right id but an Origin that differs from Host,
  // and the right headers with GET. Each alone is enough for a 403.
  const std::vector<Refused> refused = {
      {"POST", {}},
      {"POST", {{"X-Tamlix-App", "other"}}},
      {"POST", {{"X-Tamlix-App", "demo"}, {"Origin", "https://evil.example"}, {"Host", "10.0.0.2:8477"}}},
      {"GET", own},
  };
  for (const Refused& r : refused) {
    // Each refused call tries to overwrite k with 0. Reading [1,2] back afterwards proves that
    // they were stopped before the storage was touched, not merely answered with an error.
    const PhoneReply no = ask(r.method, api, R"({"op":"storage.set","key":"k","value":0})", r.headers);
    EXPECT_EQ(no.status, 403) << r.method << " " << r.headers.size();
  }
  EXPECT_EQ(ask("POST", api, R"({"op":"storage.get","key":"k"})", own).body, R"({"value":[1,2]})");
  // An unknown view id gives 404 even with correct headers, since there is no app to compare the
  // header with.
  EXPECT_EQ(ask("POST", "/w/" + std::string(32, 'e') + "/__tamlix/api", R"({"op":"storage.get","key":"k"})", own).status, 404);
}

TEST_F(PhoneRoutes, AStoreOnTheWebIsFramedThroughThisComputer) {
  test::HttpsFiles site(tmp.path() / "site", tmp.path() / "work");
  site.serve("index.html", "<p>web store</p>");
  // The stores are read first and written back with one field changed, so the other fields keep
  // their values.
  store::Stores stores = store::read_stores(data);
  stores.store_url = "https://127.0.0.1:" + site.port() + "/";
  ASSERT_TRUE(store::write_stores(data, stores));
  const std::string grant = store_grant(kToken);

  const PhoneReply page = ask("GET", "/s/" + grant + "/index.html?embed=tamlix&theme=dark");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.body, "<p>web store</p>");
  EXPECT_TRUE(page.content_type.starts_with("text/html")) << page.content_type;
  EXPECT_TRUE(page.frame_same_origin);
  EXPECT_EQ(ask("GET", "/s/" + grant + "/missing.html").status, 404);
  EXPECT_EQ(ask("GET", "/s/" + grant + "/..%2Findex.html").status, 404);
  EXPECT_EQ(ask("GET", "/s/" + std::string(32, '0') + "/index.html").status, 404);

  struct Case {
    std::string site, path;
    std::optional<std::string> address;
  };
  // Accepted paths are percent-encoded while their slashes are kept. In "a b/c?.js" the space
  // becomes %20 and the question mark %3F, so it stays part of the file name instead of starting a
  // query. Dot-dot, names with a leading dot, absolute paths, empty segments, backslashes, a
  // trailing slash and a plain http site give no address.
  const std::vector<Case> cases = {
      {"https://s.example/", "index.html", "https://s.example/index.html"},
      {"https://s.example/store/", "a b/c?.js", "https://s.example/store/a%20b/c%3F.js"},
      {"https://s.example/", "../x", std::nullopt},
      {"https://s.example/", ".env", std::nullopt},
      {"https://s.example/", "/etc/passwd", std::nullopt},
      {"https://s.example/", "a//b", std::nullopt},
      {"https://s.example/", "a\\..\\b", std::nullopt},
      {"https://s.example/", "a/", std::nullopt},
      {"http://s.example/", "index.html", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web_store_address(c.site, c.path), c.address) << c.path;
}

TEST_F(PhoneRoutes, TheStoreFramesReviewGoesThroughThisComputer) {
  const std::string grant = store_grant(kToken);
  const Headers remote = {{"tailscale-user-login", "ana"}};
  const std::string review = R"({"id":"demo","review":{"stars":5,"title":"Lovely","text":"works","name":"Ana"}})";
  // Only the online App Store takes reviews; a store site on this computer does not.
  test::write_file(home / "Code" / "Tamlix" / "zorv-store" / "site" / "index.html", "<p>store</p>");
  // A review that can't be taken is still answered with status 200, and the reason is in the JSON
  // body. A wrong grant or a foreign Origin, by contrast, gets an HTTP error.
  const PhoneReply local = ask("POST", "/s/" + grant + "/review", review, remote);
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.body, store::review_error_reply("reviews need the online App Store").dump());
  // The id is checked before the kind of store: the site is still the local one, yet the reply is
  // about the id.
  EXPECT_EQ(ask("POST", "/s/" + grant + "/review", R"({"id":"Not An Id"})", remote).body,
            store::review_error_reply("not an app id").dump());
  EXPECT_EQ(ask("POST", "/s/" + std::string(32, '2') + "/review", review, remote).status, 404);
  EXPECT_EQ(ask("POST", "/s/" + grant + "/review", review, {{"Origin", "https://evil.example"}, {"Host", "x"}}).status, 403);
  // The same review as above, but sent from this computer. It gets a test answer and a line in the
  // log, not the reply about the online store.
  const PhoneReply tested = ask("POST", "/s/" + grant + "/review", review, {}, true);
  EXPECT_EQ(Json::parse(tested.body)["test"], true);
  EXPECT_NE(test::read_all(phone_tests_path(data)).find("review of demo"), std::string::npos);
  // Any other POST under the grant is no page of the store's.
  EXPECT_EQ(ask("POST", "/s/" + grant + "/index.html", "{}", remote).status, 405);
}

TEST_F(PhoneRoutes, TheDeveloperServiceAnswersUnderTheStoreGrant) {
  const fs::path log = tmp.path() / "log";
  test::PortService service("phone-intake-service", {(tmp.path() / "port").string(), log.string()});
  // This has to hold before the next line, which reads the port file that the service was told to
  // write. The variable then points the router at that port.
  ASSERT_TRUE(service.started());
  test::ScopedEnv port("TAMLIX_PHONE_INTAKE_PORT", test::read_all(tmp.path() / "port"));
  const std::string grant = store_grant(kToken);

  const PhoneReply signed_in =
      ask("POST", "/i/" + grant + "/intake/v1/sign-in", R"({"email":"a@b.c"})", {{"Content-Type", "application/json"}});
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(signed_in.body, R"({"ok": true})");
  // The /i/ prefix and the grant are removed and the rest is forwarded, query included, as the
  // logged path "/intake/v1/submissions?mine=1" shows below.
  EXPECT_EQ(ask("GET", "/i/" + grant + "/intake/v1/submissions?mine=1").status, 200);
  EXPECT_EQ(ask("GET", "/i/" + std::string(32, '1') + "/v1/me").status, 404);
  EXPECT_EQ(ask("POST", "/i/" + grant + "/v1/me", "{}", {{"Origin", "https://evil.example"}, {"Host", "x"}}).status, 403);

  std::vector<Json> seen;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) seen.push_back(Json::parse(line));
  // Four requests were made but two were logged: the ones answered with 404 and 403 never reached
  // the service. The assertion also guards the indexing that follows.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/intake/v1/sign-in");
  EXPECT_EQ(seen[0]["body"], R"({"email":"a@b.c"})");
  EXPECT_EQ(seen[1]["path"], "/intake/v1/submissions?mine=1");
}

TEST_F(PhoneRoutes, AnInstallFromThePhoneSaysWhyItCouldNot) {
  const std::string api = "/p/" + kToken + "/api/apps";
  const Headers remote = {{"tailscale-user-login", "ana"}};
  const PhoneReply none = ask("POST", api, R"({"op":"install","id":"demo"})", remote);
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, R"({"error":"the App Store isn't on this computer"})");
  // No store is set up here either, yet a malformed or absent id gives 400 and not 409, so the id
  // is checked first.
  EXPECT_EQ(ask("POST", api, R"({"op":"install","id":"Not An Id"})", remote).status, 400);
  EXPECT_EQ(ask("POST", api, R"({"op":"install"})", remote).status, 400);
  // From this computer it is a test: logged, nothing fetched or installed.
  const PhoneReply tested = ask("POST", api, R"({"op":"install","id":"demo"})", {}, true);
  EXPECT_EQ(tested.status, 200);
  EXPECT_EQ(Json::parse(tested.body)["test"], true);
  EXPECT_NE(test::read_all(phone_tests_path(data)).find("install demo"), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "apps" / "installed.json"));
}

TEST_F(PhoneRoutes, DictationAnswersTheRecordingsWords) {
  const std::string api = "/p/" + kToken + "/api/dictate";
  // The host has no phone_dictate callback yet, and the router answers 503 for that.
  EXPECT_EQ(ask("POST", api, "RIFF....WAVE").status, 503);
  // Stands in for speech recognition. It notes each recording it gets and fails on data without a
  // RIFF start. The router turns that failure into a 502 and passes its message on as the error.
  host->phone_dictate = [this](std::string_view wav) -> Result<std::string> {
    heard.emplace_back(wav);
    if (!wav.starts_with("RIFF")) return fail("that recording isn't a WAV file");
    return std::string("water the plants");
  };
  const PhoneReply words = ask("POST", api, "RIFF....WAVE");
  EXPECT_EQ(words.status, 200);
  EXPECT_EQ(words.body, R"({"text":"water the plants"})");
  const PhoneReply bad = ask("POST", api, "not audio");
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.body, R"({"error":"that recording isn't a WAV file"})");
  EXPECT_EQ(ask("POST", api, "").status, 400);
  // The header promises 99 bytes and the body has 4, so it is treated as cut short. The body
  // starts with RIFF, which the callback would have accepted, so the 400 comes from the length.
  EXPECT_EQ(ask("POST", api, "RIFF", {{"Content-Length", "99"}}).status, 400);
  EXPECT_EQ(ask("GET", api).status, 405);
  // Two entries show that the empty, cut-short and GET requests were turned away before the host
  // was called.
  EXPECT_EQ(heard, (std::vector<std::string>{"RIFF....WAVE", "not audio"}));
}

}  // namespace
}  // namespace tamlix::phone
