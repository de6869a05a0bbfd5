/*
 * Drives an installed app's side of the host through serve_app_request: GET requests for its
 * files, and POST calls to the bridge at /__tamlix/api for storage, grants, calendars, photos,
 * voice, folders and purchases. Served packs, signs and installs an app with the id demo and owns
 * the SchemeHost whose callbacks play the owner and the window. A test sets those callbacks, makes
 * calls and compares replies, questions asked and files on disk. Grants outlast a call, so a
 * refusal must be forgotten before the owner is asked again. Desktop calendar tests are disabled
 * by name and started by a wrapper test.
 */
#include "app_runtime/scheme.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include <gtest/gtest.h>

#include "app_runtime/calendar_bridge.hpp"
#include "app_runtime/runtime_script.hpp"
#include "apps/developer_mode.hpp"
#include "calendar/calendar.hpp"
#include "calendar/new_calendars.hpp"
#include "apps/install.hpp"
#include "app_runtime/calendar_context.hpp"
#include "calendar_app_ids.hpp"
#include "core/handoff.hpp"
#include "packages/package_fixtures.hpp"
#include "support/fake_window.hpp"
#include "support/eds_calendar.hpp"
#include "support/https_files.hpp"
#include "support/keyring_session.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// One app installed from a package made here, and requests to it.
struct Served {
  TempDir dir;
  fs::path data = dir / "data";
  app_runtime::SchemeHost host;
  int asked = 0;
  bool answer = true;

  // The change runs after the default permissions and network origins are set and before the
  // package is signed, so it can add to them or remove them and the signature still covers the
  // result.
  explicit Served(const std::function<void(Json&)>& change = nullptr) {
    Json m = minimal_manifest();
    m["permissions"] = Json::array({{{"kind", "notifications"}, {"reason", "to say when it is done"}},
                                     {{"kind", "network"}, {"reason", "to fetch the scores"}}});
    m["web"]["network"] = Json::array({"https://api.example.com"});
    if (change) change(m);
    auto content = minimal_content();
    content.emplace_back("docs/help.md", "# Help <b>");
    auto pkg = packages::read_package_bytes(make_package(m, content, test_seed(7)));
    EXPECT_TRUE(pkg) << pkg.error();
    EXPECT_TRUE(apps::write_developer_mode(data, true));
    auto installed = apps::install_package(data, dir.path(), *pkg, "file", {});
    EXPECT_TRUE(installed) << installed.error();
    // The callback keeps a pointer to this object, so a Served has to stay where it was built; a
    // copy would go on counting and answering in the original. The label it expects is vapp-demo
    // even though most calls come from appview-demo.
    host.ask_owner = [this](const std::string& label, const std::string&, const std::string&, const std::string&) {
      EXPECT_EQ(label, "vapp-demo");
      ++asked;
      return answer;
    };
  }

  app_runtime::AppResponse get(const std::string& host_name, const std::string& path,
                               const std::string& label = "appview-demo") {
    app_runtime::AppRequest r{label, "GET", host_name, path, "", {}, ""};
    return app_runtime::serve_app_request(data, r, host);
  }
  // Who is calling is told by three things: the window's label, the origin header and the
  // x-tamlix-app header. A header is sent when its argument has a value, so passing nullopt for
  // app leaves out the one that is otherwise there by default.
  app_runtime::AppResponse call(const Json& body, const std::string& label = "appview-demo",
                                std::optional<std::string> origin = std::nullopt,
                                std::optional<std::string> app = "demo", const std::string& method = "POST") {
    app_runtime::AppRequest r{label, method, "demo", "/__tamlix/api", "", {}, body.dump()};
    if (origin) r.headers["origin"] = *origin;
    if (app) r.headers["x-tamlix-app"] = *app;
    return app_runtime::serve_app_request(data, r, host);
  }
  // A status other than 200 fails the test but doesn't end it. A reply without a value then yields
  // null, so a comparison with null is still guarded by the status check.
  Json value(const Json& body, const std::string& label = "appview-demo") {
    auto r = call(body, label);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body)["value"];
  }
  // Accepts any status but 200. Where the exact code matters, as with 403 for a background page,
  // the tests use call() instead.
  std::string error(const Json& body, const std::string& label = "appview-demo") {
    auto r = call(body, label);
    EXPECT_NE(r.status, 200) << r.body;
    return Json::parse(r.body)["error"].get<std::string>();
  }
};

}  // namespace

TEST(AppScheme, AnAppsIconAndOtherBinaryFilesAreServedByteForByte) {
  // Its icon, the header of the app's page shows; a picture; bytes that are no UTF-8 text.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
  const std::string sound("RIFF\x80\x00\x00\x00WAVE\xc3\x28", 14);
  TempDir dir;
  fs::path data = dir / "data";
  EntryList content{{"app/index.html", "<!doctype html><p>hi</p>"}, {"store/icon.png", png},
                               {"app/beep.wav", sound}};
  Json m = minimal_manifest();
  m["icon"] = "store/icon.png";
  auto pkg = packages::read_package_bytes(make_package(m, content, test_seed(7)));
  ASSERT_TRUE(pkg) << pkg.error();
  ASSERT_TRUE(apps::write_developer_mode(data, true));
  ASSERT_TRUE(apps::install_package(data, dir.path(), *pkg, "file", {}));
  app_runtime::SchemeHost host;
  for (const auto& [path, bytes, type] : {std::tuple{"/store/icon.png", png, "image/png"},
                                          std::tuple{"/app/beep.wav", sound, "audio/"}}) {
    app_runtime::AppRequest r{"appview-demo", "GET", "demo", path, "", {}, ""};
    const auto got = app_runtime::serve_app_request(data, r, host);
    EXPECT_EQ(got.status, 200) << path << ": " << got.body;
    EXPECT_EQ(got.body, bytes) << path;
    // The type is compared from its start, which leaves the audio subtype open.
    EXPECT_EQ(got.content_type.rfind(type, 0), 0u) << got.content_type;
  }
}

