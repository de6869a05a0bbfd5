// The purchase service client against a loopback stand-in of the service:
// every call one curl child, its address, token and body never on a command
// line, no token file left behind, and a 401 that ends the sign-in.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "purchases/account_commands.hpp"
#include "purchases/purchases.hpp"
#include "purchases/purchase_service_fixture.hpp"
#include "core/fetch.hpp"
#include "store/zorv_store.hpp"
#include "support/loopback_server.hpp"
#include "support/test_support.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A call succeeds whenever the service answers at all, even with 404 or 502, so callers have to
// look at the status too. A body that is empty or isn't JSON comes back as null instead of failing
// the call.
TEST_F(PurchaseService, AnswersAsTheServiceGaveThem) {
  auto empty = purchase_curl(base, "GET", "empty", std::nullopt, std::nullopt);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->body.is_null());
  auto html = purchase_curl(base, "GET", "html", std::nullopt, std::nullopt);
  ASSERT_TRUE(html) << html.error();
  EXPECT_EQ(html->status, 502);
  EXPECT_TRUE(html->body.is_null());
  auto missing = purchase_curl(base, "GET", "api/v1/nothing?product=x", std::nullopt, std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // With a null body there is no message to use, so the sentence comes from the status alone.
  EXPECT_EQ(service_error_text(missing->status, core::json::Json()), "the store's purchase service isn't at that address");

  // No answer at all: a port that was free a moment ago.
  std::uint16_t port = 0;
  ::close(test::listen_loopback(port));
  // The listener is already closed when this address is used, so the connection is refused and
  // there is no status to report.
  const std::string nowhere = fmt::format("http://127.0.0.1:{}/", port);
  auto unreachable = purchase_curl(nowhere, "GET", "api/v1/account", std::nullopt, std::nullopt);
  ASSERT_FALSE(unreachable);
  // The sentence names the host only, without the port or the path.
  EXPECT_EQ(unreachable.error(), "couldn't reach the store's purchase service (127.0.0.1)");
}

TEST_F(PurchaseService, PlainHttpOnlyToThisComputer) {
  // Private network addresses are refused just like a public name: plain http is for loopback, not
  // for the local network.
  for (const char* service : {"http://shop.example.com/", "http://192.168.1.20:8789/", "http://10.0.0.2/"}) {
    auto refused = purchase_curl(service, "GET", "api/v1/account", "tok", std::nullopt);
    ASSERT_FALSE(refused) << service;
    EXPECT_EQ(refused.error(), "the purchase service must be https") << service;
  }
  // A refused call leaves nothing behind, neither a temporary file nor an entry in the request
  // log.
  EXPECT_FALSE(tmp_files_left());
  EXPECT_FALSE(fs::exists(tmp / "log"));
}

TEST_F(PurchaseService, TheTokenAndBodyNeverReachACommandLine) {
  sign_in("tok-secret-1234");
  // The call blocks until the release file is written, so it runs on its own thread while this one
  // inspects the running processes. The order matters: wait for the log, scan, release, then
  // collect the answer.
  auto call = std::async(std::launch::async, [&] {
    return signed_in_call(data, "POST", "slow?code=query-secret", core::json::Json::parse(R"({"password":"pw-secret"})"));
  });
  // While the child waits on the service, no process's command line holds the
  // token, the password or the query.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(tmp / "log"); }, 20s));
  // Counting the curl processes keeps the checks for absent secrets from passing merely because no
  // child was running during the scan.
  int curls = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    // A process can end between being listed and being looked at. The error code overload and the
    // catch below turn that into a skipped entry instead of a failed test.
    if (!entry.is_directory(ec)) continue;
    std::string cmdline;
    try {
      cmdline = test::read_all(entry.path() / "cmdline");
    } catch (...) {
      continue;
    }
    // The arguments in cmdline are separated by NUL bytes. Searching a std::string goes past them,
    // where a C string search would stop after the program's name. With -K curl reads its settings
    // from a config instead of from its arguments.
    if (cmdline.find("curl") != std::string::npos && cmdline.find("-K") != std::string::npos) ++curls;
    EXPECT_EQ(cmdline.find("tok-secret"), std::string::npos) << entry.path();
    EXPECT_EQ(cmdline.find("pw-secret"), std::string::npos) << entry.path();
    EXPECT_EQ(cmdline.find("query-secret"), std::string::npos) << entry.path();
  }
  // At least one, not exactly one: the scan covers the whole machine, and an unrelated curl could
  // match too.
  EXPECT_GE(curls, 1);
  EXPECT_FALSE(tmp_files_left());  // no header file holds the token, even while the call runs
  // This lets the held answer go, so it has to come before get(), which waits for the call to
  // finish.
  test::write_file(tmp / "release", "");
  auto answer = call.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_FALSE(tmp_files_left());
  // What was kept off the command line must still arrive whole: the token as a bearer header, the
  // body unchanged and the query on the path.
  const auto request = core::json::Json::parse(test::read_all(tmp / "log"));
  EXPECT_EQ(request["auth"], "Bearer tok-secret-1234");
  EXPECT_EQ(request["type"], "application/json");
  EXPECT_EQ(request["body"], R"({"password":"pw-secret"})");
  EXPECT_EQ(request["path"], "/slow?code=query-secret");
}

