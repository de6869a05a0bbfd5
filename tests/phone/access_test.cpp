// Who the phone link serves, the link as phone.json starts it, and the
// router's answers through the real link with curl.
#include "phone/access.hpp"

#include <gtest/gtest.h>

#include "core/computer.hpp"
#include "core/crypto.hpp"
#include "core/net.hpp"
#include "dispatch/phone_commands.hpp"
#include "phone/phone_client.hpp"
#include "phone/router.hpp"
#include "support/test_support.hpp"

namespace tamlix::phone {
namespace {

TEST(PhoneAccess, OverlayRange) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"100.64.0.0", true},          {"100.127.255.255", true}, {"100.100.1.2", true},
      {"100.63.255.255", false},     {"100.128.0.0", false},    {"10.0.0.1", false},
      {"::ffff:100.64.1.1", true},   {"::FFFF:100.64.1.1", true}, {"::ffff:100.128.0.1", false},
      {"fd7a:115c:a1e0::1", false},  {"", false},               {"not an address", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(in_overlay_range(address), want) << address;
  EXPECT_EQ(unmapped_address("::ffff:127.0.0.1"), "127.0.0.1");
  // An IPv6 address with no IPv4 address inside comes back as it was.
  EXPECT_EQ(unmapped_address("::1"), "::1");
}

TEST(PhoneAccess, OwnAddressesAndAdmission) {
  // The interfaces are passed in, so the answers do not depend on the machine running the test.
  const std::vector<InterfaceAddress> here = {
      {"lo", "127.0.0.1"}, {"eth0", "192.168.1.20"}, {"tailscale0", "100.101.1.2"}, {"eth0", "fe80::1"}};
  // Loopback, the overlay address and the link-local IPv6 one are all passed over.
  EXPECT_EQ(lan_address(here), "192.168.1.20");
  EXPECT_EQ(overlay_address(here), "100.101.1.2");
  for (const char* own : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1", "192.168.1.20", "100.101.1.2",
                          "::ffff:192.168.1.20"})
    EXPECT_TRUE(is_own_address(own, here)) << own;
  for (const char* other : {"192.168.1.21", "100.101.1.3", "", "::2"}) EXPECT_FALSE(is_own_address(other, here)) << other;

  const dispatch::PhoneConfig config;
  struct Case {
    std::string peer, local;
    bool lan_open, admitted;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1", false, true},
      {"192.168.1.20", "192.168.1.20", false, true},  // this computer's own LAN address
      {"192.168.1.21", "192.168.1.20", false, false},
      {"192.168.1.21", "192.168.1.20", true, true},
      // The overlay range counts only on the overlay's own address.
      {"100.70.0.9", "100.101.1.2", false, true},
      {"::ffff:100.70.0.9", "::ffff:100.101.1.2", false, true},
      {"100.70.0.9", "192.168.1.20", false, false},
      {"", "127.0.0.1", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admit_peer(c.peer, c.local, config, here, c.lan_open), c.admitted) << c.peer << " on " << c.local;
  // No overlay address: the range is just another network.
  EXPECT_FALSE(admit_peer("100.70.0.9", "100.101.1.2", config, {{"lo", "127.0.0.1"}}, false));
}

TEST(PhoneAccess, SameWifiRoad) {
  dispatch::PhoneConfig config;
  const dispatch::NetworkId home_net{"gw:aa:bb", "192.168.1.1"};
  // With lan_road left at its default the LAN is closed, the same as "off".
  EXPECT_FALSE(lan_open_now(config, home_net));
  config.lan_road = "off";
  EXPECT_FALSE(lan_open_now(config, home_net));
  config.lan_road = "any";
  // "any" does not look at the network, so it opens even when the network is unknown.
  EXPECT_TRUE(lan_open_now(config, std::nullopt));
  config.lan_road = "home";
  // "home" with no home network recorded matches nothing and stays closed.
  EXPECT_FALSE(lan_open_now(config, home_net));
  config.home_networks = std::vector<dispatch::HomeNetwork>{{"gw:aa:bb", "192.168.1.1", 1}};
  EXPECT_TRUE(lan_open_now(config, home_net));
  EXPECT_FALSE(lan_open_now(config, dispatch::NetworkId{"gw:cc", "10.0.0.1"}));
  // An unknown network cannot be matched to a home one, so "home" stays closed.
  EXPECT_FALSE(lan_open_now(config, std::nullopt));
  // lan_road holds raw JSON from the settings, so it can be something other than a string. The
  // default for such a value has to be closed, or a damaged setting would open the LAN.
  config.lan_road = dispatch::Json{{"mode", "any"}};  // a shape it cannot judge stays closed
  EXPECT_FALSE(lan_open_now(config, home_net));
}

TEST(PhoneRouter, TokenPathAndWorkspace) {
  const std::string token(64, 'b');
  // The query stays on the path; only the "/p/<token>/" in front is removed.
  EXPECT_EQ(path_under_token("/p/" + token + "/api/state?x=1", token), "api/state?x=1");
  EXPECT_EQ(path_under_token("/p/" + token + "/", token), "");
  // The slash after the token is required: with it the rest is an empty path, without it there is
  // no match at all.
  EXPECT_EQ(path_under_token("/p/" + token, token), std::nullopt);
  EXPECT_EQ(path_under_token("/p/" + std::string(64, 'c') + "/api/state", token), std::nullopt);
  // A token one character short does not match; the whole of it is compared.
  EXPECT_EQ(path_under_token("/p/" + token.substr(1) + "/api/state", token), std::nullopt);
  // An empty token must match nothing, or a link with no token set would answer anyone who asked
  // for "/p//".
  EXPECT_EQ(path_under_token("/p//api/state", ""), std::nullopt);
  const std::string id = workspace_id(token);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id, workspace_id(token));
  EXPECT_NE(id, workspace_id(std::string(64, 'c')));
  // The id is the first 16 hex digits of a SHA-256 over a fixed prefix and the token. It is the
  // same on every call and changes with the token, without containing it.
  EXPECT_EQ(id, core::sha256_hex("tamlix-workspace:" + token).substr(0, 16));
}