TEST(AppScheme, ServesTheAppsOwnFilesUnderItsPolicyAndNothingOfThePackage) {
  Served s;
  auto entry = s.get("demo", "/");
  EXPECT_EQ(entry.status, 200);
  EXPECT_EQ(entry.body, "<!doctype html><p>hi</p>");
  EXPECT_EQ(entry.content_type.rfind("text/html", 0), 0u);
  ASSERT_TRUE(entry.csp);
  // The origin comes from the manifest's web.network list and is added to the app's own.
  EXPECT_NE(entry.csp->find("connect-src 'self' https://api.example.com;"), std::string::npos);
  const auto headers = app_runtime::app_response_headers(entry);
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
  EXPECT_EQ(headers[3].first, "Content-Security-Policy");
  // The app can be addressed in two ways: its id as the host, or localhost with the id as the
  // first part of the path. Both must lead to the same file.
  EXPECT_EQ(s.get("localhost", "/demo/app/index.html").body, entry.body);

  struct Case {
    const char* host;
    const char* path;
    std::uint16_t status;
    const char* body;
  };
  // An id is taken as written, so Demo is no app at all while other is a proper id that isn't
  // installed. The package's own mimetype and signature files answer like missing ones and don't
  // reveal that they exist. The last case is refused because of the main label, before the name of
  // the file matters.
  for (const Case& c : {Case{"demo", "/%ZZ", 404, "no such app"}, Case{"Demo", "/", 404, "no such app"},
                        Case{"other", "/", 404, "not installed"}, Case{"demo", "/mimetype", 404, "no such file"},
                        Case{"demo", "/signature/checksums.json", 404, "no such file"},
                        Case{"demo", "/app/none.html", 404, "no such file"},
                        Case{"demo", "/__tamlix/incoming/.hidden", 403, "not this app's own call"}}) {
    auto r = s.get(c.host, c.path, "main");
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // A file handed to the app is served to its own view with its upload's type.
  for (auto [name, type] : {std::pair{"shot.HEIF", "image/heic"}, {"clip.mov", "video/quicktime"},
                            {"crash_log.txt", "text/plain"}, {"notes.xyz", "application/octet-stream"}}) {
    test::write_file(s.data / "apps/data/demo/incoming-files" / name, "bytes");
    auto r = s.get("demo", std::string("/__tamlix/incoming/") + name);
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    EXPECT_EQ(r.content_type, type) << name;
    EXPECT_EQ(r.body, "bytes") << name;
  }
  app_runtime::AppRequest put{"appview-demo", "PUT", "demo", "/", "", {}, ""};
  EXPECT_EQ(app_runtime::serve_app_request(s.data, put, s.host).status, 405);

  auto docs = s.get("demo", "/docs/help.md");
  EXPECT_EQ(docs.status, 200);
  // Markdown is shown as its source: the heading mark stays and the tag is escaped, so a help file
  // can't add markup to the page.
  EXPECT_NE(docs.body.find("# Help &lt;b&gt;"), std::string::npos);
  auto runtime = s.get("demo", "/__tamlix/runtime.js");
  // The script begins by setting the manifest and the app's base address, so whatever follows in
  // it can rely on both.
  EXPECT_TRUE(runtime.body.starts_with("window.__TAMLIX_APP__ = {\"manifest\":{"));
  EXPECT_NE(runtime.body.find("\"base\":\"zorvapp://demo/\"};\n"), std::string::npos);

  // A file changed on disk after the install is refused, not served.
  write_all(s.data / "apps/demo/1/app/index.html", "<p>changed</p>");
  auto changed = s.get("demo", "/app/index.html");
  EXPECT_EQ(changed.status, 403);
  EXPECT_NE(changed.body.find("changed"), std::string::npos);
}

TEST(AppScheme, TheNetworkPolicyKeepsOnlyAllowedOrigins) {
  // Of the four entries, the ftp address and the number are dropped without failing the policy,
  // and the https origin and http on localhost are kept. Passing true instead of false leaves the
  // page nothing but its own origin.
  const Json m = {{"web", {{"network", {"https://a.example", "ftp://b.example", "http://localhost:8080", 3}}}}};
  EXPECT_NE(app_runtime::page_policy(m, false).find("connect-src 'self' https://a.example http://localhost:8080;"),
            std::string::npos);
  EXPECT_NE(app_runtime::page_policy(m, true).find("connect-src 'self';"), std::string::npos);
}

TEST(AppBridge, ACallIsTheAppsOwnOnlyFromItsViewsOrAFrameOfItsOwnOrigin) {
  Served s;
  struct Case {
    const char* label;
    std::optional<std::string> origin;
    std::optional<std::string> app;
    const char* method;
    std::uint16_t status;
  };
  // The app's own windows pass with no origin, with "null" or with the app's origin, where a final
  // slash makes no difference. The main window passes with the app's origin alone, as a frame of
  // it would send. A foreign origin spoils even the app's own label, the app header must name this
  // app, and the method must be POST.
  const Case cases[] = {
      {"appview-demo", std::nullopt, "demo", "POST", 200},
      {"vapp-demo", "null", "demo", "POST", 200},
      {"appview-demo", "zorvapp://demo/", "demo", "POST", 200},
      {"main", "zorvapp://demo", "demo", "POST", 200},
      {"main", std::nullopt, "demo", "POST", 403},
      {"main", "null", "demo", "POST", 403},
      {"appview-other", std::nullopt, "demo", "POST", 403},
      {"appview-demo", "zorvapp://other", "demo", "POST", 403},
      {"appview-demo", std::nullopt, std::nullopt, "POST", 403},
      {"appview-demo", std::nullopt, "other", "POST", 403},
      {"appview-demo", std::nullopt, "demo", "GET", 403},
  };
  for (const Case& c : cases) {
    auto r = s.call({{"op", "storage.keys"}}, c.label, c.origin, c.app, c.method);
    EXPECT_EQ(r.status, c.status) << c.label << " " << c.origin.value_or("(none)") << " " << c.method;
    if (c.status == 403) {
      EXPECT_EQ(r.body, R"({"error":"not this app's own call"})");
    }
  }
  // A body that is valid JSON but no object counts as a call with an empty name, which is why the
  // message ends in a blank.
  EXPECT_EQ(s.error(Json("not an object")), "unknown call ");
}

TEST(AppBridge, StorageKeepsValuesWithinItsLimits) {
  Served s;
  EXPECT_TRUE(s.value({{"op", "storage.get"}, {"key", "never"}}).is_null());
  s.value({{"op", "storage.set"}, {"key", "score"}, {"value", {{"best", 3}}}});
  // A set without a value still creates its key, as the key list shows. That list is in the order
  // of setting; sorted by name, empty would come first.
  s.value({{"op", "storage.set"}, {"key", "empty"}});
  EXPECT_EQ(s.value({{"op", "storage.get"}, {"key", "score"}}), (Json{{"best", 3}}));
  EXPECT_EQ(s.value({{"op", "storage.keys"}}), (Json{"score", "empty"}));
  // 512 is the longest key accepted; one more is refused.
  s.value({{"op", "storage.set"}, {"key", std::string(512, 'k')}, {"value", 1}});
  EXPECT_EQ(s.error({{"op", "storage.set"}, {"key", std::string(513, 'k')}}), "a storage key is 1-512 characters");
  std::string wide;  // 200 characters of three bytes each
  // The limit counts bytes: 200 characters of three bytes make 600, which is over 512.
  for (int i = 0; i < 200; ++i) wide += "\xe2\x82\xac";
  EXPECT_EQ(s.error({{"op", "storage.set"}, {"key", wide}}), "a storage key is 1-512 characters");
  // Reading with a key too long to have been stored answers null like any unknown key; the length
  // is enforced on writing.
  EXPECT_TRUE(s.value({{"op", "storage.get"}, {"key", std::string(1000, 'k')}}).is_null());
  EXPECT_EQ(s.error({{"op", "storage.clear"}}), "unknown storage call");
  // The value below is 10 times 1,048,576 bytes by itself, so the stored file would pass the
  // limit. The bytes are compared with this copy to show that a refused write leaves what was
  // there.
  const std::string before = read_all(s.data / "apps/data/demo/storage.json");
  EXPECT_EQ(s.error({{"op", "storage.set"}, {"key", "big"}, {"value", std::string(10'485'760, 'x')}}),
            "this app's storage is full (10 MB)");
  EXPECT_EQ(read_all(s.data / "apps/data/demo/storage.json"), before);
  // Kept on disk, so a restart finds it.
  EXPECT_EQ(app_runtime::app_storage_call(s.data, "demo", "score"), (Json{{"best", 3}}));
}

TEST(AppBridge, ThePermissionIsAskedOnceAndOnlyTheOwnersAnswerIsKept) {
  Served s;
  // A background page's question is answered no, shows nothing and is not kept.
  EXPECT_EQ(s.value({{"op", "notify"}, {"title", "x"}}, "vappbg-demo"), false);
  EXPECT_EQ(s.asked, 0);
  EXPECT_FALSE(fs::exists(s.data / "apps/data/demo/grants.json"));

  std::vector<std::pair<std::string, std::string>> shown;
  s.host.notify = [&](const std::string& app, const std::string& title, const std::string& body) {
    EXPECT_EQ(app, "Demo");
    shown.emplace_back(title, body);
  };
  // The no is kept as an answer, so the second call is refused without a second question.
  s.answer = false;
  EXPECT_EQ(s.value({{"op", "notify"}, {"title", "Done"}}), false);
  EXPECT_EQ(s.value({{"op", "notify"}, {"title", "Done"}}), false);
  EXPECT_EQ(s.asked, 1);
  // The file is compared as exact text, so its two-space indent and the missing final newline
  // count as well.
  EXPECT_EQ(read_all(s.data / "apps/data/demo/grants.json"), "{\n  \"notifications\": false\n}");
  // The stored no has to be removed first, or changing the answer would have no effect.
  ASSERT_TRUE(app_runtime::forget_grant(s.data, "demo", "notifications"));
  s.answer = true;
  // An empty title is replaced by the app's name, and below one of 100 characters is cut to 80.
  // The yes is kept too, so these two calls add a single question and bring the count to 2.
  EXPECT_EQ(s.value({{"op", "notify"}, {"title", ""}, {"body", "all set"}}), true);
  EXPECT_EQ(s.value({{"op", "notify"}, {"title", std::string(100, 't')}}), true);
  EXPECT_EQ(s.asked, 2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Demo", "all set"}));
  EXPECT_EQ(shown[1].first.size(), 80u);
  EXPECT_TRUE(app_runtime::grant_given(s.data, "demo", "notifications"));

  // Without the permission in its manifest an app gets an error, where a declined one gets false.
  Served plain([](Json& m) {
    m["permissions"] = Json::array();
    m["web"].erase("network");
  });
  EXPECT_EQ(plain.error({{"op", "notify"}}), "the manifest doesn't ask for notifications");
}

TEST(AppBridge, TheBadgeIsAWholeCountAndABackgroundPageMayOnlyCallItsShare) {
  Served s;
  struct Case {
    Json count;
    std::optional<std::uint64_t> kept;
  };
  // The count is cut to a whole number, so 5.7 becomes 5; true counts as 1, null sets it to 0, and
  // 12000 stops at 9999. A negative number, text and a list are refused. The set comes from the
  // background page and the read from the app's view, which shows that both share one badge.
  for (const Case& c : {Case{5.7, 5}, Case{true, 1}, Case{12000, 9999}, Case{nullptr, 0}, Case{-1, std::nullopt},
                        Case{"3", std::nullopt}, Case{Json::array(), std::nullopt}}) {
    auto r = s.call({{"op", "badge.set"}, {"count", c.count}}, "vappbg-demo");
    if (c.kept) {
      EXPECT_EQ(r.status, 200) << c.count;
      EXPECT_EQ(Json::parse(r.body)["value"], *c.kept);
      EXPECT_EQ(s.value({{"op", "badge.get"}}), *c.kept);
    } else {
      EXPECT_EQ(Json::parse(r.body)["error"], "the badge is a number of 0 or more") << c.count;
    }
  }
  EXPECT_EQ(s.error({{"op", "badge.reset"}}), "unknown call badge.reset");
  auto refused = s.call({{"op", "purchases.buy"}}, "vappbg-demo");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"not from a background check"})");
  // The same op from the app's own view is no background call.
  EXPECT_NE(s.call({{"op", "purchases.buy"}}).status, 403);
}

TEST(AppRuntime, TheScriptTagGoesInsideTheHeadOrWhereverThePageBegins) {
  struct Case {
    const char* page;
    const char* out;
  };
  // The places are tried from the inside out: after the head tag, else after the html tag, else
  // after the doctype, else at the very start. Tags are found whatever their case and attributes,
  // and the tag goes behind the closing bracket.
  for (const Case& c : {Case{"<html><HEAD lang=x><title>", "<html><HEAD lang=x>T<title>"},
                        Case{"<html lang=en><body>", "<html lang=en>T<body>"},
                        Case{"<!DOCTYPE html><p>", "<!DOCTYPE html>T<p>"}, Case{"<p>bare", "T<p>bare"}})
    EXPECT_EQ(tamlix::core::inject_script_tag(c.page, "T"), c.out) << c.page;
  EXPECT_EQ(app_runtime::runtime_script_tag("zorvapp://demo/"),
            "<script src=\"zorvapp://demo/__tamlix/runtime.js\"></script>");
  EXPECT_EQ(app_runtime::app_id_of_url("zorvapp://demo/app/index.html"), "demo");
  EXPECT_EQ(app_runtime::app_id_of_url("zorvapp://localhost/demo/x"), "demo");
  EXPECT_FALSE(app_runtime::app_id_of_url("https://demo/"));
  EXPECT_TRUE(app_runtime::is_https_address("https://example.com/x"));
  EXPECT_FALSE(app_runtime::is_https_address("http://example.com/"));
  // The first of two equal names wins, and both + and %20 decode to a space. Below, a first value
  // with a broken escape yields nothing; the later, good one is not used in its place.
  EXPECT_EQ(app_runtime::query_param("a=1&u=a+b%20c&u=2", "u"), "a b c");
  EXPECT_FALSE(app_runtime::query_param("u=%ZZ&u=ok", "u"));
}

TEST(AppBridge, AnAppSetsItsRoutinesOnlyWithTheOwnersTurnOnEveryTime) {
  Served s([](Json& m) {
    m["web"]["routines"] = Json::array({{{"id", "am"}, {"title", "Headlines"}, {"does", "card"}, {"card", "news"}}});
  });
  std::vector<std::string> questions;
  // Replaces the callback Served set up, so its asked counter stays at 0 here and questions is
  // what counts. The parts are joined with bars so that one comparison covers question, text and
  // button.
  s.host.ask_owner = [&](const std::string&, const std::string& question, const std::string& text,
                         const std::string& button) {
    questions.push_back(question + " | " + text + " | " + button);
    return s.answer;
  };
  const Json set = {{"op", "routines.set"}, {"id", "am"}, {"at", "07:30"}};
  s.answer = false;
  // A declined routine answers null rather than an error, and the read after it shows that nothing
  // was kept.
  EXPECT_EQ(s.value(set), nullptr);
  EXPECT_EQ(s.value({{"op", "routines.get"}, {"id", "am"}}), nullptr);
  s.answer = true;
  // The request names no days, so the routine is stored as daily.
  EXPECT_EQ(s.value(set), Json::parse(R"({"id":"am","at":"07:30","days":"daily"})"));
  ASSERT_EQ(questions.size(), 2u);
  // The time is stored as 07:30 but put to the owner as 7:30 AM.
  EXPECT_EQ(questions[1],
            "Demo would like to bring you Headlines every day at 7:30 AM | in Dovrin's chat. You can change or stop it "
            "any time on the Apps page. | Turn on");
  EXPECT_EQ(s.value({{"op", "routines.list"}}),
            Json::parse(R"([{"id":"am","title":"Headlines","does":"card","at":"07:30","days":"daily"}])"));
  // A background page may read its routines but never turns one on.
  EXPECT_EQ(s.value({{"op", "routines.get"}, {"id", "am"}}, "vappbg-demo")["at"], "07:30");
  EXPECT_EQ(s.call({{"op", "routines.set"}, {"id", "am"}, {"at", "09:00"}}, "vappbg-demo").status, 403);
  EXPECT_EQ(questions.size(), 2u);
  // The hour needs its two digits, so 7:30 is refused although 07:30 was taken.
  EXPECT_EQ(s.error({{"op", "routines.set"}, {"id", "am"}, {"at", "7:30"}}), "at is HH:MM, 24-hour");
  EXPECT_EQ(s.value({{"op", "routines.clear"}, {"id", "am"}}), nullptr);
  EXPECT_EQ(s.value({{"op", "routines.get"}, {"id", "am"}}), nullptr);
}

TEST(AppBridge, MailIsOnlyForTheMakersOwnAppsAndABackgroundPageMayOnlyRead) {
  Served s;
  // The text is compared as dumped, so the order of the keys is pinned as well. The status call
  // succeeds and carries as its reason the same words that mail.send returns as an error.
  EXPECT_EQ(s.value({{"op", "mail.status"}}).dump(),
            R"({"allowed":false,"connected":false,"account":null,"reason":"only Tamlix Internal apps can send email: apps from the App Store can't"})");
  EXPECT_EQ(s.error({{"op", "mail.send"}, {"to", "a@b.co"}, {"text", "x"}}),
            "only Tamlix Internal apps can send email: apps from the App Store can't");
  EXPECT_EQ(s.value({{"op", "mail.status"}}, "vappbg-demo")["allowed"], false);
  EXPECT_EQ(s.call({{"op", "mail.send"}, {"to", "a@b.co"}, {"text", "x"}}, "vappbg-demo").status, 403);
  EXPECT_EQ(s.call({{"op", "mail.connect"}, {"token", "abcdefghij"}}, "vappbg-demo").status, 403);
  // The app can't be allowed mail at all, so none of these calls may trouble the owner with a
  // question.
  EXPECT_EQ(s.asked, 0);
}

TEST(AppBridge, AFolderPickIsAnsweredUnsupportedOnlyToTheAppsOwnWindows) {
  Served s;
  struct Case {
    std::string label;
    std::string nonce;
    std::string error;  // empty: answered
  };
  const std::string nonce(32, 'a');
  // A nonce has 16 to 64 letters and digits. The second is 3 + 13 = 16 long and the third 64, and
  // both pass; 15 and 65 fail. The last has 17 characters, a fitting length, so its hyphen alone
  // rules it out. The background page is turned away even with a good nonce.
  for (const Case& c : {Case{"vapp-demo", nonce, ""}, Case{"appview-demo", "Ab3" + std::string(13, 'x'), ""},
                        Case{"appview-demo", std::string(64, '9'), ""},
                        Case{"vappbg-demo", nonce, "not from a background check"},
                        Case{"vapp-demo", std::string(15, 'a'), "not a folder pick of this page's own"},
                        Case{"vapp-demo", std::string(65, 'a'), "not a folder pick of this page's own"},
                        Case{"vapp-demo", "abcdefgh-ijklmnop", "not a folder pick of this page's own"}}) {
    const Json body = {{"op", "files.pick_folder"}, {"nonce", c.nonce}, {"mode", "read"}, {"title", "Pick"}};
    // No window is set up in this test, so a valid pick gets a normal answer saying it is
    // unsupported, which a page can tell apart from a refusal.
    if (c.error.empty())
      EXPECT_EQ(s.value(body, c.label), Json::parse(R"({"pick":false,"unsupported":true})")) << c.label;
    else
      EXPECT_EQ(s.error(body, c.label), c.error) << c.label << " " << c.nonce;
  }
  // A card frame of the app's own origin in our page may call the bridge, but not pick.
  auto framed = s.call({{"op", "files.pick_folder"}, {"nonce", nonce}}, "main", "zorvapp://demo");
  EXPECT_EQ(Json::parse(framed.body), Json::parse(R"({"error":"only the app's own window can pick a folder"})"));
}

TEST(AppBridge, TheOwnerPicksTheFolderInTheWindowsChooserAndTheAppIsToldWhichHePicked) {
  Served s;
  std::vector<core::ChooseRequest> asked;
  std::optional<std::string> answer;
  // The chooser answers at once, inside the call that opens it, so each pick is finished when
  // value() returns. An answer without a value plays the owner's cancel. The callback reads answer
  // by reference, so setting it between calls changes the next pick.
  InlineWindow window([&](core::WindowPort& port) {
    port.choose = [&](const core::ChooseRequest& r, std::function<void(std::optional<std::string>)> done) {
      asked.push_back(r);
      done(answer);
    };
  });
  const std::string nonce(32, 'c');
  answer = (s.dir / "Notes").string();
  EXPECT_EQ(s.value({{"op", "files.pick_folder"}, {"nonce", nonce}, {"mode", "read"}, {"title", "  Where your notes live  "}}),
            Json({{"picked", true}, {"folder", {{"name", "Notes"}, {"path", *answer}, {"mode", "read"}}}}));
  ASSERT_EQ(asked.size(), 1u);
  // The blanks around the title are trimmed before it joins the app's name, so the owner can see
  // which app is asking.
  EXPECT_EQ(asked[0].message, "Demo asks for a folder: Where your notes live");
  EXPECT_EQ(asked[0].what, core::ChooseWhat::folder);

  // Any mode but "read" may write; a title is cut to 120 characters; a cancel picks nothing.
  answer.reset();
  EXPECT_EQ(s.value({{"op", "files.pick_folder"}, {"nonce", nonce}, {"title", std::string(300, 't')}}, "vapp-demo"),
            Json({{"picked", false}}));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].message, "Demo asks for a folder: " + std::string(120, 't'));
  answer = (s.dir / "Out").string();
  // A null title counts as none and the message ends without its colon. The mode comes back as
  // readwrite, not as the word sent.
  EXPECT_EQ(s.value({{"op", "files.pick_folder"}, {"nonce", nonce}, {"mode", "write"}, {"title", nullptr}})["folder"]["mode"],
            "readwrite");
  EXPECT_EQ(asked.back().message, "Demo asks for a folder");
  // The checks still come first: no chooser for a background page or a bad nonce.
  EXPECT_EQ(s.error({{"op", "files.pick_folder"}, {"nonce", "short"}}), "not a folder pick of this page's own");
  EXPECT_EQ(s.call({{"op", "files.pick_folder"}, {"nonce", nonce}}, "vappbg-demo").status, 403);
  // The three picks above are the whole count: the two refused calls opened no chooser.
  EXPECT_EQ(asked.size(), 3u);
}

TEST(CalendarBridge, TheStoreHisDatedItemsAndSubscriptionsAreReachedAndEachAsksFirst) {
  Served plain;
  EXPECT_EQ(plain.error({{"op", "calendar.todos"}}), "the manifest doesn't ask for calendar");

  Served s([](Json& m) { m["permissions"].push_back({{"kind", "calendar"}, {"reason", "to plan the week"}}); });
  const fs::path hq = s.dir / "HQ";
  // One task falls inside the range asked for below and the other months after it, so a list of
  // one shows that the range is applied. The settings written next point hq_root at this folder.
  write_file(hq / "TODO.md", "- [ ] call the bank !due:2026-02-03  <!-- id:a-1 -->\n"
                             "- [ ] much later !due:2026-09-01  <!-- id:a-2 -->\n");
  write_file(s.data / "settings.json",
             Json{{"hq_root", hq.string()}, {"tamlix_root", (s.dir / "code").string()}, {"theme", "system"},
                  {"setup_done", "2026-01-01T00:00:00Z"}, {"memory", {{"setup_ack", "2026-01-01T00:00:00Z"}}}}
                 .dump());
  s.answer = false;
  const std::string said_no = "you said no to calendars for this app (uninstall and install it again to be asked again)";
  // The no is stored for the app as a whole. Without the forget below, the next call would get
  // this same error whatever the owner's new answer.
  EXPECT_EQ(s.error({{"op", "calendar.access"}}), said_no);
  ASSERT_TRUE(app_runtime::forget_grant(s.data, "demo", "calendar"));
  s.answer = true;
  EXPECT_EQ(s.value({{"op", "calendar.access"}}),
            Json::parse(R"({"state":"allowed","why":"","can_write":true})"));
  // Either end may be a bare day or a day with a time; numbers of seconds are used in the cases
  // below.
  const Json todos = s.value({{"op", "calendar.todos"}, {"from", "2026-02-01"}, {"to", "2026-02-05T23:59"}});
  ASSERT_EQ(todos.size(), 1u) << todos;
  EXPECT_EQ(todos[0]["title"], "call the bank");
  EXPECT_EQ(todos[0]["date"], "2026-02-03");
  struct Case {
    Json request;
    std::string error;
  };
  // Times are whole seconds, as a number or as digits in text, or a written date: 1.5 and month 13
  // fail, while "1700000000" passes and the error moves on to the missing end. An event may last
  // 31 days, which is 2,678,400 seconds, so one second more is refused. An address needs a known
  // scheme and a plain host, so one with a user name before the host is refused too.
  for (const Case& c : {
           Case{{{"op", "calendar.todos"}, {"from", "2026-02-05"}, {"to", "2026-02-01"}}, "from..to is at most a year"},
           Case{{{"op", "calendar.todos"}, {"from", "2026-01-01"}, {"to", "2027-06-01"}}, "from..to is at most a year"},
           Case{{{"op", "calendar.todos"}, {"from", 1.5}, {"to", 2}}, "from: a time"},
           Case{{{"op", "calendar.todos"}, {"from", "2026-13-01"}, {"to", 2}}, "from: a time like 2026-10-06T15:00"},
           Case{{{"op", "calendar.todos"}, {"from", "1700000000"}}, "to is missing"},
           Case{{{"op", "calendar.events"}, {"from", 10}, {"to", 10}}, "ask for at most a year at a time"},
           Case{{{"op", "calendar.create"}, {"title", "x"}}, "start is missing"},
           Case{{{"op", "calendar.create"}, {"title", "x"}, {"start", 100}, {"end", 50}}, "an event ends after it starts"},
           Case{{{"op", "calendar.create"}, {"title", "x"}, {"start", 0}, {"end", 2'678'401}}, "an event is at most a month long"},
           Case{{{"op", "calendar.move"}, {"id", 7}, {"start", 0}, {"end", 10}}, "which event? (id)"},
           Case{{{"op", "calendar.delete"}, {"id", "nope"}}, "that event isn't on your calendars any more"},
           Case{{{"op", "calendar.add_calendar"}, {"title", "   "}}, "give the calendar a name"},
           Case{{{"op", "calendar.later"}}, "unknown call calendar.later"},
           Case{{{"op", "calendar.subscribe"}, {"url", "ftp://x.example/cal.ics"}},
                "a calendar address starts with webcal:// or https://"},
           Case{{{"op", "calendar.subscribe"}, {"url", "webcal://a b"}}, "paste the calendar's address (webcal:// or https://)"},
           Case{{{"op", "calendar.subscribe"}, {"url", "https://me@x.example/c.ics"}}, "that address has no host"},
           Case{{{"op", "calendar.subscribe"}, {"url", "webcal:///c.ics"}}, "that address has no host"},
       })
    EXPECT_EQ(s.error(c.request), c.error) << c.request.dump();
  // One no and one yes to the calendar permission are the whole count: every faulty request above
  // was turned down before a question was put to the owner.
  EXPECT_EQ(s.asked, 2);
  // The owner declines the subscription: nothing is handed on.
  s.answer = false;
  // Saying no to a single subscription is a normal answer with the status cancelled, whereas
  // saying no to the permission was an error. The permission itself stays given.
  EXPECT_EQ(s.value({{"op", "calendar.subscribe"}, {"url", " https://x.example/team.ics "}}),
            Json::parse(R"({"status":"cancelled"})"));
  EXPECT_EQ(s.asked, 3);
  // An https address is turned into its webcal form, whatever the case of its scheme.
  EXPECT_EQ(calendar::webcal_address("HTTPS://x.example/team.ics").value(), "webcal://x.example/team.ics");
}

TEST(CalendarBridge, EventsAreAddedMovedAndDeletedOnlyAfterTheOwnerSaysYes) {
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "calendar"}, {"reason", "to plan the week"}}); });
  // The event lies a day ahead and lasts 1800 seconds, half an hour; the later ranges are worked
  // out from this one start.
  const std::int64_t start = std::time(nullptr) + 86400;
  const Json event = {{"op", "calendar.create"}, {"title", "  Dentist "}, {"start", start}, {"end", start + 1800},
                      {"location", "Main St 4"}};
  s.answer = false;
  // The grant question is asked first and refused: nothing more.
  EXPECT_EQ(s.error(event), "you said no to calendars for this app (uninstall and install it again to be asked again)");
  ASSERT_TRUE(app_runtime::forget_grant(s.data, "demo", "calendar"));
  s.answer = true;
  EXPECT_EQ(s.value({{"op", "calendar.access"}})["state"], "allowed");
  // The permission now stands, so this no concerns the single event. It comes back as cancelled,
  // and no calendar file is written.
  s.answer = false;
  EXPECT_EQ(s.value(event), Json::parse(R"({"status":"cancelled"})"));
  EXPECT_FALSE(fs::exists(s.data / "calendars.json"));
  s.answer = true;
  const Json made = s.value(event);
  ASSERT_EQ(made["status"], "done") << made;
  EXPECT_EQ(made["event"]["title"], "Dentist");
  EXPECT_EQ(made["event"]["location"], "Main St 4");
  EXPECT_EQ(made["event"]["calendar"], "Calendar");
  const std::string id = made["event"]["id"];
  // A minute on either side of the start is enough to find an event that runs on beyond the range.
  // The listed entry must equal the one returned on creation, field for field.
  const Json listed = s.value({{"op", "calendar.events"}, {"from", start - 60}, {"to", start + 60}});
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0], made["event"]);
  // A move keeps the title whatever the request says, and may name the event by its short id.
  const Json moved = s.value({{"op", "calendar.move"}, {"id", calendar::event_short_id(id)}, {"title", "Other"},
                              {"start", start + 3600}, {"end", start + 7200}});
  ASSERT_EQ(moved["status"], "done") << moved;
  EXPECT_EQ(moved["event"]["title"], "Dentist");
  EXPECT_EQ(moved["event"]["start"], start + 3600);
  s.answer = false;
  EXPECT_EQ(s.value({{"op", "calendar.delete"}, {"id", id}}), Json::parse(R"({"status":"cancelled"})"));
  s.answer = true;
  EXPECT_EQ(s.value({{"op", "calendar.delete"}, {"id", id}}), Json::parse(R"({"status":"done"})"));
  // The range reaches 9000 seconds past the first start, beyond the moved event's end at 7200, so
  // an empty list means deleted and not merely out of range.
  EXPECT_EQ(s.value({{"op", "calendar.events"}, {"from", start - 60}, {"to", start + 9000}}), Json::array());
  // The name is trimmed and the colour put in lower case. The list then holds two calendars: this
  // one and the one the first event went into.
  const Json cal = s.value({{"op", "calendar.add_calendar"}, {"title", " Team "}, {"color", "#A0B0C0"}});
  EXPECT_EQ(cal["calendar"]["title"], "Team");
  EXPECT_EQ(cal["calendar"]["color"], "#a0b0c0");
  EXPECT_EQ(s.value({{"op", "calendar.calendars"}}).size(), 2u);
}

