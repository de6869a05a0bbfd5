// No secret of the program touches a folder an agent can see: while each
// request that carries one runs through the caller the product uses (the
// bug report's commands, her support ticket with a file, the maker's inbox
// pass, the tunnel check's command and the phone thread's look without a
// key), a process of this user watches the temporary folders and reads every
// file that appears there, as an agent would; afterwards none of what it
// read holds a secret, and the loopback servers got every secret they were
// owed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "account/account_file.hpp"
#include "account/support_ticket.hpp"
#include "core/command_table.hpp"
#include "core/json.hpp"
#include "dispatch/phone_settings.hpp"
#include "shell/commands.hpp"
#include "support/https_files.hpp"
#include "support/port_service.hpp"
#include "support/saved_hq.hpp"
#include "support/test_certificate.hpp"
#include "support/test_support.hpp"
#include "turn/bug_inbox_pull.hpp"

// Each carrier gets a Sender of its own: a temporary home with an account, a bug inbox server and
// an https tunnel server on loopback, and a TMPDIR inside it. A Watcher child process is then
// started on that TMPDIR and on /tmp, and must prove it can see by reading a probe file. Only then
// does the carrier run, three times, against the servers. Once the watcher has stopped, its
// collected text is searched for the carrier's secrets, and the servers' logs are searched for the
// request that should have carried them.
extern char** environ;

using namespace tamlix;
namespace fs = std::filesystem;
using core::json::Json;
using test::read_all;
using test::write_file;