// The link as set-up starts it, on ports the system picks.
class PhoneLinkStart : public ::testing::Test {
 protected:
  // Runs even when a test stops at a failed ASSERT, so no listener or host stays behind for the
  // next test. It also comes before the fixture's temporary home is removed.
  void TearDown() override {
    stop_phone_listeners();
    register_phone_host(nullptr);
  }
  void write_config(bool enabled) {
    dispatch::PhoneConfig config;
    config.enabled = enabled;
    config.token = token;
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(dispatch::write_phone_config(home.data, config));
  }
  std::uint16_t loopback_port() {
    // Tests start the link on port 0, so the real port is known only from what was bound.
    for (const auto& at : phone_bound_addresses())
      if (at.address == "127.0.0.1") return at.port;
    ADD_FAILURE() << "the link does not listen on 127.0.0.1";
    // A helper that returns a value cannot use ASSERT, so it reports the failure and returns 0;
    // callers stop on that with ASSERT_NE.
    return 0;
  }
  // Reads the port and the token at each call, so an address built after either has changed is the
  // new one.
  std::string url(std::string_view below) {
    return fmt::format("http://127.0.0.1:{}/p/{}/{}", loopback_port(), token, below);
  }

  test::IsolatedHome home;
  // 60 + 4 makes 64 characters, the length the other tokens in these tests have.
  std::string token = std::string(60, 'd') + "0123";
};

TEST_F(PhoneLinkStart, StartsAsPhoneJsonSaysAndStops) {
  std::filesystem::create_directories(home.data);
  write_config(false);
  start_phone_link(home.data, home.tmp.path(), 0);
  // With enabled false in the settings, starting succeeds quietly and binds nothing.
  EXPECT_TRUE(phone_bound_addresses().empty());
  dispatch::PhoneStatus status;
  fill_phone_status(home.data, status);
  EXPECT_FALSE(status.running);

  write_config(true);
  start_phone_link(home.data, home.tmp.path(), 0);
  const std::uint16_t port = loopback_port();
  ASSERT_NE(port, 0);
  fill_phone_status(home.data, status);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, port);
  // The address is optional and must be checked before the next line reads it.
  ASSERT_TRUE(status.url);
  EXPECT_TRUE(status.url->ends_with("/p/" + token + "/")) << *status.url;

  // Without the application's hook every request is told to wait.
  const std::string out = test::run_curl({"-i", url("api/state")});
  const auto w = test::parse_wire_answer(out);
  EXPECT_EQ(w.status, 503) << out;
  EXPECT_EQ(w.body, R"({"error":"Tamlix isn't ready yet."})");

  stop_phone_listeners();
  EXPECT_TRUE(phone_bound_addresses().empty());
  // A real connection attempt shows that the socket is closed, not just dropped from the list. It
  // is retried because the port may take a moment to stop answering.
  EXPECT_TRUE(test::eventually([&] { return !core::connect_to_loopback(port, std::chrono::seconds(1)); }))
      << "port " << port << " still takes connections";
}