// Two 401 answers with different outcomes: the one for a refund's password is handed back as an
// ordinary answer and keeps the token, while the one for the account itself becomes an error and
// removes the token.
TEST_F(PurchaseService, A401EndsTheSignInButAWrongPasswordDoesNot) {
  sign_in("good");
  auto account = signed_in_call(data, "GET", "api/v1/account", std::nullopt);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->body["accountId"], "a1");

  auto wrong = signed_in_call(data, "POST", "api/v1/purchases/p-wrong/refund", core::json::Json::parse(R"({"reason":""})"));
  ASSERT_TRUE(wrong) << wrong.error();
  EXPECT_EQ(wrong->status, 401);
  EXPECT_EQ(service_error_text(wrong->status, wrong->body), "That password isn't right.");
  EXPECT_EQ(purchase_account(data).token, "good");

  sign_in("stale");
  auto ended = signed_in_call(data, "GET", "api/v1/account", std::nullopt);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "sign in again: the store signed you out (Settings → Tamlix Account)");
  // The account is read again from disk, because the ended sign-in has to be saved and not just
  // reported. Only the token goes; the email stays.
  const Account after = purchase_account(data);
  EXPECT_FALSE(after.token);
  EXPECT_EQ(after.email, "ana@example.com");
  // The call that hit the 401 says the store signed the user out. Asking for credentials after
  // that finds no token and gives the plain sign-in sentence.
  EXPECT_EQ(purchase_credentials(data).error(), "Sign in to buy: Settings → Tamlix Account");
  // The mask drops the file type bits. The file has been rewritten without its token by now, and
  // it must still be readable and writable by its owner only.
  EXPECT_EQ(test::mode_of(purchase_account_path(data)) & 0777, 0600u);
  EXPECT_FALSE(tmp_files_left());
}

TEST(PurchaseServiceText, ErrorSentences) {
  // The body has both a known error code and a message, and the code decides: the "no" is not
  // shown.
  EXPECT_EQ(service_error_text(403, core::json::Json::parse(R"({"error":"payments-off","message":"no"})")),
            "Purchases aren't available yet.");
  // An empty message counts as none, so the sentence falls back to the status number.
  EXPECT_EQ(service_error_text(409, core::json::Json::parse(R"({"message":""})")), "the store's purchase service answered 409");
  EXPECT_EQ(service_error_text(401, core::json::Json()), "sign in again: the store signed you out");
}

