// The developer side against a loopback intake: the stores a copy sends to,
// signing in, up and out, renewing, the agreement, appeals and withdrawals,
// and the state the pages draw from.
#include <gtest/gtest.h>

#include <atomic>

#include "core/command_table.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"
#include "store/stores_file.hpp"
#include "store/zorv_store.hpp"
#include "submission/account.hpp"
#include "submission/appeal.hpp"
#include "submission/board.hpp"
#include "submission/commands.hpp"
#include "submission/developer.hpp"
#include "submission/routes.hpp"
#include "submission/state.hpp"
#include "submission/stopped.hpp"
#include "submission/submissions.hpp"
#include "support/test_support.hpp"
#include "tests/submission/intake_fixture.hpp"

namespace tamlix::submission {
namespace {

namespace fs = std::filesystem;
using test_intake::Intake;

// One developer's desk: a folder of its own, an intake that answers from it and the files the
// program would keep. `tmp` has to stay the first member, since the others are made from it, and
// being destroyed last it outlives the intake that uses it.
struct Desk {
  test::TempDir tmp;
  Intake intake{tmp / "intake", "{}", 0};
  // The data folder the program finds under XDG_DATA_HOME = tmp/xdg.
  fs::path data = tmp / "xdg/com.tamlix.app";
  fs::path home = tmp / "home";

  Desk() {
    // The probe's answer is remembered beyond one desk, so it is dropped here or an earlier test
    // could decide whether this intake counts as up.
    clear_intake_probe();
    fs::create_directories(home);
  }
  // Writes the record directly, without signing in, so a test can start from a state no sign-in
  // would leave, such as a null token or an expiry in the past.
  void record(const core::json::Json& intake, const core::json::Json& token, const core::json::Json& expires = nullptr) {
    core::json::Json r = {{"intake", intake}, {"token", token}, {"expires", expires}, {"developer", {{"email", "ana@example.com"}}}};
    test::write_file(data / "apps/developer.json", core::json::dump_pretty(r));
  }
  void signed_in(const core::json::Json& expires = nullptr) { record(intake.address(), "dev-token", expires); }
  // Fixed answers: {"METHOD /intake/v1/path": {status, body}}.
  void answers(const char* json) {
    // Written under another name and then renamed, so the intake can't read a half-written file.
    // Each call replaces the whole set, and answers from an earlier call no longer hold.
    test::write_file(tmp / "intake/out/answers.json.part", json);
    fs::rename(tmp / "intake/out/answers.json.part", tmp / "intake/out/answers.json");
  }
  // The log holds one JSON object a line, in order of arrival, so back() is the latest request.
  // Tests use this to show that something was not sent, too.
  std::vector<core::json::Json> requests() const {
    std::vector<core::json::Json> out;
    const std::string log = intake.log();
    for (auto line : core::split_lines(log))
      if (!line.empty()) out.push_back(core::json::Json::parse(line));
    return out;
  }
  std::size_t count(const char* method, const std::string& path) const {
    std::size_t n = 0;
    for (const core::json::Json& r : requests())
      if (r["method"] == method && r["path"] == "/intake/v1/" + path) ++n;
    return n;
  }
  void board(const char* json) {
    // The lock is held over the write, since the board is a file that other threads may change as
    // well.
    std::lock_guard hold(submissions_lock());
    std::vector<core::json::Json> entries;
    for (const core::json::Json& e : core::json::Json::parse(json)) entries.push_back(e);
    write_submissions(data, entries);
  }
};

TEST(SubmitRoutes, StoresAndTheirWords) {
  // With nothing carried and no policy, the App Store is the only route.
  const auto standard = routes_from({}, {});
  ASSERT_EQ(standard.size(), 1u);
  EXPECT_EQ(word(standard[0]), "app-store");
  // Of the policy's stores only "tamlix" adds a route; "other" is passed over. A name of nothing
  // but spaces falls back to the built-in one.
  const auto both = routes_from({}, {{"other", "X"}, {"tamlix", "  "}});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].store, "Tamlix Internal");
  EXPECT_EQ(word(both[1]), "internal");
  // A carried company replaces both the App Store and the internal store, even though "tamlix" is
  // in both lists. Its blank name falls back to the org.
  const auto company = routes_from({{"tamlix", "T"}, {"acme", " "}}, {{"tamlix", "Inside"}});
  ASSERT_EQ(company.size(), 1u);
  EXPECT_EQ(company[0].store, "acme");
  EXPECT_EQ(word(company[0]), "acme");
  // Just the first 40 characters are compared, which leaves the rest of the sentence free to
  // change.
  EXPECT_EQ(check_only_line(company[0]).substr(0, 40), "acme doesn't take submissions from Tamli");