TEST_F(PhoneLinkStart, RoutesUnderTheToken) {
  std::filesystem::create_directories(home.data);
  std::filesystem::create_directories(home.tmp.path() / "Tamlix");
  write_config(true);
  auto host = std::make_shared<PhoneHost>();
  // This ends the 503 answers; callbacks that are left unset still have to be coped with by the
  // routes that use them.
  host->ready = true;
  host->phone_turn_json = [] { return Json{{"id", "t1"}}; };
  // Registered before the link starts, so the first request already finds it.
  register_phone_host(host);
  start_phone_link(home.data, home.tmp.path(), 0);

  const auto state = test::parse_wire_answer(test::run_curl({"-i", url("api/state")}));
  EXPECT_EQ(state.status, 200) << state.raw;
  // Compares the exact text, so the order of the keys counts as well. The turn comes from the
  // host's callback, and the other parts show their empty forms. The computer's name goes through
  // dump() so that it is quoted and escaped as the answer has it.
  EXPECT_EQ(state.body, fmt::format(R"({{"workspace":"{}","computer":{},"turn":{{"id":"t1"}},"queue":{{"items":[],"done":0,)"
                                    R"("cards":[],"counts":{{"done":0,"look":0,"now":0,"waiting":0}}}},"outbox":[],)"
                                    R"("timers":{{"ringing":[],"running":[]}},"mark":null,"gate":null,"browser_confirm":null,"stopped":[]}})",
                                    workspace_id(token), Json(core::computer_name()).dump()));

  // A HEAD request must announce the length a GET would send while sending no body.
  const auto head = test::parse_wire_answer(test::run_curl({"-sI", url("api/state")}));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(state.body.size()));
  EXPECT_EQ(head.body, "");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string body;
  };
  // The right shape with another token: it gets the same 404 as an unknown path, so the answer
  // does not tell that the token was wrong.
  const std::string other = fmt::format("http://127.0.0.1:{}/p/{}/api/state", loopback_port(), std::string(64, 'e'));
  // The answers show the order of the checks. A wrong token or unknown path gives 404, and a known
  // path used with the wrong method gives 405 or 404 by route. The origin is judged before the
  // handler needs the host: a foreign POST to api/tessmoor gets 403, although a plain read there
  // gets 503. With -d curl sends a POST.
  const std::vector<Case> cases = {
      {{other}, 404, "Not found\n"},
      {{url("api/nothing")}, 404, "Not found\n"},
      {{url("api/ask")}, 405, R"({"error":"POST only"})"},
      {{"-X", "PUT", url("api/card-check")}, 405, R"({"error":"POST only"})"},
      {{"-X", "DELETE", url("api/tessmoor")}, 404, "Not found\n"},
      // The test's host cannot tell the home folder: the keeper's read waits for the application.
      {{url("api/tessmoor?url=https%3A%2F%2Fa.example%2F")}, 503, R"({"error":"Tamlix isn't ready yet."})"},
      {{"-H", "Origin: http://elsewhere.example", "-d", "{}", url("api/ask")}, 403, R"({"error":"not from this page"})"},
      {{"-H", "Origin: http://elsewhere.example", "-d", "{}", url("api/tessmoor")}, 403,
       R"({"error":"not from this page"})"},
      {{"-X", "POST", fmt::format("http://127.0.0.1:{}/hello", loopback_port())}, 404, "Not found\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto w = test::parse_wire_answer(test::run_curl(args));
    EXPECT_EQ(w.status, c.status) << c.args.back() << "\n" << w.raw;
    EXPECT_EQ(w.body, c.body) << c.args.back();
  }
}

}  // namespace
}  // namespace tamlix::phone