// A time as a calendar file writes it in UTC (20261006T150000Z).
std::string calendar_stamp(std::int64_t t) {
  std::string text = core::utc_stamp(t);
  std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
  return text;
}

// Its one event has a fixed date. The test that serves it looks at how the subscription is
// registered, not at this event, so the date may lie in the past. Lines end in CRLF as the
// iCalendar format requires.
constexpr const char* kTeamFeed =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Team//EN\r\nBEGIN:VEVENT\r\nUID:standup@team\r\n"
    "DTSTAMP:20260101T000000Z\r\nSUMMARY:Stand-up\r\nDTSTART:20260105T090000Z\r\nDTEND:20260105T091500Z\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// An app that may use his calendars, with the calendar app beside it, so
// that she has a calendar section.
void with_calendar_app(Served& s) {
  write_file(s.data / "settings.json",
             Json{{"hq_root", (s.dir / "HQ").string()}, {"tamlix_root", (s.dir / "code").string()}, {"theme", "system"}}
                 .dump());
  // The list is read and added to, not replaced, because the demo app in it has to stay installed
  // for the calls that follow.
  auto apps_now = apps::read_installed_apps(s.data);
  apps::Installed calendar_app;
  calendar_app.id = app_runtime::kCalendarAppIds[0];
  calendar_app.name = "Calendar";
  calendar_app.version = "1.0.0";
  calendar_app.kind = "app";
  apps_now.push_back(calendar_app);
  ASSERT_TRUE(apps::write_installed_apps(s.data, apps_now));
  // The record gets a build directory to go with it, as an installed app has; nothing is put
  // inside.
  fs::create_directories(apps::app_build_dir(s.data, calendar_app));
}