  struct Case {
    const char* said;
    const char* picked;  // "" for nothing named, nullptr for a refusal
  };
  // Spaces around the words and their case don't matter, and one store can go by several words.
  // Blank text is no error: it means that no store was named.
  const Case cases[] = {{"  App Store ", "app-store"}, {"APPSTORE", "app-store"}, {"public", "app-store"},
                        {"Internal", "internal"},      {"tamlix internal", "internal"}, {"   ", ""},
                        {"Acme", nullptr}};
  for (const Case& c : cases) {
    auto got = intake_route_words(both, std::string(c.said));
    if (!c.picked) {
      ASSERT_FALSE(got) << c.said;
      // The refusal quotes the word after it was lowered, "acme" for "Acme", and lists the stores
      // that would have been taken.
      EXPECT_EQ(got.error(), "this Tamlix doesn't send to \"acme\": it sends to App Store or Tamlix Internal");
    } else {
      ASSERT_TRUE(got) << c.said;
      // Two layers: the result says whether the words were understood, and the optional inside it
      // whether they named a store.
      EXPECT_EQ(*got ? word(**got) : std::string(), c.picked) << c.said;
    }
  }
  // A word is known only while its route exists, so "internal" is refused where the App Store
  // stands alone.
  EXPECT_FALSE(intake_route_words(standard, std::string("internal")));
}

TEST(SubmitState, DrawsFromTheRecordAndTheIntake) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  // Nothing set up: check only, nobody signed in.
  core::json::Json s = build_submit_state(d.data, d.home, std::nullopt);
  // The state has a fixed set of members, null where there is nothing to say, so one added or
  // dropped shows up in this count.
  EXPECT_EQ(s.size(), 20u);
  EXPECT_FALSE(s["signed_in"]);
  EXPECT_TRUE(s["email"].is_null());
  EXPECT_FALSE(s["on"]);
  EXPECT_NE(s["check_only"].get<std::string>().find("no App Store key"), std::string::npos);
  EXPECT_EQ(s["route"], core::json::Json::parse(R"({"kind":"public","store":"App Store","org":null})"));
  EXPECT_EQ(s["agreement_terms"].size(), 7u);

  d.signed_in();
  // The text passed in comes back unchanged as the state's `error`, which is how a failed sync
  // reaches the page without failing the state itself.
  s = build_submit_state(d.data, d.home, std::string("the board didn't sync"));
  EXPECT_TRUE(s["on"]);
  EXPECT_TRUE(s["custom"]);
  EXPECT_FALSE(s["built_in"]);
  EXPECT_TRUE(s["signed_in"]);
  EXPECT_EQ(s["intake_local"], d.intake.address());
  EXPECT_EQ(s["signup_url"], d.intake.address() + "sign-up");
  EXPECT_TRUE(s["portal_url"].is_null());
  EXPECT_EQ(s["email"], "ana@example.com");
  EXPECT_EQ(s["error"], "the board didn't sync");
  EXPECT_TRUE(s["check_only"].is_null());
  // The probe is remembered: a second state asks nothing.
  const auto probes = d.count("GET", "me");
  (void)build_submit_state(d.data, d.home, std::nullopt);
  EXPECT_EQ(d.count("GET", "me"), probes);

  // Names under ".invalid" are reserved and never resolve, so this intake is down on any network.
  d.record("https://intake.invalid/intake/v1/", "dev-token");
  // Written by hand with rows the program wouldn't make: one app id of the wrong form and one row
  // with no app. Both must still be listed, as not installed. The time is now, which keeps them
  // inside the 30 days, and the doubled braces are fmt's way to write one.
  test::write_file(submit_stopped_path(d.data),
                   fmt::format(R"({{"stopped":[{{"app":{{"id":"Not An Id"}},"why":"x","t":{0}}},{{"why":"y","t":{0}}}]}})",
                               core::unix_now_secs()));
  s = build_submit_state(d.data, d.home, std::nullopt);
  EXPECT_TRUE(s["custom"]);
  EXPECT_TRUE(s["intake_local"].is_null());
  EXPECT_TRUE(s["signup_url"].is_null());
  EXPECT_FALSE(s["on"]);
  EXPECT_TRUE(s["signed_in"]);  // signed in, though the intake is down
  EXPECT_EQ(s["check_only"], down_line("https://intake.invalid/intake/v1/"));
  ASSERT_EQ(s["stopped"].size(), 2u);
  EXPECT_FALSE(s["stopped"][0]["installed"]);
  EXPECT_FALSE(s["stopped"][1]["installed"]);
}

TEST(SubmitState, FindsNodeInTheOwnersFolders) {
  test::TempDir tmp;
  test::ScopedEnv path("PATH", (tmp / "empty").string());
  // Empty files are enough, since the search goes by their presence and runs nothing. The version
  // expected is v9.11.2, the last of the three in text order ('9' is above '2' and '1'), though 22
  // is the highest number.
  for (const char* v : {"v9.11.2", "v22.1.0", "v18.20.4"}) test::write_file(tmp / ".nvm/versions/node" / v / "bin/node", "");
  auto found = find_node(tmp.path());
  ASSERT_TRUE(found);
  // The system's node comes first where there is one.
  if (!fs::exists("/usr/bin/node") && !fs::exists("/usr/local/bin/node") && !fs::exists("/opt/homebrew/bin/node")) {
    EXPECT_EQ(*found, tmp / ".nvm/versions/node/v9.11.2/bin/node");
  }
}