namespace tamlix::phone {
namespace {

TEST_F(PhoneLinkStart, TheRoadThreadListensAgainWhenTheAddressesChange) {
  std::filesystem::create_directories(home.data);
  write_config(true);
  // A link that is not listening is left so.
  EXPECT_FALSE(phone_road_pass(home.data, home.tmp.path()));
  EXPECT_TRUE(phone_bound_addresses().empty());

  start_phone_link(home.data, home.tmp.path(), 0);
  const std::uint16_t port = loopback_port();
  ASSERT_NE(port, 0);
  std::vector<std::string> wanted = wanted_phone_addresses(home.data);
  // Loopback comes first in the list; what follows depends on the machine's own interfaces, so it
  // is not checked.
  EXPECT_EQ(wanted.front(), "127.0.0.1");
  // Listening where it should: nothing to do.
  EXPECT_FALSE(phone_road_pass(home.data, home.tmp.path()));
  // The port was picked by the system, so the same number shows that the listener was left alone
  // and not started again.
  EXPECT_EQ(loopback_port(), port);

  // Switched off in phone.json behind the link's back: the next look stops it.
  write_config(false);
  // Nothing is wanted while one address is still bound; that difference is what makes the next
  // pass act and return true.
  EXPECT_TRUE(wanted_phone_addresses(home.data).empty());
  EXPECT_TRUE(phone_road_pass(home.data, home.tmp.path()));
  EXPECT_TRUE(phone_bound_addresses().empty());
  EXPECT_TRUE(test::eventually([&] { return !core::connect_to_loopback(port, std::chrono::seconds(1)); }));
  stop_phone_listeners();
}

}  // namespace
}  // namespace tamlix::phone

namespace tamlix::phone {
namespace {

// The link closes each connection itself, so every answered request leaves
// its port in TIME-WAIT: a new link must still listen there at once.
TEST_F(PhoneLinkStart, ANewLinkAnswersAtOnceAfterPhoneTraffic) {
  std::filesystem::create_directories(home.data);
  write_config(true);
  auto host = std::make_shared<PhoneHost>();
  host->ready = true;
  register_phone_host(host);
  start_phone_link(home.data, home.tmp.path(), 0);
  const std::uint16_t port = loopback_port();
  ASSERT_NE(port, 0);
  // Fixes the port for the restarts below. Without it a new link could land on another port and
  // would not meet the closed connections left on this one.
  test::ScopedEnv fixed("TAMLIX_PHONE_PORT", std::to_string(port));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(test::parse_wire_answer(test::run_curl({"-i", url("api/state")})).status, 200);
  // Kept now, because url() will use the new token once it has been read below.
  const std::string old_url = url("api/state");

  auto status = dispatch::phone_new_link(home.data, home.tmp.path(), phone_link_hooks());
  ASSERT_TRUE(status) << status.error();
  // There are two levels of failure: the call itself, checked above, and an error carried inside a
  // status that was returned normally, such as one from starting to listen.
  EXPECT_FALSE(status->error) << *status->error;
  EXPECT_TRUE(status->running);
  EXPECT_EQ(status->port, port);
  // The new token exists only in the saved settings, so it is read back from there for url() to
  // use.
  token = dispatch::read_phone_config(home.data).token;
  // If the token had not changed, the 404 check on the old address would be testing the new link.
  ASSERT_EQ(old_url.find(token), std::string::npos);
  EXPECT_EQ(test::parse_wire_answer(test::run_curl({"-i", url("api/state")})).status, 200);
  // The old address must stop working as soon as the new link stands, though the port is the same.
  EXPECT_EQ(test::parse_wire_answer(test::run_curl({"-i", old_url})).status, 404);

  // Turned off and on again: the same port, again at once.
  ASSERT_TRUE(dispatch::phone_set(home.data, home.tmp.path(), false, phone_link_hooks()));
  EXPECT_TRUE(phone_bound_addresses().empty());
  auto again = dispatch::phone_set(home.data, home.tmp.path(), true, phone_link_hooks());
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->error) << *again->error;
  // url() still uses the token read before the switch, so this also shows that turning the link
  // off and on keeps the token.
  EXPECT_EQ(test::parse_wire_answer(test::run_curl({"-i", url("api/state")})).status, 200);
}

}  // namespace
}  // namespace tamlix::phone
