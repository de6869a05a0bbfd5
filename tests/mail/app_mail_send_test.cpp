/*
 * Drives the mail calls an app can make, from connecting an account to sending, against a local
 * JMAP server with prepared answers. MailRig holds the temporary data folder, the server and a
 * recorded owner prompt; its call() hands a request to connect_fastmail, which for a send looks up
 * identities and mailboxes, asks the owner, and only then creates and submits. The tests check
 * three sides of that path: the answer to the app, the wording shown to the owner, and the
 * requests that reached the server. Keyring storage is checked apart, in a session with its own
 * keyring.
 */
#include <gtest/gtest.h>

#include "mail/jmap.hpp"
#include "mail/jmap_server.hpp"
#include "mail/mail_account.hpp"
#include "mail/mail_send.hpp"
#include "platform/secret_store.hpp"
#include "support/keyring_session.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

const std::string kToken = "fmu1-test-token-0123456789";

// One prepared answer per JMAP method. The identities are a plain address, a wildcard that covers
// a whole domain, and an entry with a number for an id and no address, which must not appear in
// the list an app gets. The mailbox ids mbD and mbS come back in the update that moves a sent
// draft.
Json account_methods() {
  return Json::parse(R"({
    "Identity/get": {"list": [{"id": "id1", "email": "owner@example.com", "name": "Owner"},
                              {"id": "id2", "email": "*@team.example.com", "name": "Team"}, {"id": 3}]},
    "Mailbox/get": {"list": [{"id": "mbI", "role": "inbox"}, {"id": "mbD", "role": "drafts"}, {"id": "mbS", "role": "sent"}]},
    "Email/get": {"list": [{"id": "D1", "from": [{"name": "Owner", "email": "owner@example.com"}],
                            "to": [{"name": null, "email": "ann@example.com"}], "subject": "Draft", "preview": "hello",
                            "attachments": [{"name": "a.pdf", "size": 2048}]}]},
    "Email/set": {"created": {"draft": {"id": "M1"}}},
    "EmailSubmission/set": {"created": {"send": {"id": "S1"}}}})");
}

// A data folder and a JMAP stand-in, with no keyring in reach.
struct MailRig {
  // Declared first, since data, the bus path and the server are made from it. Members are
  // destroyed in reverse order, so the folder outlives the server.
  TempDir dir;
  fs::path data = dir / "data";
  // The bus address names a socket in this fresh folder that the rig never creates. DISPLAY is
  // cleared too, since D-Bus can use it to start a session bus by itself.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
  ScopedEnv display{"DISPLAY", std::nullopt};
  JmapServer server{dir.path()};
  mail::AppMailCaller app{"zorv-mail", "Zorv Mail", true};
  std::vector<std::string> asked;
  bool answer = true;
  // Runs inside the question, before the answer is returned, so a test can look at the server and
  // the files while the owner is still deciding.
  std::function<void()> while_asked;

  MailRig() {
    server.session(fastmail_session_resource());
    server.methods(account_methods());
    server.token(kToken);
  }
  // The function keeps a pointer to the rig and reads answer when it is called, so a test can
  // change the answer between calls. Title, detail and button are joined into one string, which
  // lets a test compare the whole prompt at once.
  mail::AskOwner ask() {
    return [this](const std::string& title, const std::string& detail, const std::string& button) {
      asked.push_back(title + "\n" + detail + "\n[" + button + "]");
      if (while_asked) while_asked();
      return answer;
    };
  }
  Result<Json> call(Json request) {
    if (!request.contains("op")) request["op"] = "mail.send";
    return mail::connect_fastmail(data, app, request, ask());
  }
  bool tmp_empty() const {
    const fs::path tmp = data / "apps" / "tmp";
    return !fs::exists(tmp) || fs::is_empty(tmp);
  }
  // Each request so far must have carried the token as a Bearer header and not as a command-line
  // argument, where other processes could read it. This fits only tests in which kToken is the one
  // token that reaches the server.
  void expect_token_kept_private() const {
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r["authorization"], "Bearer " + kToken) << r.dump();
      EXPECT_FALSE(r["tokenInCommandLine"].get<bool>()) << r.dump();
      EXPECT_EQ(r["accept"], "application/json");
      EXPECT_LE(r["contentType"].size(), 1u) << r.dump();
    }
    EXPECT_TRUE(tmp_empty());
  }
};

}  // namespace