TEST(DeveloperSignIn, ChecksWhatItSendsAndReadsTheAnswer) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  // A null token keeps the intake's address while nobody is signed in, the state that follows
  // signing out.
  d.record(d.intake.address(), nullptr);
  struct Case {
    const char* email;
    const char* password;
    const char* error;
  };
  // It has an "@", a dot and no spaces, so its length alone is at fault.
  const std::string long_email = std::string(251, 'a') + "@b.c";  // 255 bytes
  const Case refused[] = {{"", "pw", "type your developer email"},
                          {"ana @example.com", "pw", "type your developer email"},
                          {"ana.example.com", "pw", "type your developer email"},
                          {long_email.c_str(), "pw", "type your developer email"},
                          {"ana@example.com", "", "type your password"}};
  for (const Case& c : refused) {
    auto got = developer_sign_in(d.data, c.email, c.password);
    ASSERT_FALSE(got) << c.email;
    EXPECT_EQ(got.error(), c.error);
  }
  // The five refusals came before any request, so no password left the program.
  EXPECT_EQ(d.count("POST", "sign-in"), 0u);
  EXPECT_EQ(developer_sign_in(d.data, "ana@example.com", "wrong").error(),
            "that email and password don't match a developer account at the App Store");
  // The spaces around the email are trimmed before it is sent, as the request's body shows.
  auto in = developer_sign_in(d.data, "  ana@example.com ", "correct horse battery");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ((*in)["token"], "dev-token");
  EXPECT_EQ(read_developer(d.data)["developer"]["publisher"]["id"], "ana");
  EXPECT_EQ(d.requests().back()["body"], core::json::Json::parse(R"({"email":"ana@example.com","password":"correct horse battery"})"));
  // Nothing may stay behind in the submit folder after a sign-in, whether or not the folder itself
  // exists.
  EXPECT_FALSE(fs::exists(d.data / "submit") && !fs::is_empty(d.data / "submit"));

  // An empty message gives the sentence without a colon. The next answer shows the message added
  // after one, and the third that "pending" has a sentence of its own under the same 403 status.
  d.answers(R"({"POST /intake/v1/sign-in": {"status": 403, "body": {"error": "refused", "message": ""}}})");
  EXPECT_EQ(developer_sign_in(d.data, "ana@example.com", "x").error(),
            "the App Store didn't approve your developer account");
  d.answers(R"({"POST /intake/v1/sign-in": {"status": 403, "body": {"error": "refused", "message": "no tax form"}}})");
  EXPECT_EQ(developer_sign_in(d.data, "ana@example.com", "x").error(),
            "the App Store didn't approve your developer account: no tax form");
  d.answers(R"({"POST /intake/v1/sign-in": {"status": 403, "body": {"error": "pending"}}})");
  EXPECT_NE(developer_sign_in(d.data, "ana@example.com", "x").error().find("waiting for the App Store"),
            std::string::npos);
  // Works on the sentence's words and ignores case, so rewording a sign-in error can stop it from
  // being recognised.
  EXPECT_TRUE(needs_sign_in("the App Store signed you out: sign in again"));
  EXPECT_TRUE(needs_sign_in("Sign In To The App Store as a developer first"));
  EXPECT_FALSE(needs_sign_in("the App Store's intake answered 500"));
}

TEST(DeveloperSignIn, APlainHttpIntakeOffThisComputerIsNeverSentTheToken) {
  Desk d;
  // A record edited by hand: the password and the token would cross the network in the clear.
  d.record("http://192.168.1.20:4000/intake/v1/", "dev-token");
  // The address alone decides, and it does so on both paths: signing in would send the password
  // and withdrawing would send the token. The state reports the intake as off as well.
  EXPECT_EQ(developer_sign_in(d.data, "ana@example.com", "correct horse battery").error(),
            "the App Store's intake must be https");
  EXPECT_EQ(withdraw_submission(d.data, "s1").error(), "the App Store's intake must be https");
  EXPECT_FALSE(build_submit_state(d.data, d.home, std::nullopt)["on"]);
}

TEST(DeveloperSignIn, RenewsOnlyWhenCloseToItsEnd) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  const auto in_days = [](int days) { return core::utc_stamp(core::unix_now_secs() + days * 86400); };
  // The limit lies between 16 and 14 days before the end: at 16 no request is made, at 14 the
  // sign-in is renewed.
  d.signed_in(in_days(16));
  // An error would turn into true here and fail the line, so this tells "nothing to renew" apart
  // from a failed try. Where a renewal is expected the fallback is false, for the same reason.
  EXPECT_EQ(renew_sign_in(d.data).value_or(true), false);
  EXPECT_EQ(d.count("POST", "session"), 0u);

  d.answers(R"({"POST /intake/v1/session": {"status": 200, "body": {"token": "fresh", "expires": "2031-01-01T00:00:00Z"}}})");
  d.signed_in(in_days(14));
  EXPECT_EQ(renew_sign_in(d.data).value_or(false), true);
  const core::json::Json r = read_developer(d.data);
  EXPECT_EQ(r["token"], "fresh");
  EXPECT_EQ(r["developer"]["email"], "ana@example.com");  // kept: the answer had none

  // A failed try is not repeated for the same token within the hour.
  d.answers(R"({"POST /intake/v1/session": {"status": 500, "body": {}}})");
  // A sign-in already a day past its end is still tried, not given up.
  d.record(d.intake.address(), "stale", in_days(-1));
  EXPECT_EQ(renew_sign_in(d.data).error(), "the App Store's intake answered 500");
  EXPECT_EQ(renew_sign_in(d.data).value_or(true), false);
  // Two in all: the renewal that gave "fresh" and the first try with "stale". The second call with
  // "stale" returned false without asking.
  EXPECT_EQ(d.count("POST", "session"), 2u);

  d.answers(R"({"POST /intake/v1/session": {"status": 401, "body": {}}})");
  // Another token, so the hour's wait after the failed try doesn't apply to it.
  d.record(d.intake.address(), "refused", in_days(1));
  EXPECT_EQ(renew_sign_in(d.data).error(), "the App Store signed you out: sign in again");
  // A 401 clears the token but keeps the intake, so signing in again goes to the same place.
  EXPECT_TRUE(read_developer(d.data)["token"].is_null());
  EXPECT_EQ(read_developer(d.data)["intake"], d.intake.address());
}

