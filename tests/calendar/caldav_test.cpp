/*
 * Exercises CalDAV sign-in, status, requests and sign-out through caldav_call, checking both the
 * returned JSON and what a loopback service logged. A Company sets up the data folder,
 * certificate, service and base address; a test calls an operation on it, then reads back the
 * request log, the account JSON, the keyring or the old password file. Tests that need a keyring
 * carry the DISABLED_ prefix, so a plain run passes them over and one enabled test starts them in
 * a private session. The others cover validation, naming, an unreachable server and life without a
 * keyring.
 */
#include "calendar/caldav.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "core/fetch.hpp"
#include "core/files.hpp"
#include "platform/secret_store.hpp"
#include "support/keyring_session.hpp"
#include "support/port_service.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
namespace fs = std::filesystem;
using core::json::Json;

namespace {

// The address trimmed and in lower case, and the password without spaces. The first sign-in test
// types both differently and expects exactly these values back.
constexpr const char* kEmail = "ana@company.com";
constexpr const char* kPassword = "abcd1234efgh5678";

// Gives two lower-case digits per byte, so "ab" becomes "6162". Reading through unsigned char
// keeps bytes above 0x7f positive; a negative value would not come out as two digits.
std::string hex(std::string_view text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("{:02x}", c);
  return out;
}

// A data folder with one app's folder, and a CalDAV service on the loopback
// address that takes the one address and password. A keyring is in reach
// only in the private sessions of the CaldavKeyring tests.
struct Company {
  // Members are built in this order and destroyed in reverse. The certificate and the service take
  // paths under dir, so dir has to come first and go last.
  test::TempDir dir;
  fs::path data = dir / "com.tamlix.app";
  fs::path app_dir = data / "apps" / "data" / "work-cal";
  test::TestCertificate cert = test::make_test_certificate(dir / "tls");
  fs::path log = dir / "requests.jsonl";
  test::PortService server{"caldav-server",
                           {(dir / "port").string(), cert.cert.string(), cert.key.string(), log.string(), kEmail,
                            hex(kPassword)}};
  // Optional because the address contains the port, which the constructor can read only once the
  // service has written it to its port file.
  std::optional<test::ScopedEnv> base;

  Company() {
    fs::create_directories(data);
    // This setting lives outside the object, so it would carry over into later tests; the
    // destructor puts it back to nullopt.
    core::set_trusted_ca_file(cert.cert);
    base.emplace("TAMLIX_CALDAV_URL", "https://127.0.0.1:" + test::read_all(dir / "port"));
  }
  ~Company() { core::set_trusted_ca_file(std::nullopt); }