TEST(AppMailSending, AComposedEmailIsCreatedAndSentOnlyAfterTheOwnerPressesSend) {
  MailRig rig;
  rig.while_asked = [&] {
    // Nothing is created in the account while he looks at the preview.
    EXPECT_EQ(rig.server.posted_methods(), (std::vector<std::vector<std::string>>{{"Identity/get", "Mailbox/get"}}));
    EXPECT_TRUE(rig.tmp_empty());
  };
  // Each line break character becomes a space, so the subject's carriage return and line feed give
  // two; a break left in could begin a new header line. With only html given, the plain text is
  // made from it. The sender matches the wildcard identity id2 whatever its case, and keeps its
  // own spelling.
  auto sent = rig.call({{"token", "  " + kToken + " "},
                        {"to", "\"Ann Lee\" <ann@example.com>"},
                        {"bcc", Json::array({Json{{"email", "bo@example.com"}}})},
                        {"subject", "Hi\r\nthere"},
                        {"html", "<p>Hello <b>Ann</b></p>"},
                        {"from", "Sales@Team.example.com"},
                        {"fromName", "Sales\nDesk"},
                        {"inReplyTo", "<p1@x.com> <p2@x.com>"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, Json::parse(R"({"status":"sent","id":"S1","emailId":"M1","from":"Sales@Team.example.com"})"));
  ASSERT_EQ(rig.asked.size(), 1u);
  EXPECT_EQ(rig.asked[0],
            "Zorv Mail wants to send an email\nFrom: Sales Desk <Sales@Team.example.com>\nTo: Ann Lee <ann@example.com>\n"
            "Bcc: bo@example.com\nSubject: Hi  there\n\nHello Ann\n\n(Sent formatted, with its HTML version.)\n[Send]");
  const auto posts = rig.server.posted_methods();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1], (std::vector<std::string>{"Email/set", "EmailSubmission/set"}));
  const auto requests = rig.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/jmap/session");
  EXPECT_EQ(requests[1]["body"]["using"],
            Json::parse(R"(["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail","urn:ietf:params:jmap:submission"])"));
  // A JMAP call is an array of name, arguments and call id, so [0][1] holds the arguments of
  // Email/set, and draft is the id under which the new email is created.
  const auto& email = requests[2]["body"]["methodCalls"][0][1]["create"]["draft"];
  EXPECT_EQ(email["subject"], "Hi  there");
  EXPECT_EQ(email["from"], Json::parse(R"([{"name":"Sales Desk","email":"Sales@Team.example.com"}])"));
  EXPECT_EQ(email["bodyValues"]["t"]["value"], "Hello Ann");
  EXPECT_EQ(email["references"], Json::parse(R"(["p1@x.com","p2@x.com"])"));
  EXPECT_EQ(requests[2]["body"]["methodCalls"][1][1]["create"]["send"]["identityId"], "id2");
  rig.expect_token_kept_private();
}