// Runs inside the private session the test after it makes, where the
// desktop's calendar service answers.
TEST(DesktopCalendarsSession, DISABLED_HerContextAndAnAppSeeTheDesktopsCalendarsAndWhatTheyChangeShowsThere) {
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "calendar"}, {"reason", "to plan the week"}}); });
  // With the zone set to UTC a day is 86,400 seconds without a clock change, which the sums for
  // the repeating event below depend on.
  ScopedEnv tz{"TZ", "UTC"};
  with_calendar_app(s);

  ASSERT_TRUE(eds_calendar("add-calendar Work").contains("uid"));
  // Taken once and used for every offset, so the times compared later don't drift while the test
  // runs.
  const std::int64_t now = std::time(nullptr);
  const std::string dentist =
      eds_calendar(fmt::format("add-event Work Dentist {} {} --location 'Main St 4'", now + 3600, now + 5400))["uid"];
  eds_calendar(fmt::format("add-event Work Stand-up {} {} --daily 3", now + 7200, now + 8100));

  const calendar::CalendarAccess access = calendar::calendar_access_words(s.data);
  EXPECT_EQ(access.store, "desktop");
  EXPECT_TRUE(access.readable);
  auto ctx = app_runtime::calendar_context(s.data, now);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->events) << ctx->text;
  EXPECT_NE(ctx->text.find("From his desktop's calendars (Evolution Data Server"), std::string::npos) << ctx->text;
  EXPECT_NE(ctx->text.find(": Dentist @ Main St 4 [Work] (id "), std::string::npos) << ctx->text;
  // A repeating event is each of its days.
  EXPECT_EQ(times_in(ctx->text, ": Stand-up [Work] (id "), 3u) << ctx->text;

  const Json listed = s.value({{"op", "calendar.events"}, {"from", now}, {"to", now + 7 * 86400}});
  // One dentist visit and three days of the stand-up make four, all within the seven days asked
  // for.
  ASSERT_EQ(listed.size(), 4u) << listed;
  const Json* seen = item_with(listed, "title", "Dentist");
  ASSERT_TRUE(seen) << listed;
  EXPECT_EQ((*seen)["start"], now + 3600);
  EXPECT_EQ((*seen)["end"], now + 5400);
  EXPECT_EQ((*seen)["calendar"], "Work");
  EXPECT_EQ((*seen)["source"], "On This Computer");
  std::set<std::string> ids;
  for (const Json& e : listed) ids.insert(e["id"].get<std::string>());
  EXPECT_EQ(ids.size(), 4u) << "each occurrence has an id of its own";
  const Json calendars = s.value({{"op", "calendar.calendars"}});
  ASSERT_TRUE(item_with(calendars, "title", "Work")) << calendars;
  EXPECT_TRUE((*item_with(calendars, "title", "Work"))["writable"].get<bool>());

  // What the app adds lands in the desktop's default calendar, as Evolution reads it.
  const Json made = s.value({{"op", "calendar.create"}, {"title", "Lunch with Ana"}, {"start", now + 86400},
                             {"end", now + 86400 + 3600}});
  ASSERT_EQ(made["status"], "done") << made;
  EXPECT_EQ(made["event"]["calendar"], "Personal");
  // Read back with the desktop's own tool and not through the bridge, so the check doesn't rest on
  // the code under test.
  const Json personal = eds_calendar("events Personal");
  const Json* lunch = item_with(personal, "summary", "Lunch with Ana");
  ASSERT_TRUE(lunch) << personal;
  EXPECT_EQ((*lunch)["start"], now + 86400);
  EXPECT_EQ((*lunch)["end"], now + 86400 + 3600);

  // Moving one occurrence of the stand-up moves that day alone; a move and
  // a deletion of the dentist reach the desktop's copy.
  std::vector<const Json*> standups;
  // The pointers lead into listed, which is const and outlives them.
  for (const Json& e : listed)
    if (e["title"] == "Stand-up") standups.push_back(&e);
  ASSERT_EQ(standups.size(), 3u);
  // Takes the middle day, relying on the listing being in order of time.
  const Json second = *standups[1];
  const Json moved = s.value({{"op", "calendar.move"}, {"id", calendar::event_short_id(second["id"].get<std::string>())},
                              {"start", second["start"].get<std::int64_t>() + 1800},
                              {"end", second["end"].get<std::int64_t>() + 1800}});
  ASSERT_EQ(moved["status"], "done") << moved;
  const Json after = s.value({{"op", "calendar.events"}, {"from", now}, {"to", now + 7 * 86400}});
  std::vector<std::int64_t> starts;
  for (const Json& e : after)
    if (e["title"] == "Stand-up") starts.push_back(e["start"]);
  // The second start is one day plus the 1800 seconds of the move. The first and third stay on
  // their old times, so the series itself was left alone.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{now + 7200, now + 7200 + 86400 + 1800, now + 7200 + 2 * 86400})) << after;
  const std::string dentist_id = (*item_with(after, "title", "Dentist"))["id"];
  ASSERT_EQ(s.value({{"op", "calendar.move"}, {"id", dentist_id}, {"start", now + 4 * 3600}, {"end", now + 5 * 3600}})["status"],
            "done");
  // The event is looked up by the uid it had when it was added, so the move must have changed the
  // desktop's entry in place and not made a new one.
  EXPECT_EQ((*item_with(eds_calendar("events Work"), "uid", dentist))["start"], now + 4 * 3600);
  ASSERT_EQ(s.value({{"op", "calendar.delete"}, {"id", dentist_id}})["status"], "done");
  EXPECT_FALSE(item_with(eds_calendar("events Work"), "uid", dentist));

  // A calendar of the app's own, and a subscription, are the desktop's too.
  const Json team = s.value({{"op", "calendar.add_calendar"}, {"title", "Team"}, {"color", "#A0B0C0"}});
  ASSERT_EQ(team["status"], "done") << team;
  EXPECT_EQ(team["calendar"]["color"], "#a0b0c0");
  // Serves the feed over TLS from this computer, with the files and the certificate material in
  // folders of their own.
  test::HttpsFiles feed(s.dir / "feed", s.dir / "feed-tls");
  feed.serve("team.ics", kTeamFeed);
  const std::string host = "127.0.0.1:" + feed.port();
  const Json subscribed = s.value({{"op", "calendar.subscribe"}, {"url", " webcal://" + host + "/team.ics "}});
  // The address comes back trimmed and still as webcal, while the desktop's source checked below
  // holds the https address that is fetched.
  EXPECT_EQ(subscribed, Json({{"status", "done"}, {"url", "webcal://" + host + "/team.ics"}}));
  const Json sources = eds_calendar("calendars");
  ASSERT_TRUE(item_with(sources, "name", "Team")) << sources;
  EXPECT_EQ((*item_with(sources, "name", "Team"))["backend"], "local");
  // The subscription gave no name, so the source is found under its host and port.
  const Json* web = item_with(sources, "name", host);
  ASSERT_TRUE(web) << sources;
  EXPECT_EQ((*web)["backend"], "webcal");
  EXPECT_EQ((*web)["uri"], "https://" + host + "/team.ics");
}