  Result<Json> call(const std::string& op, const Json& args = Json::object()) {
    return calendar::caldav_call(data, "work-cal", app_dir, op, args);
  }
  // Reads the log as one JSON object per line, in the order written. A log that doesn't exist yet
  // counts as no requests.
  std::vector<Json> requests() const {
    std::vector<Json> out;
    std::istringstream lines(fs::exists(log) ? test::read_all(log) : "");
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
  }
  // After this call the sign-in's own PROPFIND is entry 0 of requests(), so a test's later calls
  // start at index 1.
  Result<Json> sign_in() { return call("caldav.sign_in", Json{{"email", kEmail}, {"password", kPassword}}); }
};

// These run inside a D-Bus session with a keyring of its own (the test at the end).
TEST(CaldavKeyring, DISABLED_SignInTrimsTheAddressKeepsThePasswordInTheKeyringAndSendsItOnlyOnStdin) {
  Company c;
  ASSERT_TRUE(c.server.started());
  // The address has outer spaces and capitals; the password has two plain spaces and a no-break
  // space. All of these must be gone before sending, because the service takes only kEmail with
  // kPassword.
  auto in = c.call("caldav.sign_in", Json{{"email", "  Ana@Company.COM "}, {"password", "abcd 1234\u00a0efgh 5678"}});
  ASSERT_TRUE(in) << in.error();
  // Comparing dumps fixes the order of the keys and rules out extra ones.
  EXPECT_EQ(in->dump(), Json({{"signedIn", true}, {"email", kEmail}, {"server", "127.0.0.1"},
                              {"body", "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"/>"}})
                            .dump());
  // A sign-in costs a single request: a PROPFIND with Depth 0 on the path that ends in the
  // address.
  const auto asked = c.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "PROPFIND");
  EXPECT_EQ(asked[0]["path"], "/dav/principals/user/ana@company.com/");
  EXPECT_EQ(asked[0]["headers"]["Depth"], "0");
  EXPECT_EQ(asked[0]["headers"]["Content-Type"], "application/xml; charset=utf-8");
  // Other processes on the machine can read a command line, so the password must not appear on
  // one.
  EXPECT_FALSE(asked[0]["password_in_cmdline"].get<bool>());
  EXPECT_EQ(test::read_all(calendar::caldav_json_path(c.app_dir)), R"({"email":"ana@company.com","server":"127.0.0.1"})");
  // Asks the platform's store directly instead of going through the calendar code, so a password
  // found by way of the old file could not pass for one in the keyring.
  auto kept = platform::lookup_secret(
      {calendar::caldav_keychain_service(c.data), calendar::caldav_keychain_account("work-cal", kEmail)});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, kPassword);
  EXPECT_FALSE(fs::exists(calendar::caldav_password_file(c.data)));
  // Nothing of the request is left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(c.data / "apps" / "tmp"));

  auto status = c.call("caldav.status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), R"({"signedIn":true,"email":"ana@company.com","server":"127.0.0.1"})");
}

TEST(CaldavKeyring, DISABLED_RefusedSignInsKeepTheEarlierOne) {
  Company c;
  ASSERT_TRUE(c.sign_in());
  struct Case {
    Json args;
    std::string sentence;
  };
  // The first three sentences depend on the service's answer, the other five on the form of the
  // input. U+0085 is a control character and spoils the password, whereas the no-break space in
  // the test above is simply dropped. The address becomes part of the request path, so "a..b" and
  // the percent-encoded "a%2e%2e" get the sentence for a bad path.
  const std::vector<Case> cases = {
      {{{"email", "ana@company.com"}, {"password", "wrong-password"}},
       "Fastmail didn't accept that. Check the address, and make the app password with calendar access (CalDAV)."},
      {{{"email", "nobody@company.com"}, {"password", kPassword}}, "Fastmail has no calendars for nobody@company.com"},
      {{{"email", "busy@company.com"}, {"password", kPassword}}, "Fastmail answered 503; try again in a minute"},
      {{{"email", "ana@company.com"}, {"password", std::string(129, 'a')}}, "paste the app password Fastmail made"},
      {{{"email", "ana@company.com"}, {"password", "   "}}, "paste the app password Fastmail made"},
      {{{"email", "ana@company.com"}, {"password", "ab\u0085cd"}}, "paste the app password Fastmail made"},
      {{{"email", "a..b@company.com"}, {"password", kPassword}}, "that isn't a calendar address on the company's server"},
      {{{"email", "a%2e%2e@company.com"}, {"password", kPassword}}, "that isn't a calendar address on the company's server"},
  };
  for (const auto& k : cases) {
    auto r = c.call("caldav.sign_in", k.args);
    ASSERT_FALSE(r) << k.args.dump();
    EXPECT_EQ(r.error(), k.sentence);
  }
  // After eight refusals the account file still names the first address. The GET then shows that
  // the first password was kept too, since the service would turn down another.
  EXPECT_EQ(calendar::read_caldav_account(c.app_dir), kEmail);
  auto get = c.call("caldav.request", Json{{"method", "GET"}, {"path", "/dav/calendars/user/ana/a.ics"}});
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ((*get)["status"], 200);
}

TEST(Caldav, WorkAddressChecks) {
  // The faults in turn: no dot in the domain, nothing before the @, a domain that starts or ends
  // with a dot, a second @, and a space.
  for (const char* bad : {"ana@companycom", "@company.com", "ana@.company.com", "ana@company.com.", "ana@b@company.com",
                          "ana smith@company.com", ""})
    EXPECT_FALSE(calendar::valid_work_email(bad)) << bad;
  EXPECT_TRUE(calendar::valid_work_email("ana.b+work@company.co.uk"));
  test::TempDir dir;
  // "x@y" has no dot in its domain, so the sign-in stops at the address check; no service is
  // running here.
  auto r = calendar::caldav_call(dir.path(), "a", dir / "a", "caldav.sign_in", Json{{"email", "x@y"}, {"password", "p"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("type your work email address ("));
}

TEST(Caldav, RequestArgumentsAreCheckedBeforeAnythingIsAsked) {
  test::TempDir dir;
  // Passes all the argument checks: the last row sends it unchanged and gets as far as the missing
  // sign-in. A row that alters one key of it therefore fails because of that key.
  const Json put_ics = {{"method", "PUT"}, {"path", "/dav/a.ics"}, {"body", "BEGIN:VCALENDAR"}, {"type", "calendar"}};
  // Takes the base by value, so put_ics itself never changes, and calls can be nested to alter two
  // keys.
  auto with = [&](Json base, const char* key, Json value) {
    base[key] = std::move(value);
    return base;
  };
  struct Case {
    Json args;
    std::string sentence;
  };
  const std::string address = "that isn't a calendar address on the company's server";
  // Encoded dots are refused like plain ones, and "Infinity" fails because depth is matched by
  // exact case. The length 4 keeps the null byte, which would otherwise end the string after "<a".
  // The long body is 1,048,576 + 1 bytes and starts with "<", so only its size is at fault. A PUT
  // without a body, a PUT of XML and a REPORT typed as calendar share one sentence.
  const std::vector<Case> cases = {
      {{{"method", "PATCH"}, {"path", "/dav/a"}}, "a calendar call is PROPFIND, REPORT, GET, PUT or DELETE"},
      {{{"method", 3}, {"path", "/dav/a"}}, "a calendar call is PROPFIND, REPORT, GET, PUT or DELETE"},
      {{{"method", "GET"}, {"path", "/dav/../etc"}}, address},
      {{{"method", "GET"}, {"path", "/dav//a"}}, address},
      {{{"method", "GET"}, {"path", "/dav/%2E%2E/a"}}, address},
      {{{"method", "GET"}, {"path", "/other/a"}}, address},
      {{{"method", "GET"}, {"path", "/dav/a b"}}, address},
      {{{"method", "GET"}, {"path", "/dav"}}, address},
      {{{"method", "GET"}, {"path", "/dav/a"}, {"depth", 2}}, "Depth is 0, 1 or infinity"},
      {{{"method", "GET"}, {"path", "/dav/a"}, {"depth", "2"}}, "Depth is 0, 1 or infinity"},
      {{{"method", "GET"}, {"path", "/dav/a"}, {"depth", "Infinity"}}, "Depth is 0, 1 or infinity"},
      {{{"method", "GET"}, {"path", "/dav/a"}, {"body", 5}}, "a calendar call's body is text"},
      {{{"method", "GET"}, {"path", "/dav/a"}, {"body", std::string("<a\0b", 4)}}, "a calendar call's body is text"},
      {{{"method", "REPORT"}, {"path", "/dav/a"}, {"body", std::string(1'048'577, '<')}},
       "a calendar call's body is at most 1 MB"},
      {with(put_ics, "body", "<x/>"), "an event is an iCalendar (BEGIN:VCALENDAR)"},
      {{{"method", "REPORT"}, {"path", "/dav/a"}, {"body", "BEGIN"}}, "a calendar query is XML"},
      {{{"method", "PUT"}, {"path", "/dav/a.ics"}}, "an event goes up with PUT, as an iCalendar"},
      {{{"method", "PUT"}, {"path", "/dav/a.ics"}, {"body", "<x/>"}}, "an event goes up with PUT, as an iCalendar"},
      {with(with(put_ics, "method", "REPORT"), "path", "/dav/a"), "an event goes up with PUT, as an iCalendar"},
      {with(put_ics, "ifMatch", "has space"), "If-Match is an ETag"},
      {with(put_ics, "ifMatch", ""), "If-Match is an ETag"},
      {with(put_ics, "ifNoneMatch", "yes"), "If-None-Match is *"},
      {put_ics, "sign in to the company calendar first"},
  };
  for (const auto& k : cases) {
    auto r = calendar::caldav_call(dir.path(), "a", dir / "a", "caldav.request", k.args);
    // One row has a body of over 1 MB, so the failure text is cut to 200 characters.
    ASSERT_FALSE(r) << k.args.dump().substr(0, 200);
    EXPECT_EQ(r.error(), k.sentence) << k.args.dump().substr(0, 200);
  }
  // The temporary folder is made only for a request that goes ahead, so its absence shows that
  // each row stopped earlier.
  EXPECT_FALSE(fs::exists(dir / "apps" / "tmp"));
  auto unknown = calendar::caldav_call(dir.path(), "a", dir / "a", "caldav.upload", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown call caldav.upload");
}

TEST(CaldavKeyring, DISABLED_RequestsCarryTheirHeadersAndAnswerStatusBodyAndTheFinalEtag) {
  Company c;
  ASSERT_TRUE(c.sign_in());
  // Over 1 KiB, so curl waits for an interim 100 answer before the body.
  const std::string event = "  BEGIN:VCALENDAR\r\n" + std::string(2000, 'X') + "\r\nEND:VCALENDAR\r\n";
  // The method may be given in lower case and goes out as PUT. The event begins with two spaces:
  // the iCalendar check looks past them, yet the log must show the body unchanged, with those
  // spaces and its line ends.
  auto put = c.call("caldav.request", Json{{"method", "put"},
                                            {"path", "/dav/calendars/user/ana/a.ics"},
                                            {"body", event},
                                            {"type", "calendar"},
                                            {"ifNoneMatch", "*"},
                                            {"ifMatch", "\"e-1\""}});
  ASSERT_TRUE(put) << put.error();
  // The ETag belongs to the final 201, not to the interim 100, and keeps its own quotes, hence the
  // escapes.
  EXPECT_EQ(put->dump(), R"({"status":201,"body":"","etag":"\"e-put\""})");
  // Here ifNoneMatch is true instead of "*"; both forms are sent as "*".
  auto report = c.call("caldav.request", Json{{"method", "REPORT"},
                                               {"path", "/dav/calendars/user/ana/"},
                                               {"depth", "infinity"},
                                               {"body", "<c:calendar-query/>"},
                                               {"ifNoneMatch", true}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["status"], 207);
  EXPECT_TRUE((*report)["etag"].is_null());
  // A 412 is returned as a status with its body, not as an error, so the caller can tell a
  // conflict from a failed call. With no ETag in the answer, the key is still there as null.
  auto conflict = c.call("caldav.request", Json{{"method", "PUT"}, {"path", "/dav/conflict.ics"}, {"body", "BEGIN:VCALENDAR"},
                                                 {"type", "calendar"}});
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->dump(), R"({"status":412,"body":"changed","etag":null})");

  // Entry 0 is the sign-in; 1, 2 and 3 are the PUT, the REPORT and the conflicting PUT.
  const auto asked = c.requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[1]["method"], "PUT");
  EXPECT_EQ(asked[1]["body"], event);
  EXPECT_EQ(asked[1]["headers"]["Content-Type"], "text/calendar; charset=utf-8");
  EXPECT_EQ(asked[1]["headers"]["If-None-Match"], "*");
  EXPECT_EQ(asked[1]["headers"]["If-Match"], "\"e-1\"");
  EXPECT_EQ(asked[2]["headers"]["Depth"], "infinity");
  EXPECT_EQ(asked[2]["headers"]["If-None-Match"], "*");
  // A call without a depth sends no Depth header at all, rather than a default.
  EXPECT_FALSE(asked[3]["headers"].contains("Depth"));
  for (const Json& r : asked) EXPECT_FALSE(r["password_in_cmdline"].get<bool>());
  // is_empty throws when the folder is missing, so this also shows that it was made.
  EXPECT_TRUE(fs::is_empty(c.data / "apps" / "tmp"));
}

TEST(CaldavKeyring, DISABLED_AForgottenPasswordAsksForANewSignInAndSignOutForgetsBoth) {
  Company c;
  ASSERT_TRUE(c.sign_in());
  const std::string service = calendar::caldav_keychain_service(c.data);
  EXPECT_EQ(service, "Tamlix CalDAV (com.tamlix.app)");
  const std::string account = calendar::caldav_keychain_account("work-cal", kEmail);
  // Removes only the keyring entry. The account file stays, so status still says signed in, and it
  // is the request that finds the password gone.
  calendar::caldav_keychain_delete(c.data, service, account);
  auto status = c.call("caldav.status");
  ASSERT_TRUE(status);
  EXPECT_TRUE((*status)["signedIn"].get<bool>());
  auto get = c.call("caldav.request", Json{{"method", "GET"}, {"path", "/dav/a.ics"}});
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "sign in to the company calendar again (its password isn't in the keyring)");

  ASSERT_TRUE(c.sign_in());
  // Makes sure the entry is back, so that its absence at the end is the work of the sign-out.
  ASSERT_TRUE(calendar::caldav_keychain_find(c.data, service, account));
  auto out = c.call("caldav.sign_out");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->dump(), R"({"signedIn":false,"server":"127.0.0.1"})");
  EXPECT_FALSE(fs::exists(calendar::caldav_json_path(c.app_dir)));
  EXPECT_FALSE(calendar::caldav_keychain_find(c.data, service, account));
}

// A password an earlier build left in its private file moves into the
// keyring the first time it is needed, and the file goes with its last entry.
TEST(CaldavKeyring, DISABLED_AnOldFilesPasswordMovesIntoTheKeyring) {
  Company c;
  const std::string service = calendar::caldav_keychain_service(c.data);
  const std::string account = calendar::caldav_keychain_account("work-cal", kEmail);
  // No sign-in happens here: these two files alone make up the earlier state. The account file has
  // no server key, and that must be accepted.
  test::write_file(calendar::caldav_json_path(c.app_dir), R"({"email":"ana@company.com"})");
  // The password sits under the service name and then the account. This is the only entry, so
  // moving it empties the file.
  test::write_file(calendar::caldav_password_file(c.data), Json{{service, {{account, kPassword}}}}.dump());
  auto get = c.call("caldav.request", Json{{"method", "GET"}, {"path", "/dav/calendars/user/ana/a.ics"}});
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ((*get)["status"], 200);
  EXPECT_FALSE(fs::exists(calendar::caldav_password_file(c.data)));
  EXPECT_EQ(platform::lookup_secret({service, account}).value(), kPassword);
}

// GoogleTest skips DISABLED_ tests unless asked to run them. The pattern leaves out this test, so
// it can't start itself again, and 5 is the number of tests here that match; adding or removing
// one changes it.
TEST(CaldavKeyring, TheSignedInCallsRunWithARealKeyring) {
  test::run_in_keyring_session("CaldavKeyring.DISABLED_*", 5);
}

// Without a keyring the sign-in says so and keeps nothing anywhere, though
// the service took the password; a password an earlier build kept in its
// file still serves, and the file is not written again.
TEST(Caldav, WithoutAKeyringNothingIsKept) {
  Company c;
  ASSERT_TRUE(c.server.started());
  auto in = c.sign_in();
  ASSERT_FALSE(in);
  EXPECT_TRUE(in.error().starts_with(fmt::format("couldn't reach the keyring: {}", platform::no_keyring_sentence)))
      << in.error();
  // The service is asked first; the sign-in fails only afterwards, when the password can't be
  // stored.
  EXPECT_EQ(c.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(calendar::caldav_json_path(c.app_dir)));
  EXPECT_FALSE(fs::exists(calendar::caldav_password_file(c.data)));
  EXPECT_EQ(c.call("caldav.status")->dump(), R"({"signedIn":false,"server":"127.0.0.1"})");

  const std::string service = calendar::caldav_keychain_service(c.data);
  const std::string account = calendar::caldav_keychain_account("work-cal", kEmail);
  // Kept as text so that the comparison after the request catches a rewrite of the file, even one
  // with the same content in another layout.
  const std::string old = Json{{service, {{account, kPassword}}}}.dump();
  test::write_file(calendar::caldav_json_path(c.app_dir), R"({"email":"ana@company.com"})");
  test::write_file(calendar::caldav_password_file(c.data), old);
  auto get = c.call("caldav.request", Json{{"method", "GET"}, {"path", "/dav/calendars/user/ana/a.ics"}});
  ASSERT_TRUE(get) << get.error();
  EXPECT_EQ((*get)["status"], 200);
  EXPECT_EQ(test::read_all(calendar::caldav_password_file(c.data)), old);
  // Signing out forgets it there too.
  ASSERT_TRUE(c.call("caldav.sign_out"));
  EXPECT_FALSE(fs::exists(calendar::caldav_password_file(c.data)));
}

TEST(Caldav, AServerThatCannotBeReachedIsNamed) {
  test::TempDir dir;
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
  // without leaving the machine.
  test::ScopedEnv base{"TAMLIX_CALDAV_URL", "https://127.0.0.1:1"};
  // Goes straight to the request with the password in hand, so no account file or keyring plays a
  // part. The error gives the host without its port.
  auto r = calendar::caldav_request(dir.path(), kEmail, kPassword, {.method = "GET", .path = "/dav/a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "couldn't reach the company calendar (127.0.0.1)");
  EXPECT_TRUE(fs::is_empty(dir / "apps" / "tmp"));
}

TEST(Caldav, KeychainServiceNamesTheCopy) {
  // "/" has no last folder name, so the standard one is used. In the second path the name must
  // come from before the closing slash, where the filename() of a path would be empty.
  EXPECT_EQ(calendar::caldav_keychain_service("/"), "Tamlix CalDAV (com.tamlix.app)");
  EXPECT_EQ(calendar::caldav_keychain_service("/x/com.tamlix.test/"), "Tamlix CalDAV (com.tamlix.test)");
}

}  // namespace
