// An app's Submit sheet on the phone: grants, the page files under a grant
// and the one call route, over the real link. This computer's own commands
// are the host's; here a recording stand-in answers them.
#include "phone/sheet.hpp"

#include <gtest/gtest.h>

#include "phone/phone_client.hpp"
#include "phone/test_requests.hpp"
#include "submission/board.hpp"
#include "submission/held.hpp"
#include "submission/stopped.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

using test::send_request;

// Each test gets a temporary home with pad installed and a real link to a host that records. The
// host's hooks write ran and apps_changed, so reading them after an answer shows what the call set
// off on this computer.
class PhoneSheet : public ::testing::Test {
 protected:
  PhoneSheet() {
    // Grants are kept for the whole process, so those of an earlier test would still count here.
    clear_sheet_grants();
    test::write_file(home.data / "apps/pad/1/manifest.json", R"({"id": "pad", "name": "Pad"})");
    test::write_file(home.data / "apps/installed.json", R"({"apps":[{"id":"pad","name":"Pad","build":1,"source":"folder"}]})");
    host->ready = true;
    // The hooks hold this, so the fixture has to outlive the link; that is why the destructor
    // stops the link before the members go.
    host->phone_home_folder = [this] { return std::optional<std::filesystem::path>(home.tmp.path()); };
    host->notify_apps_changed = [this] { ++apps_changed; };
    host->run_command = [this](const std::string& name, const Json& args) -> Result<SheetAnswer> {
      // Noted before any refusal, so a command that fails shows in ran as well.
      ran.push_back(name + " " + args.dump());
      // The length is given because the bytes end in a zero: built from the plain literal, the
      // string would stop at four.
      if (name == "submit_media_file") return SheetAnswer{CommandBytes{std::string("\x89PNG\0", 5)}};
      if (name == "submit_sign_in") return fail("that password isn't right");
      if (name == "submit_prepare" && refuse_prepare) return fail("Pad has no icon, so it can't be packed");
      return SheetAnswer{Json{{"ran", name}}};
    };
    host->send_submission = [this](const std::string& token, const Json& listing) -> Result<Json> {
      ran.push_back("send " + token + " " + listing.dump());
      return Json{{"sent", true}};
    };
    // Started last, once the hooks and the app's files are in place, since requests can come in
    // from here on.
    port = test::start_test_link(home.data, home.tmp.path(), token, host);
  }
  ~PhoneSheet() override {
    test::stop_test_link();
    clear_sheet_grants();
  }
  // more is pasted in as it is, so an extra header has to bring its own line end.
  test::WireAnswer post(const std::string& path, const std::string& body, const std::string& more = "") {
    return send_request(port, fmt::format("POST {} HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n{}", path, more,
                                          body.size(), body));
  }
  test::WireAnswer get(const std::string& path, const std::string& method = "GET") {
    return send_request(port, fmt::format("{} {} HTTP/1.1\r\nHost: x\r\n\r\n", method, path));
  }
  // The sheet's address for pad, from api/submit.
  std::string open_sheet() {
    // Each call makes a new grant. The address ends in a slash, so a file name or "api" can be
    // added straight on.
    const auto answer = post(fmt::format("/p/{}/api/submit", token), R"({"op":"open","id":"pad"})");
    EXPECT_EQ(answer.status, 200) << answer.raw;
    return Json::parse(answer.body)["url"].get<std::string>();
  }
  // A call of the sheet from another machine (a tunnel vouches for it): not a test.
  test::WireAnswer sheet_call(const std::string& url, const Json& body) {
    // The header marks the post as coming through a tunnel. Without it a post from this computer
    // counts as a test, and a command that would change something isn't run.
    return post(url + "api", body.dump(), "cf-ray: 1\r\n");
  }
  test::IsolatedHome home;
  std::string token = std::string(64, 'd');
  std::shared_ptr<PhoneHost> host = std::make_shared<PhoneHost>();
  std::vector<std::string> ran;
  int apps_changed = 0;
  bool refuse_prepare = false;
  std::uint16_t port = 0;
};