// A calendar whose backend never opens it: her week is read from the others
// and names the one that failed, and an app still gets the others' events.
TEST(DesktopCalendarsSession, DISABLED_OneCalendarThatFailsLeavesTheOthersReadAndIsNamed) {
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "calendar"}, {"reason", "to plan the week"}}); });
  ScopedEnv tz{"TZ", "UTC"};
  with_calendar_app(s);
  ASSERT_TRUE(eds_calendar("add-calendar Home").contains("uid"));
  // A backend of this name doesn't exist, so the calendar can be registered but not opened. That
  // gives a lasting failure beside the calendar that works.
  ASSERT_TRUE(eds_calendar("add-calendar Broken --backend tamlix-no-such-backend").contains("uid"));
  const std::int64_t now = std::time(nullptr);
  eds_calendar(fmt::format("add-event Home 'Piano lesson' {} {}", now + 3600, now + 5400));
  auto ctx = app_runtime::calendar_context(s.data, now);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(ctx->events) << ctx->text;
  EXPECT_NE(ctx->text.find(": Piano lesson [Home] (id "), std::string::npos) << ctx->text;
  // The failed calendar is named in a line of its own. The check after it makes sure the general
  // failure wording, which would stand for the whole read, is absent.
  EXPECT_NE(ctx->text.find("(Couldn't read the calendar Broken: "), std::string::npos) << ctx->text;
  EXPECT_EQ(ctx->text.find("(Couldn't read it:"), std::string::npos) << ctx->text;
  const Json listed = s.value({{"op", "calendar.events"}, {"from", now}, {"to", now + 86400}});
  EXPECT_TRUE(item_with(listed, "title", "Piano lesson")) << listed;
}

