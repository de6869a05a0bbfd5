#include "guards/sandbox_net.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace tamlix::guards;

// Which of the loopback's ports an agent is given, read from the addresses
// it is handed: only an address on this computer with a port counts.
TEST(SandboxNet, TheLoopbackPortsOfAnAddress) {
  struct Case {
    std::string text;
    std::vector<std::uint16_t> ports;
  };
  const std::vector<Case> cases = {
      {R"({"url": "http://127.0.0.1:41234/mcp"})", {41234}},
      {"https://localhost:8443/v1 and http://[::1]:9000/", {8443, 9000}},
      {"HTTP://LOCALHOST:3128", {3128}},
      {"http://user:secret@127.0.0.1:3128/", {3128}},
      {"http://127.0.0.1:8080/a http://127.0.0.1:8080/b", {8080}},
      {"http://127.0.0.1/", {}},
      {"http://127.0.0.1:0/", {}},
      {"http://127.0.0.1:70000/", {}},
      {"http://127.0.0.2:80/", {}},
      {"http://example.com:443/ http://10.0.0.1:8080/", {}},
      {"http://127.0.0.1.example.com:80/", {}},
      {"127.0.0.1:6000", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(loopback_ports_in(c.text), c.ports) << c.text;
}

// Of the environment, only the proxies and the brains' model services name
// ports to give: no other variable hands an agent a port of the loopback.
TEST(SandboxNet, TheEnvironmentGivesItsProxiesAndModelServices) {
  EXPECT_EQ(environment_ports({"http_proxy=http://127.0.0.1:3128", "HTTPS_PROXY=http://localhost:3129/",
                               "OPENAI_BASE_URL=http://127.0.0.1:11434/v1",
                               "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:9999", "HQ_NOTE=http://127.0.0.1:6000/",
                               "DISPLAY=127.0.0.1:6000", "no_proxy=localhost"}),
            (std::vector<std::uint16_t>{3128, 3129, 11434, 9999}));
}

// Where the host's resolver listens on its own loopback, the list inside
// names the address pasta hands queries on from; a resolver elsewhere is
// reached as it is.
TEST(SandboxNet, TheResolverListInside) {
  struct Case {
    std::string host;
    std::optional<std::string> inside;
  };
  const std::string forward = std::string("nameserver ") + std::string(DNS_INSIDE) + "\n";
  const std::vector<Case> cases = {
      {"nameserver 192.168.1.1\n", std::nullopt},
      {"# systemd-resolved\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch home\n",
       "# systemd-resolved\n" + forward + "options edns0 trust-ad\nsearch home\n"},
      {"nameserver 127.0.0.1\nnameserver ::1\nnameserver 9.9.9.9\n", forward + "nameserver 9.9.9.9\n"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolv_conf_inside(c.host), c.inside) << c.host;
}