TEST(DeveloperSignUp, RefusesBeforeSendingThenSignsIn) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  d.record(d.intake.address(), nullptr);
  struct Case {
    const char* email;
    const char* name;
    const char* publisher;
    const char* password;
    bool agreed;
    const char* agreement;
    const char* error;
  };
  // One over the 60 characters allowed for a publisher's name. The password below it, at 201
  // characters, is refused with the same sentence as one that is too short.
  const std::string long_pub(61, 'p');
  const std::string long_pw(201, 'x');
  // Each row is good up to the field it tests. In the first everything is blank and the box is
  // still what gets named, so agreement is asked for before anything else. "&&!" has a length
  // within bounds but leaves no letter or digit for an id.
  const Case refused[] = {
      {"", "", "", "", false, nullptr, "tick the box to agree to the developer agreement"},
      {"bo@example.com", "Bo", "", "123456789012", true, "2026/11",
       "the developer agreement's version isn't one the App Store writes: close this and open it again"},
      {"bo example.com", "Bo", "", "123456789012", true, nullptr, "type your email"},
      {"bo@example.com", " ", "", "123456789012", true, nullptr, "type your name"},
      {"bo@example.com", "Bo", long_pub.c_str(), "123456789012", true, nullptr,
       "the name your apps go under is 1 to 60 characters"},
      {"bo@example.com", "Bo", "&&!", "123456789012", true, nullptr,
       "the name your apps go under needs a letter or a digit"},
      {"bo@example.com", "Bo", "", "12345678901", true, nullptr, "pick a password of at least 12 characters"},
      {"bo@example.com", "Bo", "", long_pw.c_str(), true, nullptr, "pick a password of at least 12 characters"},
  };
  for (const Case& c : refused) {
    auto got = sign_up(d.data, c.email, c.name, c.publisher, c.password, c.agreed,
                       c.agreement ? std::optional<std::string>(c.agreement) : std::nullopt);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(d.count("POST", "sign-up"), 0u);
  // A run of other characters becomes one hyphen: the apostrophe gives "owl-s", and the space,
  // ampersand and space give a single hyphen between "apps" and "games".
  EXPECT_EQ(publisher_slug("Night Owl's Apps & Games"), "night-owl-s-apps-games");

  // An empty publisher takes the trimmed name, and its id is the slug of that: "Orbit Lab" becomes
  // "orbit-lab". The agreement's version is trimmed too.
  auto made = sign_up(d.data, "bo@example.com", " Orbit Lab ", "", "123456789012", true, std::string(" 2026-11-01 "));
  ASSERT_TRUE(made) << made.error();
  // The sign-up is the last request but one, because another follows it before sign_up returns,
  // and the token is saved by then.
  EXPECT_EQ(d.requests()[d.requests().size() - 2]["body"],
            core::json::Json::parse(R"({"email":"bo@example.com","name":"Orbit Lab","publisher":{"id":"orbit-lab","name":"Orbit Lab"},
                            "password":"123456789012","agree":"2026-11-01"})"));
  EXPECT_EQ(read_developer(d.data)["token"], "dev-token");

  // The same email once more: now the intake itself refuses, after the checks on this side have
  // passed.
  EXPECT_EQ(sign_up(d.data, "bo@example.com", "Bo", "", "123456789012", true, std::nullopt).error(),
            "that email already has an account");
  // The intake moved on to another agreement.
  d.answers(R"({"POST /intake/v1/sign-up": {"status": 422, "body": {"problems": ["agree to version 2027-02"]}},
                "GET /intake/v1/agreement": {"status": 200, "body": {"version": "2027-02", "terms": ["Be good."]}}})");
  // A 422 about the agreement becomes a sentence with the new version in it, in place of the
  // intake's own problem text.
  EXPECT_EQ(sign_up(d.data, "cy@example.com", "Cy", "", "123456789012", true, std::nullopt).error(),
            "the App Store's developer agreement is now version 2027-02: read it again above and tick the box to "
            "agree to it");
}

