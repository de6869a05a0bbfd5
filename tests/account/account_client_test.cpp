// The account commands against a loopback account server through the real
// curl: sign-up, the refresh that sees the address confirmed, sign-out,
// sign-in, a session the server ended, and the email list down.
#include <gtest/gtest.h>

#include "account/account_client.hpp"
#include "account/commands.hpp"
#include "core/command_table.hpp"
#include "support/port_service.hpp"
#include "support/test_support.hpp"

namespace tamlix::account {
namespace {

namespace fs = std::filesystem;
using Json = core::json::Json;

// Members are built in the order they are declared, and that order carries the setup. The
// temporary folder comes first because the paths hang off it, and the server comes before the two
// address variables because they read its origin. Teardown runs in reverse, so the server stops
// before the folder it logs into goes.
struct AccountHome {
  test::TempDir tmp;
  // The commands find this folder for themselves through XDG_DATA_HOME. The tests read and write
  // account.json here directly, so this path has to match the one the commands work out with
  // TAMLIX_INSTANCE unset.
  fs::path data = tmp / "xdg/com.tamlix.app";
  fs::path state = tmp / "server";
  test::ScopedEnv home{"HOME", (tmp / "home").string()};
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  // made(state) runs while the server's arguments are being built, so the state folder exists
  // before the server starts.
  test::PortService server{"account-server", {(tmp / "port").string(), (tmp / "log").string(), made(state).string()}};
  // The slash at the end is deliberate input: account_state is expected to name the server without
  // it.
  test::ScopedEnv account_url{"TAMLIX_ACCOUNT_URL", server.origin() + "/"};
  test::ScopedEnv list_url{"TAMLIX_LIST_URL", server.origin() + "/list"};
  core::CommandTable table;

  static fs::path made(const fs::path& p) {
    fs::create_directories(p);
    return p;
  }
  AccountHome() {
    fs::create_directories(data);
    register_account_commands(table);
  }
  // Runs a command's body directly and parses its answer. When the body fails, TAMLIX_TRY returns
  // its error as this call's error, which is how the tests read refusal sentences. The name has to
  // be a registered command, because the lookup's result is dereferenced at once.
  Result<Json> call(const char* name, const Json& args = Json::object()) {
    core::Call c;
    c.name = name;
    c.args = args;
    return Json::parse(TAMLIX_TRY(table.find(name)->body(c)));
  }
  std::string file() const { return test::read_all(data / "account.json"); }
};

// One account's life told in order, where each step starts from the record the step before left on
// disk. The loopback server's behaviour is switched by marker files in its state folder
// (list-down, list-refuses, verified, ended), so a marker has to be in place before the command
// that should meet it.
TEST(AccountClient, SignUpConfirmSignOutSignInAndAnEndedSession) {
  AccountHome h;
  ASSERT_TRUE(h.server.started());
  auto none = h.call("account_state");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ((*none)["signedIn"], false);
  EXPECT_EQ((*none)["accountId"], nullptr);
  // The server as Settings names it: its host with the port it listens on.
  EXPECT_EQ((*none)["server"], h.server.origin().substr(std::string("http://").size()));

  // "seven77" is seven characters, one short of the minimum.
  EXPECT_EQ(h.call("account_signup", Json{{"email", "ana@example.com"}, {"password", "seven77"}, {"newsletter", false}}).error(),
            "the password needs at least 8 characters");
  // Set before the sign-up, so that one call has the account made and the email list failing. The
  // sign-up still has to succeed.
  test::write_file(h.state / "list-down", "");
  // The address goes in with blanks and capitals and comes back trimmed and in lower case. The
  // name is 100 characters and comes back cut to 80.
  auto made = h.call("account_signup", Json{{"email", "  Ana@Example.COM "}, {"password", "correct horse"},
                                            {"name", std::string(100, 'n')}, {"newsletter", true}});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["signedIn"], true);
  EXPECT_EQ((*made)["confirmNeeded"], true);
  EXPECT_EQ((*made)["email"], "ana@example.com");
  EXPECT_EQ((*made)["name"], std::string(80, 'n'));
  EXPECT_EQ((*made)["listPending"], true);
  // Two notices joined: the list's failure with the server's reason in parentheses, then the
  // request to confirm the address.
  EXPECT_EQ((*made)["notice"], "couldn't add you to the email list yet (the list is resting); Tamlix keeps trying. we emailed a "
                               "link to ana@example.com: click it to open Tamlix");
  // The record holds the session token, so no other user of the computer may read it.
  EXPECT_EQ(test::mode_of(h.data / "account.json"), 0600u);
  const Json record = Json::parse(h.file());
  // The attempt made inside the sign-up counts as the first try.
  EXPECT_EQ(record["kit_tries"], 1);
  // The token is taken from the file and then looked for in the command's answer. The second
  // search, for the bare word, also rules out a member that is named for it.
  const std::string token = record["token"];
  EXPECT_EQ(made->dump().find(token), std::string::npos) << "the page's state carries no token";
  EXPECT_EQ(made->dump().find("token"), std::string::npos);