// A webcal:// feed whose host serves it over plain http only: the
// desktop's calendar service is given its http address, and it fills; a
// feed nowhere to be reached is not added, and the app is told why.
TEST(DesktopCalendarsSession, DISABLED_AWebcalFeedOnlyOnPlainHttpIsFetchedOverHttpAndFills) {
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "calendar"}, {"reason", "to plan the week"}}); });
  ScopedEnv tz{"TZ", "UTC"};
  test::HttpFiles feed(s.dir / "feed", s.dir.path());
  const std::int64_t now = std::time(nullptr);
  // The event is placed one to two hours ahead so that it falls in the one-day range read below.
  feed.serve("club.ics", fmt::format("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Club//EN\r\nBEGIN:VEVENT\r\n"
                                     "UID:match-1@club\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Cup final\r\n"
                                     "DTSTART:{}\r\nDTEND:{}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                                     calendar_stamp(now + 3600), calendar_stamp(now + 7200)));
  const std::string host = "127.0.0.1:" + feed.port();
  const Json subscribed = s.value({{"op", "calendar.subscribe"}, {"url", "webcal://" + host + "/club.ics"}});
  EXPECT_EQ(subscribed, Json({{"status", "done"}, {"url", "webcal://" + host + "/club.ics"}}));
  const Json sources = eds_calendar("calendars");
  const Json* web = item_with(sources, "name", host);
  ASSERT_TRUE(web) << sources;
  // The server speaks plain http, so the address stored for fetching has to be http; the app was
  // still told the webcal one.
  EXPECT_EQ((*web)["uri"], "http://" + host + "/club.ics");
  // The service fetches it in its own time.
  EXPECT_TRUE(eventually([&] {
    // A read that fails counts as not there yet and is tried again, for up to 30 seconds.
    auto events = calendar::calendar_events(s.data, now, now + 86400);
    return events && std::any_of(events->begin(), events->end(), [](const auto& e) { return e.title == "Cup final"; });
  }, std::chrono::seconds(30)))
      << "the subscription never filled";

  // With the server stopped, nothing answers on the port any more. A webcal address is tried over
  // https and http, an https one over https alone, so the two errors differ in their last words.
  // Both name the address in its webcal form.
  feed.stop();
  EXPECT_EQ(s.error({{"op", "calendar.subscribe"}, {"url", "webcal://" + host + "/gone.ics"}}),
            "the calendar wasn't added: nothing answered at webcal://" + host + "/gone.ics over https or http");
  EXPECT_EQ(s.error({{"op", "calendar.subscribe"}, {"url", "https://" + host + "/gone.ics"}}),
            "the calendar wasn't added: nothing answered at webcal://" + host + "/gone.ics over https");
}

TEST(DesktopCalendarsSession, TheDesktopsCalendarServiceOnAPrivateBus) {
  // The pattern picks the three disabled tests of this suite, which need a desktop calendar
  // service and so are left out of an ordinary run. This test lacks the prefix and therefore
  // doesn't match its own pattern.
  run_in_private_session("DesktopCalendarsSession.DISABLED_*", "", 3);
}

TEST(PhotosBridge, ThePermissionComesFirstThenThePicturesFolderAnswers) {
  // Made before the apps so that the pictures folder is looked up in a temporary home, not in that
  // of the person running the tests.
  IsolatedHome home;
  Served plain;
  EXPECT_EQ(plain.error({{"op", "photos.day"}}), "the manifest doesn't ask for photos");
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "photos"}, {"reason", "for the journal"}}); });
  s.answer = false;
  EXPECT_EQ(s.error({{"op", "photos.access"}}),
            "you said no to photos for this app (uninstall and install it again to be asked again)");
  ASSERT_TRUE(app_runtime::forget_grant(s.data, "demo", "photos"));
  s.answer = true;
  const fs::path pictures = home.tmp.path() / "Pictures";
  const std::string missing = "there is no pictures folder on this computer (" + pictures.string() + ")";
  // The permission is given but the folder is missing, which is a state with a reason here and an
  // error for photos.day. Once the folder is created the next call works without another question.
  EXPECT_EQ(s.value({{"op", "photos.connect"}}), Json({{"state", "unavailable"}, {"why", missing}}));
  EXPECT_EQ(s.error({{"op", "photos.day"}, {"date", "2026-10-09"}}), missing);
  fs::create_directories(pictures);
  EXPECT_EQ(s.value({{"op", "photos.access"}}), Json::parse(R"({"state":"allowed","why":""})"));
  EXPECT_EQ(s.value({{"op", "photos.day"}, {"date", "2026-10-09"}}),
            Json::parse(R"({"date":"2026-10-09","photos":[],"places":[],"more":false})"));
  // The month needs its two digits, so 2026-3-09 is not taken as a day.
  EXPECT_EQ(s.error({{"op", "photos.day"}, {"date", "2026-3-09"}}), "a day like 2026-10-09");
  // A real file just above the pictures folder, so the refusal of ../outside.jpg can't be
  // explained by the file being absent.
  write_file(home.tmp.path() / "outside.jpg", "\xFF\xD8\xFF");
  for (const char* id : {"../outside.jpg", "missing.jpg", ""})
    EXPECT_EQ(s.error({{"op", "photos.thumb"}, {"id", id}, {"size", 64}}), "no such photo") << id;
  EXPECT_EQ(s.error({{"op", "photos.album"}}), "unknown call photos.album");
  // One question was refused and one accepted; the calls between and after them used the stored
  // answer.
  EXPECT_EQ(s.asked, 2);
}