TEST(PurchaseServiceAddress, FromTheStoresAddress) {
  struct Case {
    std::string store;
    // Empty when no service address can be derived: a public IP address has no domain to put pay
    // in front of, and a file address or plain text has no host to use.
    std::optional<std::string> service;
  };
  const std::vector<Case> cases = {
      {"https://apps.tamlix.com/store", "https://pay.tamlix.com/store/"},
      {"https://tamlix.com/", "https://pay.tamlix.com/"},
      {"https://a.b.tamlix.com/x/", "https://pay.tamlix.com/x/"},
      {"https://apps.example.co.uk/", "https://pay.example.co.uk/"},
      // Another registrant's site on a shared host keeps its own name.
      {"https://ana.github.io/store/", "https://pay.ana.github.io/store/"},
      {"http://localhost:8080/store?x=1", "http://localhost:8789/store/"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:8789/"},
      {"http://[::1]:3000/s", "http://[::1]:8789/s/"},
      {"https://93.184.216.34/store/", std::nullopt},
      {"https://[2001:db8::1]/", std::nullopt},
      {"not an address", std::nullopt},
      {"file:///store/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pay_address_for_store(c.store), c.service) << c.store;
}

TEST(PurchaseAccount, ReadLenientlyAndCopiedFromTheStore) {
  test::TempDir tmp;
  // A missing file reads as an account without a token, not as an error.
  EXPECT_FALSE(purchase_account(tmp.path()).token);
  // A repeated key makes the file unusable: neither "t" nor "u" is picked.
  test::write_file(purchase_account_path(tmp.path()), R"({"token":"t","token":"u"})");
  EXPECT_FALSE(purchase_account(tmp.path()).token);
  // An unknown key is ignored, so a file with extra fields still gives its token.
  test::write_file(purchase_account_path(tmp.path()), R"({"token":"t","later":1})");
  EXPECT_EQ(purchase_account(tmp.path()).token, "t");

  Account a;
  a.email = "typed@example.com";
  // The fields are read by type. The text "yes" is no boolean, so tester stays false, while frozen
  // may be a text such as "dispute" and then counts as true. No email in the answer leaves the
  // typed one in place.
  apply_account_answer(a, core::json::Json::parse(R"({"accountId":"a9","tester":"yes","payments":true,"frozen":"dispute"})"));
  EXPECT_EQ(a.account_id, "a9");
  EXPECT_EQ(a.email, "typed@example.com");
  EXPECT_FALSE(a.tester);
  EXPECT_TRUE(a.payments);
  EXPECT_TRUE(a.frozen);
  // An answer without accountId clears the id, unlike a missing email, which changes nothing.
  apply_account_answer(a, core::json::Json::parse(R"({"email":"store@example.com","frozen":false})"));
  EXPECT_FALSE(a.account_id);
  EXPECT_EQ(a.email, "store@example.com");
  EXPECT_FALSE(a.frozen);
}

// An id becomes part of a request path, so only letters, digits, dash and underscore pass here,
// from 1 to 64 characters. Slashes, dots and question marks are refused because they could change
// which address is called.
TEST(PurchaseIds, CheckedBeforeAPath) {
  EXPECT_EQ(*check_purchase_id("p_1-A"), "p_1-A");
  EXPECT_TRUE(check_purchase_id(std::string(64, 'a')));
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("../account"), std::string("a/b"),
                                std::string("a?b=c"), std::string("a b"), std::string("é"), std::string("p.1")})
    EXPECT_EQ(check_purchase_id(bad).error(), "not a purchase id") << bad;
}

// The account signed in, listed, changed and signed out through the
// commands, as the Settings section uses them.
TEST_F(PurchaseService, TheAccountThroughItsCommands) {
  // Signed out: no request at all.
  core::json::Json view = purchases_state(data, tmp / "home");
  EXPECT_FALSE(view["signed_in"]);
  EXPECT_TRUE(view["purchases"].empty());
  // Being signed out is a normal state of the view: the list is empty and no error is set.
  EXPECT_TRUE(view["error"].is_null());
  EXPECT_FALSE(fs::exists(tmp / "log"));

  // The blanks around the typed address are trimmed before it is stored.
  ASSERT_TRUE(purchases_set_address(data, tmp / "home", "  " + base + "  "));
  EXPECT_EQ(purchase_account(data).address, base);
  struct Refusal {
    std::string email, password;
    bool create;
    std::string sentence;
  };
  // The minimum length applies only when an account is created, and it counts characters: nine
  // two-byte letters are 18 bytes but still too short. The last row shows that a 200 alone is no
  // sign-in.
  const std::vector<Refusal> refusals = {
      {"ana @example.com", "right-password", false, "type your email"},
      {"ana.example.com", "right-password", false, "type your email"},
      {"ana@example.com", "", false, "type your password"},
      {"new@example.com", "ééééééééé", true, "a password for the store is 10 characters or more"},
      {"ana@example.com", "wrong-password", false, "that email and password don't match an account at the store"},
      {"taken@example.com", "long enough password", true, "there's already an account with that email: sign in instead"},
      {"numeric@example.com", "right-password", false, "the store's purchase service answered 200"},
  };
  for (const Refusal& r : refusals) {
    auto refused = purchases_sign_in(data, tmp / "home", r.email, r.password, r.create);
    ASSERT_FALSE(refused) << r.email;
    EXPECT_EQ(refused.error(), r.sentence) << r.email;
    EXPECT_FALSE(purchase_account(data).token) << r.email;
  }
  // Ten two-byte characters are ten characters.
  EXPECT_TRUE(purchases_sign_in(data, tmp / "home", "new@example.com", "éééééééééé", true));

  auto signed_in = purchases_sign_in(data, tmp / "home", "  ana@example.com ", "right-password", false);
  ASSERT_TRUE(signed_in) << signed_in.error();
  view = *signed_in;
  EXPECT_TRUE(view["signed_in"]);
  EXPECT_EQ(view["service"], "127.0.0.1");
  EXPECT_EQ(view["email"], "ana@example.com");
  EXPECT_TRUE(view["payments"]);
  std::vector<std::string> ids;
  for (const core::json::Json& p : view["purchases"]) ids.push_back(p["purchaseId"]);
  // Comparing the whole list fixes the order too, which the indexes below depend on: 1 is p3 and 3
  // is p6.
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p3", "p5", "p6"}));
  EXPECT_EQ(view["purchases"][0]["canRefund"], true);
  EXPECT_EQ(view["purchases"][0]["canCancel"], false);
  EXPECT_EQ(view["purchases"][1]["canCancel"], true);
  EXPECT_EQ(view["purchases"][1]["canRefund"], false);
  EXPECT_EQ(view["purchases"][2]["canRefund"], false);
  EXPECT_EQ(view["purchases"][3]["canCancel"], false);

  // p3 is the purchase whose canCancel is true above.
  auto cancelled = cancel_subscription(data, tmp / "home", "p3");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["said"], "Cancelled: it stays yours until the end of the period you paid for.");
  // The sentence follows the service's answer: this refund is decided at once, the one for p1 is
  // still to be looked at.
  EXPECT_EQ(request_refund(data, tmp / "home", "p-decided", "  changed my mind ")->at("said"),
            "Refunded. It's off your account now.");
  EXPECT_EQ(request_refund(data, tmp / "home", "p1", "")->at("said"),
            "Refund asked for: the store looks at it and you'll see it here.");
  EXPECT_EQ(request_refund(data, tmp / "home", "p1/../../account", "").error(), "not a purchase id");
  std::string log = test::read_all(tmp / "log");
  // The log holds the body as a JSON string, so its quotes appear escaped. The reason has lost the
  // blanks typed around it.
  EXPECT_NE(log.find(R"(\"reason\":\"changed my mind\")"), std::string::npos);
  EXPECT_EQ(log.find("p1/.."), std::string::npos);  // the refused id never reached the service

  // The same address keeps the sign-in; another one ends it.
  ASSERT_TRUE(purchases_set_address(data, tmp / "home", base));
  EXPECT_TRUE(purchase_account(data).token);
  // The token belongs to the service that gave it, so it is dropped on a move and can't be sent to
  // the new address.
  auto moved = purchases_set_address(data, tmp / "home", "https://shop.example.com/");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE((*moved)["signed_in"]);
  EXPECT_FALSE(purchase_account(data).base);
  EXPECT_EQ(purchases_set_address(data, tmp / "home", "http://shop.example.com/").error(),
            "a store's address must be https (http only on this computer)");

  // The move above ended the sign-in, so the address has to be set back before signing in again.
  ASSERT_TRUE(purchases_set_address(data, tmp / "home", base));
  ASSERT_TRUE(purchases_sign_in(data, tmp / "home", "ana@example.com", "right-password", false));
  auto out = purchases_sign_out(data, tmp / "home");
  ASSERT_TRUE(out);
  // Signing out clears the token and the payments flag but keeps the email and the base.
  const Account after = purchase_account(data);
  EXPECT_FALSE(after.token);
  EXPECT_EQ(after.email, "ana@example.com");
  EXPECT_EQ(after.base, base);
  EXPECT_FALSE(after.payments);
  EXPECT_FALSE(tmp_files_left());
}