TEST(DeveloperAgreement, TheIntakesOrTheBuiltInOne) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  // With no record there is nobody to ask, and the built-in text is returned whole. `live` tells
  // the two sources apart: it is false for the built-in one.
  EXPECT_EQ(fetch_agreement(d.data), built_in_agreement());  // no intake at all
  d.record(d.intake.address(), nullptr);
  EXPECT_EQ(fetch_agreement(d.data)["live"], false);  // the intake has none
  core::json::Json terms = core::json::Json::array();
  // More terms than are kept, each with spaces and a control character. The list is cut to 40 and
  // the first comes out as plain "term 0".
  for (int i = 0; i < 50; ++i) terms.push_back(fmt::format(" term {}\u0007 ", i));
  // The links must be https. The document's own url turns to null, while in `also` the whole row
  // with the http link is dropped. The missing title is filled in.
  core::json::Json doc = {{"version", " v2 "}, {"terms", terms}, {"url", "http://x.example/terms"},
              {"also", {{{"title", "Privacy"}, {"url", "https://x.example/p"}}, {{"title", "Old"}, {"url", "http://x"}}}}};
  d.answers(core::json::dump_compact(core::json::Json{{"GET /intake/v1/agreement", {{"status", 200}, {"body", doc}}}}).c_str());
  const core::json::Json a = fetch_agreement(d.data);
  EXPECT_EQ(a["version"], "v2");
  EXPECT_EQ(a["title"], "Developer Agreement");
  EXPECT_EQ(a["terms"].size(), 40u);
  EXPECT_EQ(a["terms"][0], "term 0");
  EXPECT_TRUE(a["url"].is_null());
  EXPECT_EQ(a["also"], core::json::Json::parse(R"([{"title":"Privacy","url":"https://x.example/p"}])"));
  EXPECT_TRUE(a["live"]);
  // A version with nothing but blank terms is no agreement to show, so the built-in one is used
  // although the intake answered 200.
  d.answers(R"({"GET /intake/v1/agreement": {"status": 200, "body": {"version": "v3", "terms": ["", "  "]}}})");
  EXPECT_EQ(fetch_agreement(d.data), built_in_agreement());
}

TEST(ContentQuestions, AskedOfTheIntakeAndChecked) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  // Three outcomes are kept apart: no intake to ask is an error, an intake without questions is a
  // success with nothing in it, and a 200 answer without a list of questions is an error again.
  EXPECT_NE(content_questions(d.data).error().find("no App Store key"), std::string::npos);
  d.record(d.intake.address(), nullptr);
  auto none = content_questions(d.data);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  d.answers(R"({"GET /intake/v1/content-questions": {"status": 200, "body": {"asks": []}}})");
  EXPECT_EQ(content_questions(d.data).error(), "the App Store's intake answered 200");

  // One question of each known kind and one of an unknown kind, "slider", which is never reported
  // as missing.
  const core::json::Json doc = core::json::Json::parse(R"({"questions":[
      {"key":"what","kind":"text","ask":"What is it?","min":20},
      {"key":"age","kind":"choice","ask":"Age"},
      {"key":"tags","kind":"multi","ask":"Tags"},
      {"key":"ads","kind":"yesno","ask":"Ads?"},
      {"key":"ok","kind":"confirm","ask":"True?"},
      {"key":"odd","kind":"slider","ask":"Odd"}]})");
  // The text is 19 characters once trimmed, one short of 20, and the spaces around it don't help.
  // "yes" as a text doesn't answer a yes-or-no question, and a confirm needs true.
  EXPECT_EQ(content_missing(doc, core::json::Json::parse(R"({"what":"  nineteen characters  ","ads":"yes","ok":false})")),
            (std::vector<std::string>{"What is it? (at least 20 characters)", "Age", "Tags", "Ads?",
                                      "Confirm the answers are true"}));
  // The text has exactly 20 characters and passes. An empty list counts as an answer for the multi
  // kind, and false does for yes or no.
  EXPECT_TRUE(content_missing(doc, core::json::Json::parse(R"({"what":"twenty characters!!!","age":"4+","tags":[],
                                                   "ads":false,"ok":true})"))
                  .empty());
}

TEST(SubmissionAppeal, RefusalsAndTheAnsweredRecord) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  d.signed_in();
  // 19 letters and 4 spaces make 23 characters, but the count is taken after trimming, so this is
  // still too short.
  const std::string reason = "  " + std::string(19, 'r') + "  ";
  // The third id has an upload's form, which can be withdrawn but not appealed. The reason is long
  // enough at 30 characters, so the id alone is at fault.
  for (const char* id : {"", "S1", "uabc-0123456789ab", "a_b"})
    EXPECT_EQ(appeal_submission(d.data, id, std::string(30, 'r')).error(), "not a submission id") << id;
  EXPECT_EQ(appeal_submission(d.data, "s1", reason).error(), "say why it's your own app in 20 to 4000 characters");
  EXPECT_EQ(d.count("POST", "submissions/s1/appeal"), 0u);

  // Both states are on the board before the calls, so what follows shows whether an answer changed
  // the saved entry.
  d.board(R"([{"id":"s1","state":"refused","app":{"name":"Journal"}},{"id":"s2","state":"approved","app":{}}])");
  d.answers(R"({"POST /intake/v1/submissions/s1/appeal": {"status": 202,
                "body": {"submission": {"id":"s1","state":"appealed","app":{"name":"Journal"}}}},
                "POST /intake/v1/submissions/s2/appeal": {"status": 409, "body": {}}})");
  auto sent = appeal_submission(d.data, "s1", std::string(20, 'r'));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(d.requests().back()["body"], (core::json::Json{{"reason", std::string(20, 'r')}}));
  // The submission in the 202 answer is written over the board's entry, without a separate sync.
  EXPECT_EQ(read_submissions(d.data)[0]["state"], "appealed");
  EXPECT_EQ(appeal_submission(d.data, "s2", std::string(20, 'r')).error(),
            "only a submission refused as a near-copy, and not appealed yet, can be appealed");
  // A refused appeal leaves its entry as it was.
  EXPECT_EQ(read_submissions(d.data)[1]["state"], "approved");
}