// The write call reads its arguments as apps send them and hands the day to
// the day story, whose answer (or refusal) is the app's.
TEST(PhotosBridge, AWriteAsksForTheDayStoryWithItsModeAndLength) {
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "photos"}, {"reason", "for the journal"}}); });
  // No writer is set on the host yet, and the app gets an error saying so.
  EXPECT_EQ(s.error({{"op", "photos.write"}, {"date", "2026-10-09"}}), "Dovrin can't write days in this window");
  std::vector<Json> asked;
  s.host.write_day_story = [&](const std::string& day, bool prompts, const std::string& notes,
                               std::uint32_t words) -> tamlix::Result<Json> {
    asked.push_back({{"day", day}, {"prompts", prompts}, {"notes", notes}, {"words", words}});
    // The word busy arrives here although it is no date, so the bridge passes the day on as given
    // and the writer decides. Its error reaches the app unchanged.
    if (day == "busy") return tamlix::fail("Dovrin is writing another day right now; try again in a moment");
    return Json{{"date", day}, {"title", "A day"}};
  };
  // The mode must be exactly prompts; a capital P gives an ordinary story. The length is capped,
  // so 2000 becomes 600, and 90 is kept, while -5, text or no number falls back to 180. A day or
  // notes of the wrong type become empty text instead of an error.
  const struct {
    Json body;
    Json wanted;
  } cases[] = {
      {{{"date", "2026-10-09"}, {"mode", "prompts"}, {"notes", "lake"}, {"words", 2000}},
       {{"day", "2026-10-09"}, {"prompts", true}, {"notes", "lake"}, {"words", 600}}},
      {{{"date", "2026-10-09"}, {"mode", "Prompts"}, {"words", 90}},
       {{"day", "2026-10-09"}, {"prompts", false}, {"notes", ""}, {"words", 90}}},
      {{{"date", "2026-10-10"}, {"words", -5}}, {{"day", "2026-10-10"}, {"prompts", false}, {"notes", ""}, {"words", 180}}},
      {{{"date", 7}, {"notes", 3}, {"words", "40"}}, {{"day", ""}, {"prompts", false}, {"notes", ""}, {"words", 180}}},
  };
  for (const auto& c : cases) {
    Json body = c.body;
    body["op"] = "photos.write";
    // Cleared for each case, so the size of one shows that the writer was called exactly once for
    // it.
    asked.clear();
    const Json answer = s.value(body);
    ASSERT_EQ(asked.size(), 1u) << body.dump();
    EXPECT_EQ(asked[0], c.wanted) << body.dump();
    EXPECT_EQ(answer["date"], c.wanted["day"]);
  }
  EXPECT_EQ(s.error({{"op", "photos.write"}, {"date", "busy"}}),
            "Dovrin is writing another day right now; try again in a moment");
  // Without the grant nothing is written.
  ASSERT_TRUE(app_runtime::forget_grant(s.data, "demo", "photos"));
  s.answer = false;
  asked.clear();
  EXPECT_EQ(s.error({{"op", "photos.write"}, {"date", "2026-10-09"}}),
            "you said no to photos for this app (uninstall and install it again to be asked again)");
  EXPECT_TRUE(asked.empty());
}

TEST(VoiceBridge, AnAppsVoiceCallsDriveTheOneTakeOnceItMayHearHim) {
  test::TempDir nowhere;
  // Points the sound client at a socket that doesn't exist, so the results are the same on a
  // computer with a microphone. It is set before the voice calls because they look for the sound
  // server.
  test::ScopedEnv sound("PULSE_SERVER", "unix:" + (nowhere.path() / "none").string());
  Served plain;
  for (const char* op : {"voice.status", "voice.start", "voice.stop"})
    EXPECT_EQ(plain.error({{"op", op}}), "the manifest doesn't ask for microphone") << op;
  Served s([](Json& m) { m["permissions"].push_back({{"kind", "microphone"}, {"reason", "to take notes by voice"}}); });
  // The status can be read before the permission is given and asks the owner nothing, so an app
  // can find out what to show.
  const Json status = s.value({{"op", "voice.status"}});
  EXPECT_EQ(status["listening"], false);
  EXPECT_TRUE(status.contains("available") && status.contains("firstRun") && status.contains("reason")) << status.dump();
  // Stopping doesn't ask for the permission either; it says that it is lacking. The two questions
  // counted at the end come from the two starts.
  EXPECT_EQ(s.error({{"op", "voice.stop"}}), "this app hasn't been allowed the microphone");
  s.answer = false;
  EXPECT_EQ(s.error({{"op", "voice.start"}}),
            "you said no to the microphone for this app (uninstall and install it again to be asked again)");
  ASSERT_TRUE(app_runtime::forget_grant(s.data, "demo", "microphone"));
  s.answer = true;
  // The take is the application's own: here the sound server is not there to open one.
  EXPECT_EQ(s.error({{"op", "voice.start"}}), "no microphone found");
  EXPECT_EQ(s.error({{"op", "voice.stop"}}), "the microphone wasn't listening");
  // Cancelling with nothing under way succeeds with null, where stopping is an error because there
  // is no take to hand back.
  EXPECT_EQ(s.value({{"op", "voice.cancel"}}), nullptr);
  EXPECT_EQ(s.error({{"op", "voice.louder"}}), "unknown call voice.louder");
  EXPECT_EQ(s.asked, 2);
}

TEST(AppBridge, AnAppsLinkOpensInTheDrawerOnlyOverHttpsOrToThisComputer) {
  Served s;
  std::vector<std::string> opened;
  // The drawer hook is shared and not part of this Served, so it is set here and taken away again
  // at the end.
  core::fill_drawer_handoff_hooks([&](core::DrawerHandoffHooks& h) {
    h.open_in_drawer = [&](const std::string& url, bool) -> Result<core::DrawerOpen> {
      opened.push_back(url);
      return core::DrawerOpen{url, opened.size()};
    };
  });
  EXPECT_EQ(s.value({{"op", "open"}, {"url", "https://example.com/help"}}), true);
  // Plain http is accepted for this computer's own address, while the same scheme to another host
  // is refused below.
  EXPECT_EQ(s.value({{"op", "open"}, {"url", "http://127.0.0.1:8080/"}}), true);
  for (const Json& url : {Json("http://example.com/"), Json("javascript:alert(1)"), Json("file:///etc/passwd"), Json(3)})
    EXPECT_EQ(s.error({{"op", "open"}, {"url", url}}), "only https links open") << url.dump();
  // The four refused addresses never reached the hook, so they were turned down in the bridge
  // itself.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/help", "http://127.0.0.1:8080/"}));
  // The hook refers to a local vector, so it must be gone before the test returns.
  core::fill_drawer_handoff_hooks([](core::DrawerHandoffHooks& h) { h.open_in_drawer = nullptr; });
}