namespace {

// Each value is distinct and is searched for as a plain substring, so a hit in the watcher's text
// points at one secret.
constexpr std::string_view kAccountToken = "tok_0123456789abcdef0123";
constexpr std::string_view kInboxToken = "maker-inbox-token-88a1f0";
constexpr std::string_view kUploadToken = "up7Kq2Zr9Mx4Lw8Np3";  // the bug inbox stand-in's own
constexpr std::string_view kAccessId = "access-id-4c1d.access";
constexpr std::string_view kAccessSecret = "access-secret-9b7e2f61d0";
constexpr std::string_view kLinkToken = "link-token-71ce0a93b2";

// The watcher of tests/fixtures, reading every file written in the folders.
class Watcher {
 public:
  Watcher(const fs::path& work, const std::vector<fs::path>& folders) : work_(work) {
    fs::create_directories(work);
    // The arguments are the program, then where it writes what it read, the file that says it is
    // ready, the file that tells it to stop, and last the folders to watch.
    std::vector<std::string> args = {(fs::path(test::source_dir()) / "tests/fixtures/temp-watcher").string(),
                                     (work / "read").string(), (work / "ready").string(), (work / "stop").string()};
    for (const fs::path& f : folders) args.push_back(f.string());
    // argv holds pointers into the strings of args, so it is filled after the last push_back:
    // growing args later could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns 0 on success, and only then is the ready file waited for, up to 20
    // seconds. A child that never gets ready leaves started_ false, but pid_ is set, so stop()
    // still ends it.
    started_ = ::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
               test::eventually([&] { return fs::exists(work / "ready"); }, std::chrono::seconds(20));
  }
  ~Watcher() { stop(); }
  bool started() const { return started_; }
  // Everything it read so far.
  std::string read() const { return fs::exists(work_ / "read") ? read_all(work_ / "read") : std::string(); }
  // Asks the child to end through the stop file and blocks until it has exited, so what read()
  // returns afterwards is final. pid_ goes back to -1, which makes the destructor's second call do
  // nothing.
  void stop() {
    if (pid_ <= 0) return;
    write_file(work_ / "stop", "");
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  fs::path work_;
  pid_t pid_ = -1;
  bool started_ = false;
};

std::vector<Json> lines_of(const fs::path& log) {
  std::vector<Json> out;
  // A log that does not open yields no lines, so a delivered check over it comes out false instead
  // of failing here.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

// Members are initialised in the order they are declared, and later ones lean on earlier ones: the
// folders come before the server that uses them, and the server before the URL made from its
// origin.
struct Sender : test::SavedHq {
  fs::path temp = tmp / "tmpdir";
  // The comma expression makes the folder first and then yields its path, so TMPDIR names a folder
  // that already exists.
  test::ScopedEnv tmpdir{"TMPDIR", (fs::create_directories(tmp / "tmpdir"), (tmp / "tmpdir").string())};
  fs::path inbox_state = tmp / "inbox";
  test::PortService inbox{"bug-inbox", {(tmp / "inbox-port").string(), (tmp / "inbox-log").string(),
                                        (fs::create_directories(tmp / "inbox" / "pages"),
                                         fs::create_directories(tmp / "inbox" / "reports"), (tmp / "inbox").string())}};
  test::ScopedEnv bug_url{"TAMLIX_BUG_URL", inbox.origin() + "/v1/report"};
  // The tunnel: an https server that keeps every request's headers.
  test::TestCertificate cert = test::make_test_certificate(tmp / "tls", {"phone.example.test"});
  pid_t tunnel_pid = -1;
  std::string tunnel_port;
  // Optional because the tunnel's port is known only once the constructor body has started the
  // server.
  std::optional<test::ScopedEnv> connect_to;
  core::CommandTable table = shell::collect_commands();

  Sender() {
    account::Account a;
    a.email = "ana@example.com";
    a.name = "Ana";
    a.account_id = "acct-1";
    a.token = std::string(kAccountToken);
    EXPECT_TRUE(account::write_account(data, a));
    fs::create_directories(hq / "Log");
    write_file(inbox_state / "inbox-token", std::string(kInboxToken) + "\n");
    write_file(inbox_state / "pages" / "first.json", R"({"reports": []})");
    write_file(tmp / ".tamlix-bug-inbox" / "inbox-token", std::string(kInboxToken) + "\n");
    fs::permissions(tmp / ".tamlix-bug-inbox" / "inbox-token", fs::perms::owner_read | fs::perms::owner_write);
    write_file(tmp / "site" / "state", "{}");
    tunnel_port = test::start_fixture_server(
        "https-files", {cert.cert.string(), cert.key.string(), (tmp / "site").string(), (tmp / "tunnel-log").string()},
        tmp / "tunnel-port", tunnel_pid);
    // This setting belongs to the whole process, so the destructor has to clear it before another
    // carrier's Sender sets its own certificate.
    core::set_trusted_ca_file(cert.cert);
    connect_to.emplace("TAMLIX_TUNNEL_CONNECT_TO", "127.0.0.1:" + tunnel_port);
    write_file(data / "phone.json",
               Json{{"enabled", true}, {"token", kLinkToken}, {"public_url", "https://phone.example.test"}}.dump());
  }
  ~Sender() {
    core::set_trusted_ca_file(std::nullopt);
    test::stop_fixture_server(tunnel_pid);
  }
  // Changes only the access entry of phone.json and keeps the link token and URL. Calling it again
  // with the same value leaves the same content, which the repeated rounds rely on.
  void with_access_key(bool on) {
    Json phone = Json::parse(read_all(data / "phone.json"));
    if (on) phone["access"] = Json{{"client_id", kAccessId}, {"client_secret", kAccessSecret}};
    else phone.erase("access");
    write_file(data / "phone.json", phone.dump());
  }
};

// One request that carries a secret, made the product's way, and what the
// far end must have received.
struct Carrier {
  std::string name;
  std::vector<std::string_view> secrets;
  std::function<void(Sender&)> run;
  // Asked once, after all rounds; one matching log line is enough. Without it, a request that
  // never left would pass the leak check.
  std::function<bool(Sender&)> delivered;
};

std::vector<Carrier> carriers() {
  return {
      {"a bug report, sent from its sheet", {kAccountToken},
       [](Sender& o) {
         // Each round makes its own preview, and the send below names that preview by its id. A
         // failed ASSERT leaves just this lambda, before the id is parsed.
         auto preview = test::call_command(o.table, "bug_report_preview",
                                           Json{{"description", "it froze"}, {"contact", nullptr}, {"includeLogs", false}});
         ASSERT_TRUE(preview) << preview.error();
         const std::string id = Json::parse(*preview)["id"];
         auto sent = test::call_command(o.table, "bug_report_send", Json{{"id", id}});
         EXPECT_TRUE(sent) << sent.error();
       },
       [](Sender& o) {
         for (const Json& r : lines_of(o.tmp / "inbox-log"))
           if (r["path"] == "/v1/report" && r["account"] == kAccountToken) return true;
         return false;
       }},
      {"her support ticket with his file, after his Allow", {kUploadToken, kAccountToken},
       [](Sender& o) {
         write_file(o.tmp / "Downloads" / "crash.txt", "the crash\n");
         const std::string said = account::support_ticket(
             {o.data, o.tmp.path(),
              Json{{"subject", "It froze"}, {"message", "It froze on export."},
                   {"files", Json::array({(o.tmp / "Downloads" / "crash.txt").string()})}},
              "it froze", 7, [](guards::GateQuestion, std::chrono::seconds) { return guards::GateOutcome::allowed; }});
         EXPECT_FALSE(said.empty());
       },
       [](Sender& o) {
         for (const Json& r : lines_of(o.tmp / "inbox-log"))
           if (r["method"] == "PUT" && r["auth"] == "Bearer " + std::string(kUploadToken)) return true;
         return false;
       }},
      {"the maker's inbox pass", {kInboxToken},
       [](Sender& o) { (void)turn::bug_inbox_pass(o.data, o.tmp.path(), o.inbox.origin(), core::unix_now_secs()); },
       [](Sender& o) {
         for (const Json& r : lines_of(o.tmp / "inbox-log"))
           if (r["method"] == "GET" && r["auth"] == "Bearer " + std::string(kInboxToken)) return true;
         return false;
       }},
      {"the tunnel check from Settings, with the Access key", {kAccessSecret, kAccessId},
       [](Sender& o) {
         o.with_access_key(true);
         auto checked = test::call_command(o.table, "phone_check_access", Json::object());
         EXPECT_TRUE(checked) << checked.error();
       },
       [](Sender& o) {
         // A header that is missing reads as an empty string and so does not match. Both values
         // must sit on the same request to count.
         for (const Json& r : lines_of(o.tmp / "tunnel-log"))
           if (r["headers"].value("CF-Access-Client-Secret", "") == kAccessSecret &&
               r["headers"].value("CF-Access-Client-Id", "") == kAccessId)
             return true;
         return false;
       }},
      {"the phone thread's look through the tunnel, without a key", {kLinkToken},
       [](Sender& o) {
         o.with_access_key(false);
         dispatch::road_check(o.data, core::unix_now_secs());
         // A road.json without an ok field counts as a failed look, and its content is printed
         // with the failure.
         EXPECT_TRUE(Json::parse(read_all(o.data / "road.json")).value("ok", false)) << read_all(o.data / "road.json");
       },
       [](Sender& o) {
         for (const Json& r : lines_of(o.tmp / "tunnel-log"))
           if (r["path"] == "/p/" + std::string(kLinkToken) + "/api/state") return true;
         return false;
       }},
  };
}

}  // namespace

TEST(SecretsOutOfTemp, NoRequestPutsItsSecretWhereAnAgentWatches) {
  for (const Carrier& c : carriers()) {
    SCOPED_TRACE(c.name);
    // A fresh Sender per carrier keeps the server logs apart, so one carrier's request cannot
    // satisfy another's delivered check.
    Sender o;
    ASSERT_TRUE(o.inbox.started());
    // Declared after the Sender and so destroyed before it: when an ASSERT leaves early, the stop
    // file can still be written under o.tmp.
    Watcher watcher(o.tmp / "watch", {o.temp, "/tmp"});
    ASSERT_TRUE(watcher.started());
    // The watcher sees what is written there: a file of the test's own comes out.
    write_file(o.temp / "probe.txt", "probe-seen-by-the-watcher");
    // Without this proof a blind watcher would return empty text, and the search for secrets below
    // would pass for nothing.
    ASSERT_TRUE(test::eventually([&] { return watcher.read().find("probe-seen-by-the-watcher") != std::string::npos; },
                                 std::chrono::seconds(20)));
    for (int round = 0; round < 3; ++round) c.run(o);
    // Stopping comes before reading, since the child may still be writing until it has exited.
    watcher.stop();
    const std::string seen = watcher.read();
    for (std::string_view secret : c.secrets)
      EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " was read from a temporary folder";
    EXPECT_TRUE(c.delivered(o)) << "the request no longer carries its secret";
  }
}
