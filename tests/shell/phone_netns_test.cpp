// The phone link as the owner's phone meets it from another machine: inside a
// network namespace of its own (a user namespace makes it, no root needed),
// a second namespace joined by a veth pair plays the phone. Its message is no
// test: it starts a real turn of the stand-in viviro, and her reply comes back
// on api/transcript; the Shortcut's message waits for the next reply. The same
// message from this computer's own address stays a test that never reaches her.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/fetch.hpp"
#include "core/script_run.hpp"
#include "core/text.hpp"
#include "dispatch/phone_commands.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone/access.hpp"
#include "phone/link.hpp"
#include "phone/test_requests.hpp"
#include "phone_apns/reply_push.hpp"
#include "shell/phone_host.hpp"
#include "support/test_support.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::shell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Tells the two runs of a test apart: the outer run sets it for the copy it starts inside the
// namespace, and the copy that finds it set runs the real body.
constexpr const char* kChildMark = "TAMLIX_TEST_IN_NETNS";
// Both addresses are handed to the phone-side fixture; this one is also where the tests look for
// the link's listener on the veth pair.
constexpr const char* kThisComputer = "10.77.0.1";
constexpr const char* kPhone = "10.77.0.2";

// Fails the test only when the program gave no output to return; a program that ran and reported
// failure comes back as it is, so callers have to look at success themselves. The proxy variables
// are removed so that requests go straight to the address under test.
core::ScriptOutput run(const std::string& program, std::vector<std::string> args, int seconds = 60) {
  core::Command c;
  c.program = program;
  c.args = std::move(args);
  c.env_unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  auto out = core::run_script_with_timeout(c, program, seconds);
  if (!out) {
    ADD_FAILURE() << program << ": " << out.error();
    return {};
  }
  return *out;
}

// The phone's side: a second network namespace, reached over a veth pair.
struct PhoneSide {
  // Stays -1 when the fixture fails, with its stderr kept in error; the tests assert on pid before
  // they use the phone.
  pid_t pid = -1;
  std::string error;
  PhoneSide() {
    const auto out = run((fs::path(test::source_dir()) / "tests/fixtures/phone-side").string(), {kThisComputer, kPhone});
    if (!out.success) {
      error = out.stderr;
      return;
    }
    // The fixture prints the process id that holds the phone's namespace; stoi stops at the line
    // end after the digits.
    pid = std::stoi(out.stdout);
  }
  ~PhoneSide() {
    // The guard matters: kill with -1 would signal every process this user may signal, not just
    // the phone's side.
    if (pid > 0) ::kill(pid, SIGKILL);
  }
  // A program run from the phone's namespace.
  core::ScriptOutput in_phone(std::vector<std::string> args, int seconds = 60,
                              std::vector<std::pair<std::string, std::string>> env = {}) const {
    // Only the network namespace of that process is entered, so the program still sees this
    // computer's files, such as the test scripts and the token's settings folder.
    std::vector<std::string> all = {"-t", std::to_string(pid), "-n", "--preserve-credentials"};
    all.insert(all.end(), args.begin(), args.end());
    core::Command c;
    c.program = "/usr/bin/nsenter";
    c.args = std::move(all);
    c.env_set = std::move(env);
    c.env_unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    auto out = core::run_script_with_timeout(c, "nsenter", seconds);
    if (!out) {
      ADD_FAILURE() << out.error();
      return {};
    }
    return *out;
  }
  // curl run from the phone's namespace.
  core::ScriptOutput curl(std::vector<std::string> args) const {
    // curl reads -q only as its first option; it keeps a personal curlrc out of the test. The 30
    // second limit is below the 60 seconds run allows, so curl gives up first and its own error
    // text is kept.
    std::vector<std::string> all = {"-t", std::to_string(pid), "-n", "--preserve-credentials", "curl", "-q", "-sS", "--noproxy",
                                    "*", "--max-time", "30"};
    all.insert(all.end(), args.begin(), args.end());
    return run("/usr/bin/nsenter", all);
  }
};

// Wraps one line for the scenario file as {"emit": line}, the form in which the fixture is told
// what to print.
std::string emit(const Json& line) { return Json{{"emit", line}}.dump(); }