TEST(PhoneSheetGrants, LifeAndCount) {
  clear_sheet_grants();
  // The time is handed in, so two hours can pass without waiting.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> tokens;
  // Odd numbers go to pad and even ones to pen, so a token can be checked against its app. Sixteen
  // grants are kept at once, and this makes seventeen.
  for (int i = 0; i < 17; ++i) tokens.push_back(*make_sheet_grant(i % 2 ? "pad" : "pen", start));
  EXPECT_EQ(tokens[0].size(), 32u);
  EXPECT_EQ(tokens[0].find_first_not_of("0123456789abcdef"), std::string::npos) << tokens[0];
  // The seventeenth pushed the first out; the others stay, each with its own app.
  EXPECT_FALSE(sheet_grant_app(tokens[0], start));
  EXPECT_EQ(sheet_grant_app(tokens[1], start), "pad");
  EXPECT_EQ(sheet_grant_app(tokens[16], start), "pen");
  // Capitals, a wrong length, another letter: no grant.
  std::string upper = tokens[1];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(sheet_grant_app(upper, start));
  EXPECT_FALSE(sheet_grant_app(tokens[1].substr(0, 31), start));
  EXPECT_FALSE(sheet_grant_app(tokens[1] + "0", start));
  EXPECT_FALSE(sheet_grant_app("g" + tokens[1].substr(1), start));
  // Two hours on, a grant opens nothing, and the next grant made drops it.
  EXPECT_EQ(sheet_grant_app(tokens[1], start + kGrantLife - std::chrono::seconds(1)), "pad");
  // The end itself is already outside: a second before it the grant still opens, at that very
  // moment it doesn't.
  EXPECT_FALSE(sheet_grant_app(tokens[1], start + kGrantLife));
  const std::string later = *make_sheet_grant("pad", start + kGrantLife);
  EXPECT_EQ(sheet_grant_app(later, start + kGrantLife), "pad");
  // Asked with the early time, when this grant was still within its life: the refusal shows that
  // it was removed, not just found too old.
  EXPECT_FALSE(sheet_grant_app(tokens[1], start));
  clear_sheet_grants();
}

TEST_F(PhoneSheet, OpenAsksForAnInstalledApp) {
  ASSERT_NE(port, 0);
  const std::string base = fmt::format("/p/{}/api/submit", token);
  const std::string shape = R"({"error":"send {\"op\": \"open\", \"id\": \"<app id>\"}"})";
  for (const char* body : {"", "[]", R"({"op":"Open","id":"pad"})", R"({"id":"pad"})"}) {
    const auto answer = post(base, body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, shape) << body;
  }
  // With op in order, an app that isn't installed, a path in place of an id and a missing id give
  // the same 404.
  for (const char* body : {R"({"op":"open","id":"pen"})", R"({"op":"open","id":"../pad"})", R"({"op":"open"})"}) {
    const auto answer = post(base, body);
    EXPECT_EQ(answer.status, 404) << body;
    EXPECT_EQ(answer.body, R"({"error":"that app isn't on this computer"})") << body;
  }
  EXPECT_EQ(post(base, R"({"op":"open","id":"pad"})", "Origin: http://evil.example\r\n").status, 403);
  EXPECT_EQ(get(base).status, 405);
  const std::string a = open_sheet();
  const std::string b = open_sheet();
  // "/send/" is 6 characters, the grant 32 and the last slash 1, which makes 39.
  EXPECT_TRUE(a.starts_with("/send/") && a.ends_with("/") && a.size() == 39) << a;
  EXPECT_NE(a, b);
}