TEST(AppMailSending, SayingNoSendsNothingAndADraftGoesWithItsIdentity) {
  MailRig rig;
  rig.answer = false;
  auto no = rig.call({{"token", kToken}, {"to", "ann@example.com"}, {"text", "Hi"}});
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ(*no, Json::parse(R"({"status":"cancelled"})"));
  EXPECT_EQ(rig.server.posted_methods().size(), 1u);

  rig.answer = true;
  auto draft = rig.call({{"token", kToken}, {"draftId", " D1 "}});
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(*draft, Json::parse(R"({"status":"sent","id":"S1","emailId":"D1","from":"owner@example.com"})"));
  ASSERT_EQ(rig.asked.size(), 2u);
  EXPECT_EQ(rig.asked[1],
            "Zorv Mail wants to send an email\nFrom: Owner <owner@example.com>\nTo: ann@example.com\nSubject: Draft\n"
            "Attached (1 file):\n\u2022 a.pdf (2 KB)\n\nhello\n[Send]");
  const auto requests = rig.server.requests();
  // The request before the last is the lookup, which for a draft also fetches the stored email, as
  // the preview is built from it. The attachment's 2048 bytes are shown there as 2 KB.
  const auto& first = requests[requests.size() - 2]["body"]["methodCalls"];
  EXPECT_EQ(first[2][0], "Email/get");
  EXPECT_EQ(first[2][1]["ids"], Json::array({"D1"}));
  // The draft already exists, so only the submission is sent, with identity id1 chosen by the
  // draft's sender. Once it succeeds, the update takes the email out of drafts (mbD), puts it in
  // sent (mbS) and clears the $draft keyword; #send refers to the submission created in the same
  // call. Json keeps the order of keys, so comparing the text covers the order too.
  const auto& submit = requests.back()["body"]["methodCalls"];
  ASSERT_EQ(submit.size(), 1u);
  EXPECT_EQ(submit[0][1].dump(),
            R"({"accountId":"acc1","create":{"send":{"emailId":"D1","identityId":"id1"}},"onSuccessUpdateEmail":{"#send":{"mailboxIds/mbD":null,"mailboxIds/mbS":true,"keywords/$draft":null}}})");
  rig.expect_token_kept_private();
}

TEST(AppMailSending, ABadMessageIsRefusedBeforeTheOwnerIsAskedOrAnythingIsCreated) {
  MailRig rig;
  Json fifty_one = Json::array();
  for (int i = 0; i < 51; ++i) fifty_one.push_back(fmt::format("p{}@example.com", i));
  Json fifty = fifty_one;
  fifty.erase(fifty.size() - 1);
  // Recipients are counted across the fields: 50 in to plus one in cc makes 51 and is refused.
  // HTML that holds only a script yields no words, so beside a blank text field the email counts
  // as having no text.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"text", "x"}}, "who is it to? (to)"},
      {Json{{"to", fifty_one}, {"text", "x"}}, "at most 50 people in one email"},
      {Json{{"to", fifty}, {"cc", "one@example.com"}, {"text", "x"}}, "at most 50 people in one email"},
      {Json{{"to", Json::array({"ann@example.com", "not-an-address"})}, {"text", "x"}},
       "\"not-an-address\" isn't an email address"},
      {Json{{"to", "ann@example.com"}, {"subject", std::string(999, 's')}, {"text", "x"}}, "the subject is too long"},
      {Json{{"to", "ann@example.com"}, {"text", "   "}, {"html", "<script>only</script>"}}, "the email has no text"},
      {Json{{"to", "ann@example.com"}, {"text", std::string(200001, 't')}}, "the email is too long to send from here"},
      {Json{{"to", "ann@example.com"}, {"text", "x"}, {"html", std::string(400001, 'h')}},
       "the email's HTML is too long to send from here"},
      {Json{{"to", "ann@example.com"}, {"text", "x"}, {"from", "me@elsewhere.com"}},
       "me@elsewhere.com isn't one of this Fastmail account's sending addresses"},
      {Json{{"to", "ann@example.com"}, {"text", "x"}, {"token", "has a space"}}, "that isn't a Fastmail API token"},
  };
  for (const auto& [message, sentence] : cases) {
    Json request = message;
    // The case that brings its own token keeps it. That token must be turned down before it
    // reaches the server, as the check at the end expects kToken on each request.
    if (!request.contains("token")) request["token"] = kToken;
    auto r = rig.call(request);
    ASSERT_FALSE(r) << message.dump().substr(0, 200);
    EXPECT_EQ(r.error(), sentence) << message.dump().substr(0, 200);
  }
  EXPECT_TRUE(rig.asked.empty());
  // Some refusals need the lookup first, such as a sender that is not one of the account's
  // addresses, so lookups are allowed here and creations are not.
  for (const auto& names : rig.server.posted_methods())
    EXPECT_EQ(names, (std::vector<std::string>{"Identity/get", "Mailbox/get"}));
  // Exactly fifty recipients, only in bcc, is a sendable email.
  rig.answer = false;
  auto ok = rig.call({{"token", kToken}, {"bcc", fifty}, {"text", "x"}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(rig.asked.size(), 1u);
  rig.expect_token_kept_private();
}

// A wildcard identity alone gives no concrete address to send from. The account's own username is
// used when the wildcard covers its domain. The second session's username lies in another domain,
// so that call fails before a question is put, and the count of questions stays at one.
TEST(AppMailSending, AWildcardAddressWithNoFromAskedSendsAsTheAccountWhenItIsOfThatDomain) {
  MailRig rig;
  auto methods = account_methods();
  methods["Identity/get"] = {{"list", Json::array({Json{{"id", "w1"}, {"email", "*@example.com"}, {"name", "Any"}}})}};
  rig.server.methods(methods);
  rig.answer = false;
  const Json send = {{"token", kToken}, {"to", "ann@example.org"}, {"text", "Hi"}};
  ASSERT_TRUE(rig.call(send));
  ASSERT_EQ(rig.asked.size(), 1u);
  EXPECT_NE(rig.asked[0].find("From: Any <owner@example.com>\n"), std::string::npos) << rig.asked[0];
  rig.server.session(fastmail_session_resource(true, "owner@elsewhere.net"));
  EXPECT_EQ(rig.call(send).error(), "this Fastmail account has no sending address");
  EXPECT_EQ(rig.asked.size(), 1u);
}

TEST(AppMailSending, ProtocolFailuresBecomeTheirSentencesAndLeaveNoHeaderFile) {
  MailRig rig;
  const Json send = {{"token", kToken}, {"to", "ann@example.com"}, {"text", "x"}};
  auto with_session = [&](const std::function<void(Json&)>& change) {
    auto s = fastmail_session_resource();
    change(s);
    rig.server.session(s);
  };
  struct Case {
    std::function<void()> setup;
    std::string sentence;
  };
  // The two address cases differ from a usable one by the port and by the host, which merely
  // contains the expected name, so searching for that text would not be enough. When a method
  // fails, its description goes into the sentence; the type stands in where there is none, as with
  // forbidden.
  const std::vector<Case> cases = {
      {[&] { rig.server.status(401); },
       "Fastmail didn't accept the API token (it may have been revoked): make a new one with Email and Email submission "
       "access"},
      {[&] { rig.server.status(500); }, "Fastmail answered 500"},
      {[&] { with_session([](auto& s) { s["apiUrl"] = "https://api.fastmail.com:8443/jmap/api/"; }); },
       "Fastmail's session has no JMAP address Tamlix can use"},
      {[&] { with_session([](auto& s) { s["apiUrl"] = "https://someapi.fastmail.com.example/jmap/"; }); },
       "Fastmail's session has no JMAP address Tamlix can use"},
      {[&] { with_session([](auto& s) { s.erase("primaryAccounts"); }); }, "this Fastmail token has no mail account"},
      {[&] { with_session([](auto& s) { s = fastmail_session_resource(false); }); },
       "this Fastmail token can't send mail: make one with Email submission access"},
      {[&] { rig.server.raw_answer("not json"); }, "Fastmail's answer wasn't JMAP"},
      {[&] {
         auto m = account_methods();
         m["Mailbox/get"] = {{"error", {{"type", "accountNotFound"}, {"description", "no such account"}}}};
         rig.server.methods(m);
       },
       "Fastmail refused it (no such account)"},
      {[&] {
         auto m = account_methods();
         m["Identity/get"] = {{"error", {{"type", "forbidden"}}}};
         rig.server.methods(m);
       },
       "Fastmail refused it (forbidden)"},
  };
  for (const Case& c : cases) {
    // A status or raw answer stays in a file under jmap and would carry over into the next case,
    // so both are removed, and session and methods set back, before each setup. fs::remove does
    // not mind a file that is not there.
    for (const char* name : {"status", "raw-answer"}) fs::remove(rig.dir / "jmap" / name);
    rig.server.session(fastmail_session_resource());
    rig.server.methods(account_methods());
    c.setup();
    auto r = rig.call(send);
    ASSERT_FALSE(r) << c.sentence;
    EXPECT_EQ(r.error(), c.sentence);
    EXPECT_TRUE(rig.tmp_empty()) << c.sentence;
  }
  rig.server.methods(account_methods());
  // A token without submission rights lists no identities and connects nothing.
  rig.server.session(fastmail_session_resource(false));
  auto ids = rig.call({{"op", "mail.identities"}, {"token", kToken}});
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(*ids, Json::array());
  EXPECT_EQ(rig.call({{"op", "mail.connect"}, {"token", kToken}}).error(),
            "this Fastmail token can't send mail: make one with Email submission access in Fastmail's Settings \u2192 "
            "Privacy & Security \u2192 API tokens");
  rig.server.session(fastmail_session_resource());
  ids = rig.call({{"op", "mail.identities"}, {"token", kToken}});
  ASSERT_TRUE(ids) << ids.error();
  EXPECT_EQ(ids->dump(),
            R"([{"id":"id1","email":"owner@example.com","name":"Owner"},{"id":"id2","email":"*@team.example.com","name":"Team"}])");
  rig.expect_token_kept_private();
  rig.server.stop();
  EXPECT_EQ(rig.call(send).error(), "Fastmail couldn't be reached");
  EXPECT_TRUE(rig.tmp_empty());
}

TEST(AppMailAccount, OnlyInternalAppsMayUseMailAndWithoutAKeyringNothingIsKept) {
  MailRig rig;
  mail::AppMailCaller store_app{"game", "Game", false};
  // mail.status answers even a caller that may not use mail and gives the reason, so an app can
  // tell its user why; the other calls fail with one fixed sentence.
  auto status = mail::connect_fastmail(rig.data, store_app, {{"op", "mail.status"}}, rig.ask());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(),
            R"({"allowed":false,"connected":false,"account":null,"reason":"only Tamlix Internal apps can send email: apps from the App Store can't"})");
  for (const char* op : {"mail.identities", "mail.connect", "mail.send", "mail.disconnect"})
    EXPECT_EQ(mail::connect_fastmail(rig.data, store_app, {{"op", op}, {"token", kToken}}, rig.ask()).error(),
              mail::not_internal_sentence)
        << op;

  EXPECT_EQ(rig.call({{"op", "mail.status"}})->dump(), R"({"allowed":true,"connected":false,"account":null,"reason":null})");
  for (const std::string& bad : {std::string(7, 'a'), std::string(513, 'a'), std::string("abcd efgh"), std::string()})
    EXPECT_EQ(rig.call({{"op", "mail.connect"}, {"token", bad}}).error(), "give a Fastmail API token (token)") << bad;
  // The owner is asked and agrees, and only then does keeping the token fail for want of a
  // keyring. No account file may be left behind, and the error must not repeat the token.
  auto connect = rig.call({{"op", "mail.connect"}, {"token", " " + kToken + " "}});
  ASSERT_FALSE(connect);
  EXPECT_TRUE(connect.error().starts_with("couldn't keep the Fastmail account: " +
                                          std::string(platform::no_keyring_sentence)))
      << connect.error();
  EXPECT_EQ(connect.error().find(kToken), std::string::npos);
  ASSERT_EQ(rig.asked.size(), 1u);
  EXPECT_EQ(rig.asked[0],
            "Let Tamlix Internal apps send email as owner@example.com?\nZorv Mail gives Tamlix this Fastmail account. "
            "Tamlix Internal apps (Zorv Support, Zorv Mail) can then send from it and its addresses; Tamlix asks you "
            "before every email.\n[Allow]");
  EXPECT_FALSE(fs::exists(mail::mail_account_path(rig.data)));
  rig.answer = false;
  EXPECT_EQ(rig.call({{"op", "mail.connect"}, {"token", kToken}})->dump(), R"({"connected":false,"status":"cancelled"})");
  // With no token in the request and no stored account, the result is this error and not a
  // cancelled status, although answer is false: the account is looked for before the owner is
  // asked.
  EXPECT_EQ(rig.call({{"op", "mail.send"}, {"to", "a@b.co"}, {"text", "x"}}).error(),
            "no Fastmail account is connected for sending: connect one in Zorv Mail's Settings");
  EXPECT_EQ(rig.call({{"op", "mail.disconnect"}})->dump(), R"({"connected":false})");
  EXPECT_EQ(rig.call({{"op", "mail.Status"}}).error(), "unknown call mail.Status");

  // A file written before the keyring held tokens still connects, and keeps
  // its token while no keyring can take it; a broken token is no account.
  write_file(mail::mail_account_path(rig.data), R"({"token":")" + kToken + R"(","username":"old@example.com"})");
  auto old = mail::read_mail_account(rig.data);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->token, kToken);
  EXPECT_EQ(old->username, "old@example.com");
  EXPECT_NE(read_all(mail::mail_account_path(rig.data)).find(kToken), std::string::npos);
  write_file(mail::mail_account_path(rig.data), R"({"token":"short","username":"old@example.com"})");
  EXPECT_FALSE(mail::read_mail_account(rig.data));
  write_file(mail::mail_account_path(rig.data), "{not json");
  EXPECT_FALSE(mail::read_mail_account(rig.data));
}

// Runs only inside the session the test below makes (a keyring of its own).
TEST(AppMailKeyring, DISABLED_InAKeyringSession) {
  TempDir dir;
  const fs::path data = dir / "data";
  JmapServer server(dir.path());
  server.session(fastmail_session_resource());
  server.methods(account_methods());
  server.token(kToken);
  int asked = 0;
  const mail::AskOwner yes = [&](const std::string&, const std::string&, const std::string&) {
    ++asked;
    return true;
  };
  const mail::AppMailCaller app{"zorv-mail", "Zorv Mail", true};
  auto connected = mail::connect_fastmail(data, app, {{"op", "mail.connect"}, {"token", kToken}}, yes);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(connected->dump(), R"({"connected":true,"account":"owner@example.com"})");
  EXPECT_EQ(read_all(mail::mail_account_path(data)), R"({"username":"owner@example.com"})");
  EXPECT_EQ(mode_of(mail::mail_account_path(data)), 0600u);
  // The secret is filed under the service name and the username. That is why the file still has to
  // hold the username: it is the key to finding the token again.
  auto kept = platform::lookup_secret({std::string(mail::mail_token_service), "owner@example.com"});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, kToken);
  // The same token again is connected already: nothing is asked.
  ASSERT_TRUE(mail::connect_fastmail(data, app, {{"op", "mail.connect"}, {"token", kToken}}, yes));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(mail::connect_fastmail(data, app, {{"op", "mail.status"}}, yes)->dump(),
            R"({"allowed":true,"connected":true,"account":"owner@example.com","reason":null})");
  // The request carries no token, so it has to come from the keyring, and the server then sees it
  // in the requests checked below.
  auto sent = mail::connect_fastmail(data, app, {{"op", "mail.send"}, {"to", "ann@example.com"}, {"text", "Hi"}}, yes);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["status"], "sent");
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r["authorization"], "Bearer " + kToken);
    EXPECT_FALSE(r["tokenInCommandLine"].get<bool>());
  }

  // A token still in the file moves into the keyring and leaves the file.
  const std::string older = "fmu1-older-token-abcdefgh";
  write_file(mail::mail_account_path(data), R"({"token":")" + older + R"(","username":"old@example.com"})");
  // Reading is what moves the token: after this call the keyring holds it under the username from
  // the file, and the file has been rewritten without it.
  auto moved = mail::read_mail_account(data);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->token, older);
  EXPECT_EQ(read_all(mail::mail_account_path(data)), R"({"username":"old@example.com"})");
  EXPECT_EQ(platform::lookup_secret({std::string(mail::mail_token_service), "old@example.com"}).value(), older);

  EXPECT_EQ(mail::connect_fastmail(data, app, {{"op", "mail.disconnect"}}, yes)->dump(), R"({"connected":false})");
  EXPECT_FALSE(fs::exists(mail::mail_account_path(data)));
  // Disconnecting removes the secret as well as the file. Looking up a secret that is not there
  // succeeds with no value instead of failing.
  EXPECT_EQ(platform::lookup_secret({std::string(mail::mail_token_service), "old@example.com"}).value(), std::nullopt);
  EXPECT_FALSE(mail::read_mail_account(data));
}

TEST(AppMailKeyring, TheTokenIsKeptInARealKeyringAndTheFileHoldsOnlyTheUsername) {
  // The name is passed as text and has to match the disabled test above exactly, so the two must
  // be renamed together.
  run_in_keyring_session("AppMailKeyring.DISABLED_InAKeyringSession");
}