// What runs inside the namespace: the real link, the real host, a real turn.
void from_another_address() {
  // Declared first and so destroyed last: the folders, the scenario and the settings below all
  // live under it.
  test::IsolatedHome home;
  const fs::path hq = home.tmp / "HQ";
  const fs::path bin = home.tmp / "bin";
  const fs::path scenario = home.tmp / "scenario.jsonl";
  fs::create_directories(hq);
  fs::create_directories(bin);
  fs::create_directories(home.data);
  // Copied under the name viviro into a folder that the PATH below puts first, so a lookup by name
  // finds this script before an installed program.
  fs::copy_file(fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro-scenario", bin / "viviro");
  fs::permissions(bin / "viviro", fs::perms::owner_all);
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"};
  test::ScopedEnv play{"FAKE_VIVIRO_SCENARIO", scenario.string()};
  test::write_file(home.data / "settings.json",
                   Json{{"hq_root", hq.string()}, {"tamlix_root", (home.tmp / "Code").string()}, {"theme", "system"}}.dump());
  const std::string reply = "Good morning from the other side.";
  // One complete turn: the session opens, then a successful result carries the reply, both under
  // session id S.
  test::write_file(scenario,
                   emit({{"type", "system"}, {"subtype", "init"}, {"session_id", "S"}}) + "\n" +
                       emit({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", reply},
                             {"total_cost_usd", 0.01}, {"num_turns", 1}, {"session_id", "S"}}) +
                       "\n");

  // Comes before the link is started, so that the veth address already exists when the link
  // chooses where to listen.
  PhoneSide phone;
  ASSERT_GT(phone.pid, 0) << phone.error;

  const std::string token(64, 'e');
  dispatch::PhoneConfig config;
  config.enabled = true;
  config.token = token;
  // Opens the same-Wi-Fi road from the start; the browser test below leaves this out and finds
  // that the link does not listen on the veth address.
  config.lan_road = Json("any");
  ASSERT_TRUE(dispatch::write_phone_config(home.data, config));
  phone::register_phone_host(make_phone_host());
  // Port 0 lets the system choose a free port, so the real ports have to be read back from the
  // bound addresses. The record and the host are in place before the first request can arrive.
  phone::start_phone_link(home.data, home.tmp.path(), 0);
  // 0 means no listener was found at that address. The two are kept apart because each listener
  // may have been given its own port.
  std::uint16_t lan_port = 0, loopback_port = 0;
  for (const auto& at : phone::phone_bound_addresses()) {
    if (at.address == kThisComputer) lan_port = at.port;
    if (at.address == "127.0.0.1") loopback_port = at.port;
  }
  ASSERT_NE(lan_port, 0) << "the link did not listen on " << kThisComputer;
  const std::string base = fmt::format("http://{}:{}/p/{}/api/", kThisComputer, lan_port, token);

  // From this computer: a test, nothing reaches her.
  const auto local = core::run_script_with_timeout(
      core::curl_command({"-sS", "--noproxy", "*", "--max-time", "30", "-d", R"({"prompt":"only a test"})",
                          fmt::format("http://127.0.0.1:{}/p/{}/api/ask", loopback_port, token)}),
      "curl", 60);
  ASSERT_TRUE(local) << local.error();
  // Parsing without exceptions turns a broken answer into a value that is no object, so the check
  // below fails with the raw text shown instead of throwing.
  const Json tested = Json::parse(local->stdout, nullptr, false);
  EXPECT_TRUE(tested.is_object() && tested.value("test", false)) << local->stdout;

  const auto asked = phone.curl({"-d", R"({"prompt":"good morning"})", base + "ask"});
  const Json answer = Json::parse(asked.stdout, nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer.contains("turn_id")) << asked.stdout << asked.stderr;

  Json lines;
  // Each try fetches the transcript afresh from the phone's side; an answer without turns counts
  // as not yet. The last one stays in lines for the failure message and for the check of the
  // owner's own words.
  const bool answered = test::eventually(
      [&] {
        lines = Json::parse(phone.curl({base + "transcript?limit=10"}).stdout, nullptr, false);
        if (!lines.is_object() || !lines.contains("turns")) return false;
        for (const Json& line : lines["turns"])
          if (line.value("role", "") == "dovrin" && line.value("text", "") == reply) return true;
        return false;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(answered) << lines.dump();
  bool his = false;
  for (const Json& line : lines["turns"]) his = his || (line.value("role", "") == "owner" && line.value("text", "") == "good morning");
  EXPECT_TRUE(his) << lines.dump();
  // The log of test messages must not hold this one; otherwise the link took the phone for this
  // computer.
  EXPECT_EQ(test::read_all(phone::phone_tests_path(home.data)).find("good morning"), std::string::npos);
  // The reply can be on the transcript before the turn has let go of its flag. The Shortcut's
  // message should start its own turn, so the flag has to be clear first.
  ASSERT_TRUE(test::eventually([] { return !turn::BUSY().load(); }, std::chrono::seconds(30)));

  // The Shortcut's message waits on the link for her reply and gets it as text.
  const auto shortcut = phone.curl({"-d", R"({"prompt":"what's next?"})", base + "shortcut"});
  // The body is the bare reply, not JSON. The scenario is played again for this turn, so the words
  // are the same as before.
  EXPECT_EQ(shortcut.stdout, reply) << shortcut.stderr;
  // Waits for the turn to end before the home folder and the environment it runs in are taken
  // away.
  EXPECT_TRUE(test::eventually([] { return !turn::BUSY().load(); }, std::chrono::seconds(30)));
  // The listeners stop before the host is unregistered, so no request can arrive while there is no
  // host to answer it.
  phone::stop_phone_listeners();
  phone::register_phone_host(nullptr);
}

TEST(PhoneFromAnotherAddress, ARealTurnAndHerReplyOnTheTranscript) {
  if (std::getenv(kChildMark)) return from_another_address();
  // The namespaces are made by a fresh copy of this test program, run inside them.
  core::Command c;
  c.program = "/usr/bin/unshare";
  // -r maps the current user to root inside a new user namespace and -n adds a network namespace.
  // The link is read here, since /proc/self/exe would name another program once unshare runs. The
  // filter repeats this test's name and has to change with it.
  c.args = {"-rn", fs::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=PhoneFromAnotherAddress.ARealTurnAndHerReplyOnTheTranscript"};
  c.env_set = {{kChildMark, "1"}};
  // Tries the same flags on a program that does nothing, so a system that forbids namespaces skips
  // the test while a real failure of the copy still counts.
  auto probe = run("/usr/bin/unshare", {"-rn", "/bin/true"});
  if (!probe.success) GTEST_SKIP() << "this system makes no user and network namespaces: " << probe.stderr;
  auto out = core::run_script_with_timeout(c, "unshare", 120);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success) << out->stdout << out->stderr;
  // The exit status alone is not enough: a copy that skipped the test, or whose filter matched
  // nothing, can also end with success. This line shows that one test really passed.
  EXPECT_NE(out->stdout.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout;
}


// The phone's own browser, from the other address: the same-Wi-Fi road off
// refuses it, opened it pairs from the address Settings shows and uses the
// page as the owner does, closed it refuses it again.
void browser_from_another_address() {
  test::IsolatedHome home;
  const fs::path hq = home.tmp / "HQ";
  const fs::path bin = home.tmp / "bin";
  const fs::path scenario = home.tmp / "scenario.jsonl";
  fs::create_directories(hq);
  fs::create_directories(bin);
  fs::create_directories(home.data);
  fs::copy_file(fs::path(test::source_dir()) / "tests/fixtures/fake-viviro/viviro-scenario", bin / "viviro");
  fs::permissions(bin / "viviro", fs::perms::owner_all);
  test::ScopedEnv path{"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"};
  test::ScopedEnv play{"FAKE_VIVIRO_SCENARIO", scenario.string()};
  test::write_file(home.data / "settings.json",
                   Json{{"hq_root", hq.string()}, {"tamlix_root", (home.tmp / "Code").string()}, {"theme", "system"}}.dump());
  test::write_file(scenario,
                   emit({{"type", "system"}, {"subtype", "init"}, {"session_id", "S"}}) + "\n" +
                       emit({{"type", "result"}, {"subtype", "success"}, {"is_error", false},
                             {"result", "**Good** morning from the other side."}, {"total_cost_usd", 0.01},
                             {"num_turns", 1}, {"session_id", "S"}}) +
                       "\n");
  // One queued request, which the page has to show as "Waiting to start" and count as 1 in its
  // filter.
  test::write_file(hq / "QUEUE.md", "- [ ] Mend the login page  <!-- status:queued added:2026-01-01T00:00:00Z -->\n");
  test::write_file(hq / "RECAP.md", "Title: Your morning\nBy: Dovrin\n\n**Shipped** the cart.\n");
  const std::int64_t now = core::unix_now_secs();
  // The first timer went off ten seconds ago and has no stopped_at, so it is ringing when the page
  // opens. The second is 900 seconds away, well past the 240 the browser session may take, so it
  // is still listed at the end.
  test::write_file(home.data / "timers.json",
                   Json{{"next_id", 2},
                        {"timers",
                         {{{"id", 1}, {"kind", "timer"}, {"label", "pasta"}, {"set_at", now - 600}, {"fires_at", now - 10},
                           {"fired_at", now - 10}},
                          {{"id", 2}, {"kind", "timer"}, {"label", "tea"}, {"set_at", now}, {"fires_at", now + 900}}}}}
                       .dump());
  // The text has spaces and a question mark so that the sms link's escaping is tested: "see you at
  // 5?" has to become see%20you%20at%205%3F.
  test::write_file(home.data / "phone-outbox" / "outbox.json",
                   Json::array({{{"id", "00112233aabbccdd"}, {"to", "+15550100"}, {"name", "Ana"},
                                 {"message", "see you at 5?"}, {"ts", now - 60}}})
                       .dump());

  PhoneSide phone;
  ASSERT_GT(phone.pid, 0) << phone.error;
  const std::string token(64, 'f');
  dispatch::PhoneConfig config;
  config.enabled = true;
  config.token = token;
  ASSERT_TRUE(dispatch::write_phone_config(home.data, config));
  phone::register_phone_host(make_phone_host());
  phone::start_phone_link(home.data, home.tmp.path(), 0);
  std::uint16_t port = 0;
  for (const auto& at : phone::phone_bound_addresses()) {
    EXPECT_NE(at.address, kThisComputer) << "the road is off by default";
    if (at.address == "127.0.0.1") port = at.port;
  }
  ASSERT_NE(port, 0);
  // Pins the port the system chose, so that opening the road keeps the port from which the
  // addresses below are built.
  test::ScopedEnv fixed{"TAMLIX_PHONE_PORT", std::to_string(port)};
  const std::string state = fmt::format("http://{}:{}/p/{}/api/state", kThisComputer, port, token);
  // curl is run without -f, so a refusal sent as an HTTP status would still count as success;
  // failure here means that no proper answer came back at all.
  const auto refused = phone.curl({state});
  EXPECT_FALSE(refused.success) << "reached with the road off: " << refused.stdout;

  // Settings opens the road: the link listens on this computer's address and shows it with its code.
  auto opened = dispatch::phone_set_lan_road(home.data, home.tmp.path(), "any", phone::phone_link_hooks());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->lan_open);
  const std::string link = fmt::format("http://{}:{}/p/{}/", kThisComputer, port, token);
  EXPECT_EQ(opened->url, link);
  ASSERT_TRUE(opened->qr_svg);
  EXPECT_TRUE(opened->qr_svg->starts_with("<svg")) << *opened->qr_svg;

  // The script gets the link exactly as Settings showed it and the words to send, and prints what
  // it saw as one JSON object. Its 240 seconds fit inside the 300 the outer run allows.
  const auto session = phone.in_phone(
      {"/usr/bin/node", (fs::path(test::source_dir()) / "tests/phone/phone_session.mjs").string(), link, "good morning"},
      240, {{"TAMLIX_WEB_TEST_PREFIX", (fs::path(test::program_path()).parent_path() / "web-tests").string()}});
  ASSERT_TRUE(session.success) << session.stderr << "\n" << session.stdout;
  const Json seen = Json::parse(session.stdout, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << session.stdout;
  EXPECT_EQ(seen["errors"], Json::array()) << seen.dump(2);
  EXPECT_EQ(seen["ring"], "pasta is ringing");
  EXPECT_EQ(seen["outbox"]["to"], "To Ana");
  EXPECT_EQ(seen["outbox"]["sms"], "sms:+15550100?&body=see%20you%20at%205%3F");
  // Her reply through the Markdown renderer, his words as text.
  EXPECT_EQ(seen["reply"]["html"], "<p class=\"md-p\"><b>Good</b> morning from the other side.</p>") << seen["reply"].dump();
  EXPECT_EQ(seen["his"], Json::array({"good morning"}));
  ASSERT_EQ(seen["queue"].size(), 1u) << seen["queue"].dump();
  EXPECT_EQ(seen["queue"][0]["name"], "Other requests");
  EXPECT_EQ(seen["queue"][0]["words"], Json::array({"Waiting to start"}));
  EXPECT_FALSE(seen["queue"][0]["titles"][0].get<std::string>().empty());
  EXPECT_EQ(seen["filters"][2], "Waiting to start 1");
  EXPECT_EQ(seen["recap"]["title"], "Your morning");
  EXPECT_EQ(seen["recap"]["html"], "<p class=\"md-p\"><b>Shipped</b> the cart.</p>");
  // The ringing timer is gone because the session stopped it; the stopped_at check on timers.json
  // below confirms the same from this side.
  EXPECT_EQ(seen["timers"], Json::array({"tea"}));
  // Plain http on the Wi-Fi is no secure context: the page says where notifications come from.
  EXPECT_NE(seen["push"].get<std::string>().find("only over https"), std::string::npos) << seen["push"];

  // What the phone did happened on this computer: the timer stopped, the text taken off, her reply read there.
  const auto timers = Json::parse(test::read_all(home.data / "timers.json"));
  EXPECT_TRUE(timers["timers"][0].contains("stopped_at")) << timers.dump();
  EXPECT_EQ(Json::parse(test::read_all(home.data / "phone-outbox" / "outbox.json")), Json::array());
  // The mark is waited for, since it may be written after the browser session has ended.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(home.data / "read-mark.json"); }, std::chrono::seconds(30)));
  EXPECT_EQ(Json::parse(test::read_all(home.data / "read-mark.json"))["by"], "phone");
  // now was taken before the link started, so use by the phone gives at least now; comparing with
  // now - 1 lets the same second count.
  EXPECT_GT(phone_apns::PHONE_LAST_USED.load(), now - 1);
  ASSERT_TRUE(test::eventually([] { return !turn::BUSY().load(); }, std::chrono::seconds(30)));

  // Closed again (off, or home on a network that is no home): refused from the other address at once.
  for (const std::string road : {"off", "home"}) {
    auto closed = dispatch::phone_set_lan_road(home.data, home.tmp.path(), road, phone::phone_link_hooks());
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(closed->lan_open);
    EXPECT_FALSE(closed->qr_svg) << road;
    EXPECT_FALSE(phone.curl({state}).success) << road;
  }
  phone::stop_phone_listeners();
  phone::register_phone_host(nullptr);
}

TEST(PhoneFromAnotherAddress, ThePhonesBrowserPairsOverTheRoadAndIsAnswered) {
  if (std::getenv(kChildMark)) return browser_from_another_address();
  core::Command c;
  c.program = "/usr/bin/unshare";
  c.args = {"-rn", fs::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=PhoneFromAnotherAddress.ThePhonesBrowserPairsOverTheRoadAndIsAnswered"};
  c.env_set = {{kChildMark, "1"}};
  auto probe = run("/usr/bin/unshare", {"-rn", "/bin/true"});
  if (!probe.success) GTEST_SKIP() << "this system makes no user and network namespaces: " << probe.stderr;
  // Longer than the first test's limit, because the browser session alone may take 240 seconds.
  auto out = core::run_script_with_timeout(c, "unshare", 300);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->success) << out->stdout << out->stderr;
  EXPECT_NE(out->stdout.find("[  PASSED  ] 1 test"), std::string::npos) << out->stdout;
}

}  // namespace
}  // namespace tamlix::shell