TEST(SubmissionWithdraw, ChoosesTheRequestByTheIdsForm) {
  Desk d;
  ASSERT_TRUE(d.intake.started());
  // "x" stands for an id of 41 characters, built inside the loop because the list holds only short
  // literals. The comparison goes through std::string so that it compares the text and not two
  // pointers.
  for (const char* id : {"S1", "a_b", "x"}) {
    EXPECT_EQ(withdraw_submission(d.data, id == std::string("x") ? std::string(41, 'x') : id).error(),
              "not a submission id");
  }
  // The order of the checks shows here: first the form of the id, then whether there is an intake,
  // then the sign-in.
  EXPECT_NE(withdraw_submission(d.data, "s1").error().find("no App Store key"), std::string::npos);
  d.record(d.intake.address(), nullptr);
  EXPECT_EQ(withdraw_submission(d.data, "s1").error(), "sign in to the App Store as a developer first");
  EXPECT_TRUE(d.requests().empty() || d.count("POST", "submissions/s1/withdraw") == 0u);

  d.signed_in();
  // Two entries share the id s1, and both must end as withdrawn. The third is an upload still
  // under way.
  d.board(R"([{"id":"s1","state":"in-review","app":{"name":"A"}},{"id":"s1","state":"in-review","app":{"name":"B"}},
              {"id":"uab-0123456789ab","state":"checking","app":{"name":"C"}},{"id":"s9","state":"approved","app":{}}])");
  // The fixed answers tell the requests apart: an upload is ended with DELETE under uploads, a
  // submission with POST under its own path. The last two ids only resemble an upload's: one has
  // nothing between "u" and the hyphen, the other 11 digits after it in place of 12.
  d.answers(R"({"POST /intake/v1/submissions/s1/withdraw": {"status": 200, "body": {"submission":
                   {"id":"s1","state":"withdrawn","app":{"name":"A"}}}},
                "POST /intake/v1/submissions/s9/withdraw": {"status": 409, "body": {}},
                "DELETE /intake/v1/uploads/uab-0123456789ab": {"status": 200, "body": {"upload":
                   {"id":"uab-0123456789ab","state":"aborted"}}},
                "POST /intake/v1/submissions/u-0123456789ab/withdraw": {"status": 200, "body": {}},
                "POST /intake/v1/submissions/uab-0123456789a/withdraw": {"status": 401, "body": {}}})");
  ASSERT_TRUE(withdraw_submission(d.data, "s1"));
  ASSERT_TRUE(withdraw_submission(d.data, "uab-0123456789ab"));
  auto board = read_submissions(d.data);
  EXPECT_EQ(board[0]["state"], "withdrawn");
  EXPECT_EQ(board[1]["state"], "withdrawn");
  EXPECT_EQ(board[2]["state"], "withdrawn");
  EXPECT_EQ(board[2]["app"]["name"], "C");  // an upload's entry keeps what the board knew
  // A 409 becomes a sentence about which states can be withdrawn, and the board's entry stays
  // approved.
  EXPECT_EQ(withdraw_submission(d.data, "s9").error(),
            "only a submission still in review (or with changes asked) can be withdrawn");
  EXPECT_EQ(read_submissions(d.data)[3]["state"], "approved");
  // Not of the upload form: sent as a submission.
  ASSERT_TRUE(withdraw_submission(d.data, "u-0123456789ab"));
  EXPECT_EQ(withdraw_submission(d.data, "uab-0123456789a").error(), "the App Store signed you out: sign in again");
  // The 401 has signed this copy out, just as it does on a renewal.
  EXPECT_TRUE(read_developer(d.data)["token"].is_null());
}

TEST(StoppedTries, OnePerAppNewestFirst) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  // One more than the 20 rows that are kept, so app-0, the oldest, falls off and app-1 becomes the
  // last.
  for (int i = 0; i < 21; ++i) note_stopped(data, core::json::Json{{"id", fmt::format("app-{}", i)}}, "why", false);
  auto rows = stopped(data);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0]["app"]["id"], "app-20");
  EXPECT_EQ(rows[19]["app"]["id"], "app-1");
  EXPECT_TRUE(rows[0]["at"].get<std::string>().ends_with("+00:00"));
  // A second note for app-5 replaces its row and moves it to the front, so the count stays at 20.
  // The bracket with the request's method and path is cut from the reason, while the other bracket
  // stays.
  note_stopped(data, core::json::Json{{"id", "app-5"}}, "the intake said no (POST uploads/u1-0/parts) (see above) ", true);
  rows = stopped(data);
  EXPECT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[0]["why"], "the intake said no (see above)");
  EXPECT_EQ(rows[0]["content"], true);
  // A row older than 30 days is gone.
  EXPECT_EQ(stopped(data, core::unix_now_secs() + 31 * 86400).size(), 0u);
  // The file's time is compared to show that forgetting an app with no row writes nothing.
  const auto before = fs::last_write_time(submit_stopped_path(data));
  forget_stopped(data, "no-such-app");
  EXPECT_EQ(fs::last_write_time(submit_stopped_path(data)), before);
  forget_stopped(data, "app-5");
  EXPECT_EQ(stopped(data).size(), 19u);
}

