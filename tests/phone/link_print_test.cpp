// The phone link printer's text: which addresses it shows for phone.json and
// this computer's interfaces, and the QR code it draws of the first of them.
#include "phone/link_print.hpp"

#include <gtest/gtest.h>

namespace tamlix::phone {
namespace link_print_test {

const std::string TOKEN(64, 'c');
const std::string CLOSED = "Same Wi-Fi:            closed on this network (Settings → Phone → Same Wi-Fi road)\n";
const std::string ENDING =
    "\nScan it with the Tamlix iPhone or Android app (Pair), or open it in the phone's browser.\n"
    "Whoever has this link can talk to Dovrin as you: keep it to yourself; `New link` in Settings → Phone retires it.\n";

// Whether the modules at (top, left) form a finder pattern: a dark 7x7 ring,
// a light ring inside it and a dark 3x3 centre.
bool finder_at(const QrModules& m, std::size_t top, std::size_t left) {
  for (std::size_t r = 0; r < 7; ++r)
    for (std::size_t c = 0; c < 7; ++c) {
      const std::size_t ring = std::max(r > 3 ? r - 3 : 3 - r, c > 3 ? c - 3 : 3 - c);
      if (m[top + r][left + c] != (ring != 2)) return false;
    }
  return true;
}

TEST(PhoneLinkText, AddressesAndTheCodeOfTheFirst) {
  const std::vector<InterfaceAddress> lan_and_overlay = {
      {"lo", "127.0.0.1"}, {"eth0", "192.168.1.20"}, {"tailscale0", "100.101.1.2"}, {"eth0", "fe80::1"}};
  const std::vector<InterfaceAddress> lan_only = {{"lo", "127.0.0.1"}, {"eth0", "192.168.1.20"}};
  const std::vector<InterfaceAddress> loopback_only = {{"lo", "127.0.0.1"}, {"lo", "::1"}};
  const std::string tunnel = "https://phone.example.com/p/" + TOKEN;
  struct Case {
    std::string name;
    std::optional<std::string> public_url;
    std::string token;
    std::vector<InterfaceAddress> addresses;
    bool lan_open;
    std::string lines;                 // the address lines
    std::optional<std::string> coded;  // the address the QR code holds
  };
  const Case cases[] = {
      {"tunnel, road closed", " https://phone.example.com/ ", TOKEN, lan_and_overlay, false,
       "Anywhere (his tunnel): " + tunnel + "\n" + CLOSED, tunnel},
      {"tunnel and road open: the code is the tunnel's", "https://phone.example.com", TOKEN, lan_only, true,
       "Anywhere (his tunnel): " + tunnel + "\nSame Wi-Fi:            http://192.168.1.20:8477/p/" + TOKEN + "/\n",
       tunnel},
      {"the overlay's address before the local network's", std::nullopt, TOKEN, lan_and_overlay, true,
       "Same Wi-Fi:            http://100.101.1.2:8477/p/" + TOKEN + "/\n", "http://100.101.1.2:8477/p/" + TOKEN + "/"},
      {"road open, no address a phone reaches", std::nullopt, TOKEN, loopback_only, true, CLOSED, std::nullopt},
      {"road closed, no tunnel", std::nullopt, TOKEN, lan_and_overlay, false, CLOSED, std::nullopt},
      {"a public address that is no https address", "http://phone.example.com", TOKEN, lan_only, false, CLOSED,
       std::nullopt},
      // The running link does not listen without a link token.
      {"no link token", std::nullopt, "abc", lan_only, true, CLOSED, std::nullopt},
  };
  for (const Case& c : cases) {
    dispatch::PhoneConfig config;
    config.enabled = true;
    config.token = c.token;
    config.public_url = c.public_url;
    std::string code;
    if (c.coded) {
      const auto modules = qr_modules(*c.coded);
      ASSERT_TRUE(modules) << c.name;
      code = qr_half_blocks(*modules);
    }
    EXPECT_EQ(phone_link_text(config, c.addresses, c.lan_open, 8477), c.lines + code + ENDING) << c.name;
  }
}

TEST(PhoneLinkText, CodeIsAQrCodeOfTheLink) {
  const std::string link = "https://phone.example.com/p/" + TOKEN;
  const auto modules = qr_modules(link);
  ASSERT_TRUE(modules);
  const std::size_t width = modules->size();
  // Versions 5 to 7 (37 to 45 modules) hold 95 bytes at level M.
  EXPECT_EQ((width - 17) % 4, 0u);
  EXPECT_GE(width, 37u);
  EXPECT_LE(width, 45u);
  for (const auto& row : *modules) ASSERT_EQ(row.size(), width);
  EXPECT_TRUE(finder_at(*modules, 0, 0));
  EXPECT_TRUE(finder_at(*modules, 0, width - 7));
  EXPECT_TRUE(finder_at(*modules, width - 7, 0));
  EXPECT_FALSE(finder_at(*modules, width - 7, width - 7));
  // The timing pattern between the finders alternates, dark first.
  for (std::size_t i = 8; i < width - 8; ++i) {
    EXPECT_EQ((*modules)[6][i], i % 2 == 0) << i;
    EXPECT_EQ((*modules)[i][6], i % 2 == 0) << i;
  }
  EXPECT_NE(qr_modules(link + "x"), modules);
}

TEST(PhoneLinkText, HalfBlocksDrawTwoRowsALineInsideTheQuietZone) {
  // One dark module: 9 rows with the quiet zone, so five lines, the last one
  // with its lower half left to the window.
  const std::string full = "█████████\n";
  EXPECT_EQ(qr_half_blocks({{true}}), full + full + "████▄████\n" + full + "▀▀▀▀▀▀▀▀▀\n");
  // Two rows: the dark upper module and the light lower one share a line.
  EXPECT_EQ(qr_half_blocks({{true, false}, {false, true}}),
            "██████████\n██████████\n████▄▀████\n██████████\n██████████\n");
}

}  // namespace link_print_test
}  // namespace tamlix::phone