// A file-installed app buys in test mode: each purchase confirmed on the
// purchase sheet the host shows, kept in apps/purchases.json.
TEST(AppScheme, TestPurchasesOfAFileInstalledApp) {
  Served s([](Json& m) {
    m["purchases"] = Json::parse(R"([
      {"id":"gems","type":"consumable","title":"Gems","price":{"amount":0.99,"currency":"EUR"},"quantity":100},
      {"id":"pro","type":"subscription","title":"Pro","price":{"amount":3,"currency":"USD"},"period":"P3M"},
      {"id":"dark","type":"non-consumable","price":{"amount":1,"currency":"GBP"}}])");
  });
  std::vector<app_runtime::TestSheetRequest> shown;
  // What the purchase sheet reports: 1 buys, 0 cancels, and 2 means there is no sheet, so that the
  // owner is asked in its place. The hook reads it by reference, so a new value holds from the
  // next purchase.
  int sheet_answer = 1;
  s.host.purchase_hooks = [&](const std::string& label) {
    EXPECT_EQ(label, "appview-demo");
    app_runtime::PurchaseHooks hooks;
    hooks.confirm_test_sheet = [&](const app_runtime::TestSheetRequest& r) {
      shown.push_back(r);
      return sheet_answer;
    };
    return hooks;
  };
  const Json products = s.value({{"op", "purchases.products"}});
  ASSERT_EQ(products.size(), 3u);
  EXPECT_EQ(products[0]["displayPrice"], "€0.99");
  EXPECT_EQ(products[0]["owned"], false);
  // A consumable starts with a balance of 0. A subscription has nothing to count, so its balance
  // is null.
  EXPECT_EQ(products[0]["balance"], 0);
  EXPECT_TRUE(products[1]["balance"].is_null());

  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(s.value({{"op", "purchases.buy"}, {"id", "gems"}}), Json::parse(R"({"id":"gems","status":"purchased"})"));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].full_id, "demo/gems");
  EXPECT_EQ(shown[0].line, "100 per purchase");
  EXPECT_EQ(shown[0].price, "€0.99");
  // Two purchases of 100 each make 200. Using 150 leaves 50, a request for 60 is refused and takes
  // nothing, and -3 counts as one unit, which leaves 49.
  EXPECT_EQ(s.value({{"op", "purchases.balance"}, {"id", "gems"}}), 200);
  EXPECT_EQ(s.value({{"op", "purchases.consume"}, {"id", "gems"}, {"n", 150}}), 50);
  EXPECT_EQ(s.error({{"op", "purchases.consume"}, {"id", "gems"}, {"n", 60}}), "not enough gems (have 50)");
  EXPECT_EQ(s.value({{"op", "purchases.consume"}, {"id", "gems"}, {"n", -3}}), 49);

  EXPECT_EQ(s.value({{"op", "purchases.buy"}, {"id", "dark"}})["status"], "purchased");
  EXPECT_EQ(s.value({{"op", "purchases.buy"}, {"id", "dark"}})["status"], "purchased");
  EXPECT_EQ(shown.size(), 3u);  // owned already: nothing asked the second time
  EXPECT_EQ(s.value({{"op", "purchases.owned"}}), Json::parse(R"(["dark"])"));
  EXPECT_EQ(s.error({{"op", "purchases.buy"}, {"id", "nothing"}}), "no product nothing in this app's manifest");

  sheet_answer = 0;
  EXPECT_EQ(s.value({{"op", "purchases.buy"}, {"id", "pro"}}), Json::parse(R"({"id":"pro","status":"cancelled"})"));
  // The period P3M from the manifest is put into words for the sheet.
  EXPECT_EQ(shown.back().line, "renews every 3 months");
  // No sheet here: the owner is asked instead, with the period as written.
  sheet_answer = 2;
  s.answer = false;
  EXPECT_EQ(s.value({{"op", "purchases.buy"}, {"id", "pro"}})["status"], "cancelled");
  EXPECT_EQ(s.asked, 1);
  const Json file = Json::parse(read_all(s.data / "apps/purchases.json"));
  // Holds what remains after all steps: dark once, although it was bought twice, and the 49 gems
  // left. The cancelled subscription leaves no trace.
  EXPECT_EQ(file["demo"], Json::parse(R"({"owned":["dark"],"balances":{"gems":49}})"));
}

// A store app's purchases go to the store's sheet; what it owns is the store's
// list, and the units it spends are kept here.
TEST(AppScheme, AStoreAppsPurchasesComeFromTheStore) {
  Served s([](Json& m) {
    m["purchases"] = Json::parse(R"([
      {"id":"gems","type":"consumable","title":"Gems","price":{"amount":1,"currency":"USD"},"quantity":10},
      {"id":"dark","type":"non-consumable","price":{"amount":1,"currency":"USD"}}])");
  });
  const auto app = apps::find_installed_app(s.data, "demo");
  ASSERT_TRUE(app);
  // The installed build says in this file where it came from. Changing the source to catalog after
  // the install makes the app count as one from the store, so its purchases take the other path.
  const fs::path trust = tamlix::apps::app_build_dir(s.data, *app) / "signature" / "trust.json";
  Json t = Json::parse(read_all(trust));
  t["source"] = "catalog";
  write_file(trust, t.dump());
  // Two of the three gem purchases are completed and count; the pending one doesn't. The entry of
  // the app named other shares the product name dark and must not be mixed up with demo's.
  Json store = Json::parse(R"([
    {"product":"demo/gems","status":"completed"}, {"product":"demo/gems","status":"completed"},
    {"product":"demo/gems","status":"pending"}, {"product":"demo/dark","status":"completed"},
    {"product":"other/dark","status":"completed"}])");
  std::vector<std::string> bought;
  s.host.purchase_hooks = [&](const std::string&) {
    app_runtime::PurchaseHooks hooks;
    hooks.buy_in_store = [&](const std::string& a, const std::string& p) -> Result<Json> {
      bought.push_back(a + "/" + p);
      return Json{{"id", p}, {"status", "pending"}};
    };
    // Returns the list as it stands at the moment of the call, so a purchase added to it later is
    // seen by the next balance.
    hooks.store_purchases = [&]() -> Result<Json> { return store; };
    return hooks;
  };
  // The store's own answer is passed on. The pending purchase adds nothing: the balance below is
  // 20, from the two completed entries of 10 units each.
  EXPECT_EQ(s.value({{"op", "purchases.buy"}, {"id", "gems"}})["status"], "pending");
  EXPECT_EQ(bought, std::vector<std::string>{"demo/gems"});
  EXPECT_EQ(s.value({{"op", "purchases.owned"}}), Json::parse(R"(["dark"])"));
  EXPECT_EQ(s.value({{"op", "purchases.balance"}, {"id", "gems"}}), 20);
  // The balance is the units bought less the units spent: 20 - 15 = 5. The spent count is what is
  // kept, so when a third completed purchase is added below, 30 - 15 gives 15.
  EXPECT_EQ(s.value({{"op", "purchases.consume"}, {"id", "gems"}, {"n", 15}}), 5);
  EXPECT_EQ(s.error({{"op", "purchases.consume"}, {"id", "gems"}, {"n", 6}}), "not enough gems (have 5)");
  EXPECT_EQ(s.error({{"op", "purchases.consume"}, {"id", "dark"}}), "dark isn't a consumable in this app's manifest");
  EXPECT_EQ(s.value({{"op", "purchases.products"}})[0]["balance"], 5);
  // A new purchase at the store adds its units to what is left.
  store.push_back(Json::parse(R"({"product":"demo/gems","status":"completed"})"));
  EXPECT_EQ(s.value({{"op", "purchases.balance"}, {"id", "gems"}}), 15);
  // This file belongs to purchases made in test mode, so a store app must not create it.
  EXPECT_FALSE(fs::exists(s.data / "apps/purchases.json"));
}