// The commands through the installed table, as a page calls them.
struct Commands {
  // The order of the members matters: the folders must exist before the environment points at
  // them, and the environment must be set before a command runs. On the way out it is put back
  // before the folder is removed.
  Desk d;
  test::ScopedEnv home{"HOME", d.home.string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (d.tmp / "xdg").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  core::CommandTable table;
  std::atomic<int> changed{0};
  std::uint64_t listener;
  Commands() {
    register_submission_commands(table);
    // Only the one event is counted, so a test can say how many changes the pages were told of.
    // The callback holds `this`, so it has to be removed before the object goes, or a later event
    // would write to freed memory.
    listener = core::add_event_listener([this](const std::string& name, const std::string&) {
      if (name == "dovrin://submissions-changed") ++changed;
    });
  }
  ~Commands() { core::remove_event_listener(listener); }
  // The name must be one the table has, as the entry found is used at once. A command's error is
  // returned as it is, and its answer, a JSON text, is parsed for the tests.
  Result<core::json::Json> call(const char* name, const char* args) {
    core::Call c;
    c.name = name;
    c.args = core::json::Json::parse(args);
    auto out = TAMLIX_TRY(table.find(name)->body(c));
    return core::json::Json::parse(out);
  }
};

// What a build carries and what the managed policy lists decide the stores,
// as the pages get them from submit_state.
TEST(SubmitRoutes, ComeFromTheCarriedCompanyPolicyAndTheManagedOne) {
  // An enterprise build's company policy: only that company's store, never the App Store.
  std::vector<StoreEntry> carried;
  for (const auto& s : store::parse_company_store_list(
           "tamlix|Tamlix Internal|https://company.tamlix.app/w/abcdefghijklmnop/c/tamlix/;"
           "acme| Acme Apps |https://company.tamlix.app/w/abcdefghijklmnop/c/acme/"))
    carried.push_back(StoreEntry{s.org, s.name});
  const auto company = routes_from(carried, {{"tamlix", "Tamlix Internal"}});
  ASSERT_EQ(company.size(), 1u);
  EXPECT_EQ(company[0].kind, "company");
  EXPECT_EQ(company[0].store, "Acme Apps");
  // A company store takes no submissions, so it has no intake even when the record names one.
  EXPECT_FALSE(intake_address(fs::path("/nonexistent"), company[0].kind,
                              core::json::Json{{"intake", "http://127.0.0.1:9/intake/v1/"}}));

  Commands c;
  // The file isn't there yet, so the first reading shows the routes without a policy. Writing it
  // later changes the next answer in the same process, so an earlier reading isn't held on to.
  const fs::path policy = c.d.tmp / "policy.json";
  test::ScopedEnv policy_env{"TAMLIX_POLICY_FILE", policy.string()};
  auto routes_now = [&] {
    auto state = c.call("submit_state", R"({"refresh":false})");
    EXPECT_TRUE(state) << state.error();
    std::vector<std::string> out;
    for (const auto& r : (*state)["routes"]) out.push_back(fmt::format("{}:{}", r["kind"].get<std::string>(), r["store"].get<std::string>()));
    return out;
  };
  EXPECT_EQ(routes_now(), std::vector<std::string>{"public:App Store"});
  EXPECT_EQ(intake_store_names(), "App Store");
  // "other" adds no route, the first "tamlix" row wins over the second, and the spaces around its
  // name are trimmed.
  test::write_file(policy, R"({"company_stores":[{"org":"other","name":"Other","address":"https://other.example/"},
                              {"org":"tamlix","name":"  Inside  ","address":"https://inside.example/"},
                              {"org":"tamlix","name":"Second","address":"https://second.example/"}]})");
  EXPECT_EQ(routes_now(), (std::vector<std::string>{"public:App Store", "internal:Inside"}));
  EXPECT_EQ(intake_store_names(), "App Store or Inside");
}

TEST(SubmitRoutes, TheBuiltInIntakeLivesUnderTheStoreAddressesToken) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  const core::json::Json none;
  // Without a private store address there is no intake to send to.
  EXPECT_FALSE(intake_address(data, "public", none));
  store::Stores stores;
  // The path's key is carried over to the intake's host, and the public and internal routes share
  // the resulting address. "short" in its place, further down, gives no intake.
  stores.store_url = "https://store.tamlix.app/w/Abc_def-0123456789/";
  ASSERT_TRUE(store::write_stores(data, stores));
  EXPECT_EQ(intake_address(data, "public", none), "https://intake.tamlix.app/w/Abc_def-0123456789/intake/v1/");
  EXPECT_EQ(intake_address(data, "internal", none), "https://intake.tamlix.app/w/Abc_def-0123456789/intake/v1/");
  // The owner's own intake wins, even over a token; a company store takes none.
  const core::json::Json own = {{"intake", "http://127.0.0.1:8796/intake/v1/"}};
  EXPECT_EQ(intake_address(data, "public", own), "http://127.0.0.1:8796/intake/v1/");
  EXPECT_FALSE(intake_address(data, "company", own));
  // A token too short to be one gives no intake.
  stores.store_url = "https://store.tamlix.app/w/short/";
  ASSERT_TRUE(store::write_stores(data, stores));
  EXPECT_FALSE(intake_address(data, "public", none));
}