// The email comes from account.json and only the password is typed. Linking first tries to sign
// in, and creates an account only if that is refused and the password is long enough: "short-pw"
// has 8 characters, under the minimum of 10.
TEST_F(PurchaseService, LinkingWithTheTamlixAccount) {
  EXPECT_EQ(purchases_link(data, tmp / "home", "right-password").error(), "sign in to your Tamlix account first");
  test::write_file(data / "account.json", R"({"email":"ana@example.com"})");
  ASSERT_TRUE(purchases_set_address(data, tmp / "home", base));
  // Unknown to the store with a short password: nothing is made.
  EXPECT_EQ(purchases_link(data, tmp / "home", "short-pw").error(),
            "that email and password don't match an account at the store");
  auto linked = purchases_link(data, tmp / "home", "right-password");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE((*linked)["signed_in"]);
  EXPECT_EQ((*linked)["account_email"], "ana@example.com");
  // A long password the store doesn't know: the account is made with it.
  test::write_file(data / "account.json", R"({"email":"bea@example.com"})");
  auto made = purchases_link(data, tmp / "home", "a long new password");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["email"], "bea@example.com");
  // Another person's account for that email: the first refusal stands.
  test::write_file(data / "account.json", R"({"email":"taken@example.com"})");
  EXPECT_EQ(purchases_link(data, tmp / "home", "a long new password").error(),
            "that email and password don't match an account at the store");
}

}  // namespace
}  // namespace tamlix::purchases