  // A list that answers 200 but says it did not take him is a failure, tried again.
  fs::remove(h.state / "list-down");
  // list-down is gone by now, so the failure below can come only from the refusal inside a 200
  // answer.
  test::write_file(h.state / "list-refuses", "");
  auto refused = h.call("account_kit_retry");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["onList"], false);
  EXPECT_EQ((*refused)["listPending"], true);
  EXPECT_EQ((*refused)["notice"], "couldn't reach the email list (the list answered 200); Tamlix tries again every hour");
  EXPECT_EQ(Json::parse(h.file())["kit_tries"], 2);

  // The list is back: the page's Try again puts him on it.
  fs::remove(h.state / "list-refuses");
  auto listed = h.call("account_kit_retry");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["onList"], true);
  EXPECT_EQ((*listed)["notice"], "you're on the email list. We just emailed you: click the link to confirm");

  // He clicks the link; the next refresh says so once.
  test::write_file(h.state / "verified", "");
  auto confirmed = h.call("account_refresh");
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ((*confirmed)["notice"], "your email is confirmed: welcome to Tamlix");
  EXPECT_EQ((*confirmed)["confirmNeeded"], false);
  // The confirmation is news once. The refresh before this one already recorded it, so there is
  // nothing left to announce.
  EXPECT_EQ((*h.call("account_refresh"))["notice"], nullptr);

  auto out = h.call("account_signout");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ((*out)["signedIn"], false);
  EXPECT_EQ((*out)["notice"], "signed out");
  // Signing out by choice removes the whole record, unlike the ended session further down, which
  // keeps the file.
  EXPECT_FALSE(fs::exists(h.data / "account.json"));

  EXPECT_EQ(h.call("account_signin", Json{{"email", "ana@example.com"}, {"password", "wrong one"}}).error(),
            "that email and password don't match");
  // The capitals don't matter here either: the address matches the account made in lower case
  // above.
  auto in = h.call("account_signin", Json{{"email", "ANA@example.com"}, {"password", "correct horse"}});
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ((*in)["signedIn"], true);
  EXPECT_EQ((*in)["notice"], "signed in");

  // His password changed elsewhere: the server ends the session and this computer signs out.
  test::write_file(h.state / "ended", "");
  auto ended = h.call("account_refresh");
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["ended"], true);
  EXPECT_EQ((*ended)["signedIn"], false);
  EXPECT_EQ((*ended)["notice"], "your password was changed, so this computer is signed out: sign in with the new one");
  // The record stays on disk without its token, so the computer counts as signed out.
  EXPECT_EQ(Json::parse(h.file())["token"], nullptr);
  EXPECT_EQ(h.call("account_send_link").error(), "make your Tamlix account first");

  // The password went in each request's body and the token in a header, never on a command line.
  const std::string log = test::read_all(h.tmp / "log");
  EXPECT_NE(log.find("\"exposed\": false"), std::string::npos) << log;
  EXPECT_EQ(log.find("\"exposed\": true"), std::string::npos) << log;
  EXPECT_NE(log.find("\"platform\": \"linux\""), std::string::npos) << log;
}