TEST(SubmitState, TheSavedBoardIsReadAsItIs) {
  test::TempDir tmp;
  test::write_file(tmp / "apps/submissions.json",
                   R"({"at":1,"submissions":[{"id":"s1","app":"not an object"},{"id":"s2"},{"id":"s3","app":{"id":"a"}}]})");
  const auto rows = read_submissions(tmp.path());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["app"], "not an object");
  EXPECT_FALSE(rows[1].contains("app"));
  // If the list itself can't be had, because of broken JSON, a wrong type or a missing member, the
  // board is empty and no error is raised.
  for (const char* broken : {"not json", R"({"submissions":{}})", R"({"at":1})"}) {
    test::write_file(tmp / "apps/submissions.json", broken);
    EXPECT_TRUE(read_submissions(tmp.path()).empty()) << broken;
  }
}

TEST(SubmitCommands, IntakeSignOutAndState) {
  Commands c;
  ASSERT_TRUE(c.d.intake.started());
  c.d.signed_in();
  c.d.board(R"([{"id":"s1","state":"checking","app":{"name":"A"}}])");
  // The same intake again keeps the sign-in and the list.
  auto same = c.call("submit_set_intake", fmt::format(R"({{"address":"{}"}})", c.d.intake.address()).c_str());
  ASSERT_TRUE(same) << same.error();
  EXPECT_TRUE((*same)["signed_in"]);
  EXPECT_EQ((*same)["submissions"].size(), 1u);
  // Setting the same address still tells the pages once, even though nothing is lost. The refused
  // address after it adds nothing to the count.
  EXPECT_EQ(c.changed, 1);

  auto refused = c.call("submit_set_intake", R"({"address":"http://intake.example.com/"})");
  EXPECT_EQ(refused.error(), "the intake's address must be https (http only on this computer)");
  EXPECT_EQ(c.changed, 1);

  // The address without its ending "intake/v1/". The command adds that ending itself, so "other/"
  // below is saved as "other/intake/v1/".
  const std::string root = c.d.intake.address().substr(0, c.d.intake.address().size() - std::string("intake/v1/").size());
  auto moved = c.call("submit_set_intake", fmt::format(R"({{"address":"{}"}})", root + "other/").c_str());
  ASSERT_TRUE(moved) << moved.error();
  // The token and the board belong to the intake they came from, so a different address signs out
  // and empties the list.
  EXPECT_FALSE((*moved)["signed_in"]);
  EXPECT_EQ((*moved)["intake_local"], root + "other/intake/v1/");
  EXPECT_TRUE((*moved)["submissions"].empty());

  // Signed out, a refresh asks the intake nothing.
  const auto asked = c.d.requests().size();
  auto state = c.call("submit_state", R"({"refresh":true})");
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["error"].is_null());
  // No board is asked for without a sign-in. If the intake at the new address isn't found to be
  // on, one request is expected, and none if it is.
  EXPECT_EQ(c.d.requests().size(), asked + ((*state)["on"] == true ? 0u : 1u));

  // A blank address sets the intake back to null, as an owner would do to return to the built-in
  // one.
  ASSERT_TRUE(c.call("submit_set_intake", R"({"address":"  "})"));
  EXPECT_TRUE(read_developer(c.d.data)["intake"].is_null());
  auto out = c.call("submit_sign_out", "{}");
  ASSERT_TRUE(out);
  EXPECT_FALSE((*out)["signed_in"]);
  // Four changes were told: the same address, the moved one, the cleared one and the sign-out. The
  // refusal and the reading of the state told none.
  EXPECT_EQ(c.changed, 4);
}

TEST(SubmitCommands, SignInSyncsTheBoardAndTheStateCarriesItsFailure) {
  Commands c;
  ASSERT_TRUE(c.d.intake.started());
  c.d.record(c.d.intake.address(), nullptr);
  // The intake has no board: the sign-in holds, the state says why.
  auto in = c.call("submit_sign_in", R"({"email":"ana@example.com","password":"correct horse battery"})");
  ASSERT_TRUE(in) << in.error();
  EXPECT_TRUE((*in)["signed_in"]);
  // The sync after a sign-in can fail without undoing it: the call succeeds and the reason travels
  // in the state. A wrong password, just below, makes the call itself fail.
  EXPECT_EQ((*in)["error"], "the App Store's intake isn't at that address");
  EXPECT_EQ(c.call("submit_sign_in", R"({"email":"ana@example.com","password":"nope"})").error(),
            "that email and password don't match a developer account at the App Store");

  auto agreement = c.call("submit_agreement", "{}");
  ASSERT_TRUE(agreement);
  // The intake has no agreement here, so the version is the built-in one's.
  EXPECT_EQ((*agreement)["version"], "2026-11-01");
  auto questions = c.call("submit_content_questions", "{}");
  ASSERT_TRUE(questions);
  // "No questions" crosses the command table as JSON null, not as an error.
  EXPECT_TRUE(questions->is_null());

  note_stopped(c.d.data, core::json::Json{{"id", "journal"}}, "why", false);
  // Taken after the sign-ins, which may have told the pages of changes too, so only the step from
  // here counts.
  const int before = c.changed;
  auto forgot = c.call("submit_forget_stopped", R"({"id":"journal"})");
  ASSERT_TRUE(forgot);
  EXPECT_TRUE((*forgot)["stopped"].empty());
  EXPECT_EQ(c.changed, before + 1);
  // Without an id the command fails as a call and doesn't answer with a state.
  EXPECT_FALSE(c.call("submit_withdraw", "{}"));
}

}  // namespace
}  // namespace tamlix::submission