namespace tamlix::purchases {
namespace {

// The Tamlix account's sign-in takes the store account with it, but only to a
// service the owner chose: the stand-in port of his own store site never hears the password.
TEST_F(PurchaseService, TheJointSignInGoesOnlyToAServiceTheOwnerChose) {
  const Path home = tmp / "home";
  // With this page in place a service address is found although none was typed, and the choice is
  // marked as not the owner's own.
  test::write_file(store::store_site_index_path(home), "<!doctype html>");
  const auto stand_in = purchase_service_choice(data, home);
  ASSERT_TRUE(stand_in);
  EXPECT_FALSE(stand_in->trusted);
  // The result is a sentence for the user when something is left to do, and empty when the store
  // account is signed in.
  EXPECT_EQ(joint_store_sign_in(data, home, "ana@example.com", "right-password"),
            fmt::format("link your store account by hand under Purchases (its purchase service here is {})",
                        core::address_host(stand_in->address)));
  EXPECT_FALSE(purchase_account(data).token);
  // No log means no request was made, so the password went nowhere.
  EXPECT_FALSE(std::filesystem::exists(tmp / "log"));

  // An address he typed: signed in, or made with the same password.
  ASSERT_TRUE(purchases_set_address(data, home, base));
  EXPECT_TRUE(purchase_service_choice(data, home)->trusted);
  EXPECT_EQ(joint_store_sign_in(data, home, "ana@example.com", "right-password"), std::nullopt);
  EXPECT_EQ(purchase_account(data).token, "good");
  EXPECT_EQ(joint_store_sign_in(data, home, "bea@example.com", "a long new password"), std::nullopt);
  EXPECT_EQ(purchase_account(data).email, "bea@example.com");
  // Neither signing in nor creating works for this email, and the sentence says what to do next.
  EXPECT_EQ(joint_store_sign_in(data, home, "taken@example.com", "a long new password"),
            "your store account has another password: type it once under Purchases to bring your purchases here");
}

}  // namespace
}  // namespace tamlix::purchases