// One member of the wrong type makes the whole record unreadable; there is no partly read account.
TEST(AccountClient, TheRecordReadsWholeOrNotAtAll) {
  test::TempDir tmp;
  const fs::path data = tmp / "data";
  // An email is required and unknown members are ignored. A null is accepted for kit but not for
  // link. kit_tries has to fit 32 unsigned bits: 4294967296 is one past the largest and is
  // refused, as is -1. A member given twice is refused even when both values agree.
  const std::pair<const char*, bool> cases[] = {
      {R"({"email":"ana@example.com"})", true},
      {R"({"email":"ana@example.com","extra":[1,2],"kit":null,"link":"sent","kit_tries":3})", true},
      {R"({"name":"Ana"})", false},
      {R"({"email":7})", false},
      {R"({"email":"ana@example.com","newsletter":"yes"})", false},
      {R"({"email":"ana@example.com","token":5})", false},
      {R"({"email":"ana@example.com","link":null})", false},
      {R"({"email":"ana@example.com","kit_tries":-1})", false},
      {R"({"email":"ana@example.com","kit_tries":4294967296})", false},
      {R"({"email":"ana@example.com","kit":"added","kit":"added"})", false},
      {R"(["ana@example.com"])", false},
      {"not json", false},
  };
  for (const auto& [text, reads] : cases) {
    test::write_file(data / "account.json", text);
    EXPECT_EQ(read_account_record(data).has_value(), reads) << text;
  }
}

TEST(AccountClient, OverridesAndTokensOfTheServersForm) {
  const std::pair<const char*, bool> urls[] = {
      {"https://account.example", true}, {"http://127.0.0.1:8080", true}, {"http://localhost:9/", true},
      {"http://127.0.0.1", false},       {"http://localhost", false},     {"http://example.com:80", false},
      {"ftp://127.0.0.1:21", false},     {"HTTPS://account.example", false},
  };
  for (const auto& [url, ok] : urls) EXPECT_EQ(is_service_url(url), ok) << url;
  // The scheme is dropped and a port, if there is one, is kept.
  EXPECT_EQ(account_server_name("http://127.0.0.1:8123"), "127.0.0.1:8123");
  EXPECT_EQ(account_server_name("https://account.tamlix.app"), "account.tamlix.app");
  // A token is "tok_" at the very start followed by one or more letters, digits, underscores or
  // dashes. The prefix alone is not enough.
  const std::pair<const char*, bool> tokens[] = {{"tok_abc-DEF_1", true}, {"tok_", false}, {"tok-abc", false},
                                                 {"tok_a b", false},      {"xtok_abc", false}};
  for (const auto& [token, ok] : tokens) EXPECT_EQ(is_session_token(token), ok) << token;
}