TEST_F(PhoneSheet, PageFilesUnderTheGrant) {
  const std::string url = open_sheet();
  const std::string grant = url.substr(6, 32);
  // The page answers to three spellings: with the last slash, without it and by its file name.
  for (const std::string& path : std::vector<std::string>{url, url.substr(0, url.size() - 1), url + "index.html"}) {
    const auto page = get(path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_NE(page.body.find("submit.js"), std::string::npos) << path;
    EXPECT_NE(page.header("Content-Security-Policy").value_or("").find("media-src 'self' blob:;"), std::string::npos);
  }
  for (const char* name : {"submit.js", "submit-sheet.js", "lib.js", "icons.js"}) {
    const auto file = get(url + name);
    EXPECT_EQ(file.status, 200) << name;
    EXPECT_EQ(file.header("Content-Type"), "text/javascript; charset=utf-8") << name;
  }
  EXPECT_EQ(get(url + "submit.css").header("Content-Type"), "text/css; charset=utf-8");
  const auto head = get(url + "lib.js", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // A name outside the sheet's own files gives a 404, which still carries the sheet's policy.
  const auto missing = get(url + "app.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not found\n");
  EXPECT_NE(missing.header("Content-Security-Policy").value_or("").find("blob:"), std::string::npos);
  EXPECT_EQ(post(url + "submit.js", "").body, "Not found\n");
  // The page opened after its grant is the sentence alone, as the browser shows it; its call route answers it as JSON.
  const std::string gone = "that sheet isn't open any more: tap Finish on its card again";
  const std::string gone_json = R"({"error":")" + gone + R"("})";
  std::string upper = grant;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In turn: the grant in capitals, one character short, left out, in capitals with a file after
  // it, and one character too long before api. Only the last is a call, so only it is answered as
  // JSON.
  const std::vector<std::pair<std::string, std::string>> refused = {{"/send/" + upper + "/", gone},
                                                                    {"/send/" + grant.substr(1) + "/", gone},
                                                                    {"/send/", gone},
                                                                    {"/send/" + upper + "/submit.js", gone},
                                                                    {"/send/" + grant + "0/api", gone_json}};
  for (const auto& [bad, body] : refused) {
    const auto answer = get(bad);
    EXPECT_EQ(answer.status, 404) << bad;
    EXPECT_EQ(answer.body, body) << bad;
    EXPECT_EQ(answer.header("Content-Type"), body == gone ? "text/plain; charset=utf-8" : "application/json; charset=utf-8")
        << bad;
  }
}

TEST_F(PhoneSheet, CallsRunForTheGrantsAppOnly) {
  const std::string url = open_sheet();
  EXPECT_EQ(get(url + "api").body, R"({"error":"not this sheet's own call"})");
  EXPECT_EQ(post(url + "api", "{}", "Origin: http://evil.example\r\n").status, 403);

  // Another app's id in the arguments is never used.
  auto state = sheet_call(url, Json{{"cmd", "submit_media"}, {"args", {{"id", "pen"}}}});
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body, R"({"ok":{"ran":"submit_media"}})");
  // The place comes as the text "2" and reaches the command as the number 1, one less.
  const auto moved = sheet_call(url, Json{{"cmd", "submit_media_move"}, {"args", {{"id", "pen"}, {"at", "v1"}, {"place", "2"}}}});
  EXPECT_EQ(moved.status, 200);
  // A command that answers with bytes has them sent as the body itself, not wrapped in "ok".
  const auto file = sheet_call(url, Json{{"cmd", "submit_media_file"}, {"args", {{"at", "s1"}}}});
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(file.body, std::string("\x89PNG\0", 5));
  // whatsNew holds a number and is passed over, so the text under whats_new is used and goes on
  // under the name whatsNew.
  const auto prepared = sheet_call(url, Json{{"cmd", "submit_prepare"}, {"args", {{"whatsNew", 3}, {"whats_new", "fixes"}, {"tags", "#x"}}}});
  EXPECT_EQ(prepared.status, 200);
  // The list is compared whole and in order, so one call too many fails as well. The id is pad in
  // each, though two of the calls gave pen and two gave none.
  EXPECT_EQ(ran, (std::vector<std::string>{
                     R"(submit_media {"id":"pad"})",
                     R"(submit_media_move {"id":"pad","at":"v1","place":1})",
                     R"(submit_media_file {"id":"pad","at":"s1"})",
                     R"(submit_prepare {"id":"pad","whatsNew":"fixes","tags":"#x"})",
                 }));
  // Only the move changed something the windows show.
  EXPECT_EQ(apps_changed, 1);
  // Emptied so that the check after the refusals can show that none of them reached a command.
  ran.clear();

  // Refused here: no command of this computer runs.
  const std::vector<std::pair<Json, std::string>> refused = {
      {Json{{"cmd", "submit_sign_out"}}, "the phone's sheet can't do that"},
      {Json{{"args", Json::object()}}, "the phone's sheet can't do that"},
      {Json{{"cmd", "submit_media_add"}}, "add a screenshot or a video on the computer: its file panel is there"},
      {Json{{"cmd", "submit_appeal"}, {"args", {{"id", "sub-2"}, {"reason", "please"}}}}, "that submission isn't this app's"},
      {Json{{"cmd", "submit_send"}, {"args", {{"token", "nope"}, {"listing", Json::object()}}}},
       "that check is out of date: close the sheet and open it again"},
      {Json{{"cmd", "submit_set_standing"}, {"args", {{"token", "nope"}, {"on", true}}}},
       "that check is out of date: close the sheet and open it again"},
  };
  // This list says whose a submission is: sub-2 is pen's, so an appeal for it from pad's sheet is
  // refused, while the one for sub-1 further down passes. It has to be written before the loop,
  // which tries sub-2.
  submission::write_submissions(home.data, {Json{{"id", "sub-1"}, {"app", {{"id", "pad"}}}},
                                            Json{{"id", "sub-2"}, {"app", {{"id", "pen"}}}}});
  for (const auto& [body, sentence] : refused) {
    const auto answer = sheet_call(url, body);
    EXPECT_EQ(answer.status, 409) << body.dump();
    EXPECT_EQ(answer.body, Json({{"error", sentence}}).dump()) << body.dump();
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(sheet_call(url, Json{{"cmd", "submit_appeal"}, {"args", {{"id", "sub-1"}, {"reason", "please"}}}}).status, 200);
  // The command's own refusal is the answer.
  EXPECT_EQ(sheet_call(url, Json{{"cmd", "submit_sign_in"}, {"args", {{"email", "a@b.c"}, {"password", "pw"}}}}).body,
            R"({"error":"that password isn't right"})");

  // A held check of this app passes; another app's does not, and its cancel is a quiet null.
  submission::hold_submission("tok-pad", submission::HeldSubmission{"/tmp/none.vapp", Json{{"id", "pad"}}, std::nullopt});
  // The id in the held record decides whose check a token is, so pad's sheet can send tok-pad but
  // has no say over tok-pen.
  submission::hold_submission("tok-pen", submission::HeldSubmission{"/tmp/none.vapp", Json{{"id", "pen"}}, std::nullopt});
  EXPECT_EQ(sheet_call(url, Json{{"cmd", "submit_cancel"}, {"args", {{"token", "tok-pen"}}}}).body, R"({"ok":null})");
  // The token is right but notes is a number, so the listing is refused before the send hook is
  // called.
  EXPECT_EQ(sheet_call(url, Json{{"cmd", "submit_send"}, {"args", {{"token", "tok-pad"}, {"listing", {{"notes", 4}}}}}}).body,
            R"({"error":"the sheet's answers didn't read"})");
  EXPECT_EQ(sheet_call(url, Json{{"cmd", "submit_send"}, {"args", {{"token", "tok-pad"}, {"listing", {{"notes", "new"}}}}}}).status, 200);
  // Run or not, a cancel answers null.
  EXPECT_EQ(sheet_call(url, Json{{"cmd", "submit_cancel"}, {"args", {{"token", "tok-pad"}}}}).body, R"({"ok":null})");
  // Four calls got through. Missing from the list are the cancel of pen's check and the listing
  // that didn't read; the sign-in is there, since the command itself refused it.
  EXPECT_EQ(ran, (std::vector<std::string>{
                     R"(submit_appeal {"id":"sub-1","reason":"please"})",
                     R"(submit_sign_in {"email":"a@b.c","password":"pw"})",
                     R"(send tok-pad {"notes":"new"})",
                     R"(submit_cancel {"token":"tok-pad"})",
                 }));
  // The recording host just notes a cancel, and held checks are kept outside the fixture, so both
  // are dropped by hand.
  submission::cancel_held("tok-pad");
  submission::cancel_held("tok-pen");
}

// These posts come without the tunnel's header, so the link takes them for tests made on this
// computer.
TEST_F(PhoneSheet, PresetAndTests) {
  const std::string url = open_sheet();
  submission::note_stopped(home.data, Json{{"id", "pad"}, {"name", "Pad"}, {"version", "1.0"}, {"build", 1}}, "sign in first", false);
  submission::set_stopped_preset(home.data, "pad", Json{{"store", "main"}});
  // From this computer: a test. What changes nothing runs; what would change something is logged only.
  const auto preset = post(url + "api", R"({"cmd":"phone_preset","args":{}})");
  EXPECT_EQ(preset.body, R"({"ok":{"id":"pad","preset":{"store":"main"}}})");
  // refresh is sent as true but reaches the command as false, as the list further down shows. That
  // list has no phone_preset either: the link answers that one without run_command.
  const auto state = post(url + "api", R"({"cmd":"submit_state","args":{"refresh":true}})");
  EXPECT_EQ(state.body, R"({"ok":{"ran":"submit_state"}})");
  const auto signed_in = post(url + "api", R"({"cmd":"submit_sign_in","args":{"email":"a@b.c","password":"secret"}})");
  EXPECT_EQ(signed_in.status, 409);
  const Json answer = Json::parse(signed_in.body);
  EXPECT_EQ(answer["error"], "a test post: nothing was sent or changed");
  EXPECT_EQ(answer["test"]["test"], true);
  EXPECT_EQ(ran, (std::vector<std::string>{R"(submit_state {"refresh":false})"}));
  const std::string log = test::read_all(phone_tests_path(home.data));
  EXPECT_NE(log.find(R"("route":"send/api")"), std::string::npos) << log;
  // The post is logged with its route, but the password typed into it must not be in the log.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("\u2026"), std::string::npos) << log;
  EXPECT_EQ(apps_changed, 0);
}

// The computer's own sheet script runs on the phone's page: in Chromium, with
// the link's policy, its calls go to the sheet's route and its refusal shows.
TEST_F(PhoneSheet, TheSheetPageInABrowser) {
  // Set before the page runs, so that its submit_prepare meets the refusal that sheetError is
  // compared with.
  refuse_prepare = true;
  const std::string url = open_sheet();
  const Json seen = test::run_phone_page("submit_page.mjs", {fmt::format("http://127.0.0.1:{}{}", port, url)});
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump(2);
  EXPECT_EQ(seen["sheetError"], "Pad has no icon, so it can't be packed");
  EXPECT_EQ(seen["after"], "Closed. Nothing else was sent.");
  // What reached this computer: the sheet's own reads, for pad.
  for (const std::string& call : ran)
    EXPECT_TRUE(call.starts_with("submit_state ") || call.starts_with("submit_prepare {\"id\":\"pad\"")) << call;
  // The loop above would also pass on an empty list; this makes sure that something was called.
  EXPECT_FALSE(ran.empty());
}

}  // namespace
}  // namespace tamlix::phone