// Sign-in takes an address with no white space of any kind in it (blanks
// around it are trimmed), and with a server that never answers says what
// curl said rather than that nothing answered.
TEST(AccountClient, AnAddressWithWhiteSpaceIsRefusedAndAnUnansweredSignInSaysWhy) {
  test::TempDir tmp;
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  test::ScopedEnv instance{"TAMLIX_INSTANCE", std::nullopt};
  // A connection here is refused at once instead of timing out. An address that passes the check
  // therefore fails with a different sentence from one that doesn't, which is how the cases below
  // tell the two apart.
  test::ScopedEnv account_url{"TAMLIX_ACCOUNT_URL", "http://127.0.0.1:1"};
  core::CommandTable table;
  register_account_commands(table);
  auto sign_in = [&](const std::string& email) -> Result<std::string> {
    core::Call c;
    c.name = "account_signin";
    c.args = Json{{"email", email}, {"password", "correct horse"}};
    return table.find("account_signin")->body(c);
  };
  const std::string refused = "that doesn't look like an email address";
  const std::string domain = "@example.com";
  // The domain with its @ is 12 characters, so 242 letters before it make 254, the longest
  // accepted, and 243 make 255, which is refused. Trimming covers Unicode blanks such as the
  // no-break space at either end, while the same characters inside the address refuse it. The last
  // part of the domain needs more than one letter.
  const std::pair<std::string, bool> cases[] = {
      {"ana@example.com", true},
      {" \t ana@example.com \n", true},
      {"\u00a0ana@example.com\u2003", true},
      {"ana b@example.com", false},
      {"ana\tb@example.com", false},
      {"ana\vb@example.com", false},
      {"ana\fb@example.com", false},
      {"ana\u00a0b@example.com", false},
      {"ana\u2003b@example.com", false},
      {"ana\u3000b@example.com", false},
      {"ana@example\u2028.com", false},
      {std::string(254 - domain.size(), 'a') + domain, true},
      {std::string(255 - domain.size(), 'a') + domain, false},
      {"ana@example.c", false},
      {"@example.com", false},
      {"ana@.com", false},
      {"ana@b@example.com", false},
      {"ana.example.com", false},
  };
  for (const auto& [email, plausible] : cases) {
    SCOPED_TRACE(email);
    auto answer = sign_in(email);
    ASSERT_FALSE(answer);
    if (!plausible) {
      EXPECT_EQ(answer.error(), refused);
      continue;
    }
    // Nothing listens on the port: curl's own reason, in the sentence's parentheses.
    EXPECT_TRUE(answer.error().starts_with("couldn't reach the Tamlix account server (curl: (7) ")) << answer.error();
    EXPECT_NE(answer.error().find("127.0.0.1"), std::string::npos) << answer.error();
    EXPECT_TRUE(answer.error().ends_with("); try again later")) << answer.error();
  }
  // None of the failed sign-ins may leave a record behind.
  EXPECT_FALSE(fs::exists(tmp / "xdg/com.tamlix.app/account.json"));
}

// Failed tries of the email list count up to the largest number the record
// holds and stay there.
TEST(AccountClient, TheListsFailedTriesStopAtTheirLargestCount) {
  AccountHome h;
  ASSERT_TRUE(h.server.started());
  test::write_file(h.state / "list-down", "");
  // From 4294967294 one more failure reaches 4294967295. From 4294967295 the count has to stay,
  // since a plain 32-bit increment would wrap round to 0.
  for (const std::uint32_t before : {4294967294u, 4294967295u}) {
    SCOPED_TRACE(before);
    // Written afresh on each pass, because the retry changes the count. The record has no token:
    // trying the list again needs no session.
    test::write_file(h.data / "account.json",
                     Json{{"email", "ana@example.com"}, {"newsletter", true}, {"kit", "the list is resting"},
                          {"kit_tries", before}}
                         .dump());
    auto retried = h.call("account_kit_retry");
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["listPending"], true);
    EXPECT_EQ(Json::parse(h.file())["kit_tries"], 4294967295u);
  }
}

TEST(AccountClient, ASignUpTheServerCantHearIsKeptPending) {
  test::TempDir tmp;
  test::ScopedEnv xdg{"XDG_DATA_HOME", (tmp / "xdg").string()};
  test::ScopedEnv account_url{"TAMLIX_ACCOUNT_URL", "http://127.0.0.1:1"};
  test::ScopedEnv list_url{"TAMLIX_LIST_URL", "http://127.0.0.1:1/list"};
  const fs::path data = tmp / "xdg/com.tamlix.app";
  // The password is long enough to pass the length rule, so the unreachable server is what this
  // call meets. The result is a pending account with a notice, not an error.
  auto pending = account_signup_request(data, "bo@example.com", "long enough", std::nullopt, false);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(pending->notice, "the account server isn't reachable yet, so your account isn't made; type your password again "
                             "once you're online");
  const Json state = account_state_json(pending->account, pending->notice);
  EXPECT_EQ(state["pending"], true);
  EXPECT_EQ(state["signedIn"], false);
  // An address off this computer over plain http is never used.
  test::ScopedEnv plain{"TAMLIX_ACCOUNT_URL", "http://example.com"};
  // The newer variable hides the loopback one set above. Its address breaks the rule for service
  // addresses, so the default is used instead. Only the address is asked for here; no request is
  // made.
  EXPECT_EQ(account_base_url(), "https://account.tamlix.app");
}

}  // namespace
}  // namespace tamlix::account
