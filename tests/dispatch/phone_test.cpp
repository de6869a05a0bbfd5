#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "dispatch/phone_commands.hpp"
#include "dispatch/phone_firewall.hpp"
#include "dispatch/phone_settings.hpp"
#include "support/test_support.hpp"

namespace tamlix::dispatch {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::TempDir;
using test::write_all;

class PhoneFolder : public testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path() / "data";
    home = tmp.path() / "home";
    fs::create_directories(data);
    fs::create_directories(home);
    LINK_LAST_SEEN.store(0);
  }

  PhoneConfig saved() const { return *core::json::read_text<PhoneConfig>(read_all(phone_config_path(data))); }
  void save(const std::string& json) const { write_all(phone_config_path(data), json); }

  TempDir tmp;
  fs::path data;
  fs::path home;
  int restarts = 0;
  // The link server's steps: a restart is counted.
  const PhoneLinkHooks link{[this](const fs::path&, const fs::path&) { ++restarts; }, nullptr};
};

const std::string kUpperToken = std::string(32, 'A') + std::string(32, '7');

TEST_F(PhoneFolder, TurningTheLinkOnMintsATokenOnlyWhenTheOldOneIsNoToken) {
  save(R"({"enabled": true, "token": "short"})");
  auto off = phone_set(data, home, false, link);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(saved().token, "short");  // off keeps even a malformed token

  save(R"({"token": ")" + kUpperToken + R"("})");
  ASSERT_TRUE(phone_set(data, home, true, link));
  EXPECT_EQ(saved().token, kUpperToken);
  EXPECT_TRUE(saved().enabled);

  save(R"({"token": ")" + kUpperToken.substr(1) + R"("})");
  auto on = phone_set(data, home, true, link);
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->enabled);
  std::string fresh = saved().token;
  EXPECT_TRUE(is_link_token(fresh));
  EXPECT_NE(fresh, kUpperToken.substr(1));
  EXPECT_EQ(restarts, 3);

  struct stat st {};
  ASSERT_EQ(::stat(phone_config_path(data).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PhoneFolder, ANewLinkForgetsWhenThePhoneWasLastSeen) {
  save(R"({"enabled": true, "token": ")" + kUpperToken + R"(", "seen": 1700000000})");
  LINK_LAST_SEEN.store(1700000100);
  auto status = phone_new_link(data, home, link);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->seen, std::nullopt);
  EXPECT_EQ(LINK_LAST_SEEN.load(), 0);
  EXPECT_NE(saved().token, kUpperToken);
  EXPECT_EQ(saved().seen, std::nullopt);
  EXPECT_EQ(restarts, 1);
}

TEST_F(PhoneFolder, ThePublicAddressIsReducedToItsHostOrRefused) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> stored;  // when accepted
    std::string refusal;                // when refused
  };
  const std::string just = "just the address, like https://phone.example.com";
  const std::string not_web = "that isn't a web address like https://phone.example.com";
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"   ", std::nullopt, ""},
      {"https://Phone.Example.COM/", "https://phone.example.com", ""},
      {"  phone.example.com  ", "https://phone.example.com", ""},
      {"https://tun.example.org/p/" + kUpperToken, "https://tun.example.org", ""},
      {"http://phone.example.com", std::nullopt,
       "use the https:// address (a tunnel gives one); plain http would send the link in the clear"},
      {"HTTPS://phone.example.com", std::nullopt, just},
      {"https://phone.example.com/settings", std::nullopt, just},
      {"https://localhost", std::nullopt, not_web},
      {"https://.example.com", std::nullopt, not_web},
      {"https://ex_ample.com", std::nullopt, not_web},
  };
  for (const auto& c : cases) {
    save(R"({"public_url": "https://old.example.com", "walled_own": "https://own.example.com"})");
    auto result = phone_set_public(data, c.url, link);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(result) << c.url.value_or("null");
      EXPECT_EQ(result.error(), c.refusal);
      EXPECT_EQ(saved().public_url, "https://old.example.com");
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(saved().public_url, c.stored) << c.url.value_or("null");
    EXPECT_EQ(saved().walled_own, std::nullopt);
    EXPECT_EQ(result->public_address, c.stored);
  }
  EXPECT_EQ(restarts, 0);
}

TEST_F(PhoneFolder, TheAccessTokenIsCheckedIdFirst) {
  const std::string id = "0123456789abcdef.access";
  const std::string secret = std::string(64, 'f');
  struct Case {
    std::string id, secret, refusal;
  };
  const std::string bad_id = "the Client ID ends in .access (Zero Trust → Access → Service Auth)";
  const std::string bad_secret = "the Client Secret is the long hex string Cloudflare shows once";
  const Case cases[] = {
      {"  " + id + " ", " " + secret + "\t", ""},
      {"0123456789abcdef.ACCESS", secret, bad_id},
      {"", secret, bad_id},
      {id, "", bad_secret},
      {id, std::string(129, 'a'), bad_secret},
      {"xyz.access", secret, bad_id},
  };
  for (const auto& c : cases) {
    save("{}");
    auto result = phone_set_access(data, c.id, c.secret, link);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result->access_set);
      EXPECT_EQ(saved().access->client_id, id);
      EXPECT_EQ(saved().access->client_secret, secret);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.refusal) << c.id << " / " << c.secret;
    }
  }
  ASSERT_TRUE(phone_set_access(data, "", "", link));
  EXPECT_FALSE(saved().access.has_value());
}

TEST_F(PhoneFolder, HomeNetworksAreTrustedOnceAndForgottenByTheirId) {
  save("{}");
  EXPECT_EQ(phone_trust_network(data, home, std::nullopt, link).error(),
            "this computer can't name the network it's on (no router answered)");
  EXPECT_EQ(read_all(phone_config_path(data)), "{}");

  NetworkId here{"gw:aa:bb:cc:dd:ee:ff", "192.168.1.1"};
  std::int64_t before = core::unix_now_secs();
  ASSERT_TRUE(phone_trust_network(data, home, here, link));
  ASSERT_EQ(saved().home_networks->size(), 1u);
  EXPECT_EQ(saved().home_networks->at(0).gateway, "192.168.1.1");
  EXPECT_GE(saved().home_networks->at(0).at, before);
  // Trusting it again keeps the entry with its first time stamp.
  save(R"({"home_networks": [{"id": "gw:aa:bb:cc:dd:ee:ff", "gateway": "192.168.1.1", "at": 1}]})");
  auto twice = phone_trust_network(data, home, here, link);
  ASSERT_TRUE(twice);
  ASSERT_EQ(saved().home_networks->size(), 1u);
  EXPECT_EQ(saved().home_networks->at(0).at, 1);
  EXPECT_EQ(twice->home_networks.size(), 1u);

  ASSERT_TRUE(phone_forget_network(data, home, "gw:00:00:00:00:00:01", link));
  EXPECT_EQ(saved().home_networks->size(), 1u);
  ASSERT_TRUE(phone_forget_network(data, home, here.id, link));
  EXPECT_TRUE(saved().home_networks->empty());

  save("{}");
  ASSERT_TRUE(phone_forget_network(data, home, "gw:x", link));
  ASSERT_TRUE(saved().home_networks.has_value());  // a file without the list gains an empty one
  EXPECT_EQ(restarts, 5);
}

TEST_F(PhoneFolder, WritesKeepWhatOtherFeaturesStoreAndKeepAnUnreadableFileAside) {
  save(R"({"enabled": false, "token": "", "vapid": {"public": "p"}, "push": [{"endpoint": "e"}],
           "apns": [{"token": "t", "team": "TEAM1"}], "tunnel": {"kind": "cloudflared"}, "lan_road": true})");
  ASSERT_TRUE(phone_set_public(data, std::string("phone.example.com"), link));
  auto json = *core::json::parse_text(read_all(phone_config_path(data)));
  EXPECT_EQ(json["vapid"]["public"], "p");
  EXPECT_EQ(json["push"][0]["endpoint"], "e");
  EXPECT_EQ(json["apns"][0]["team"], "TEAM1");
  EXPECT_EQ(json["tunnel"]["kind"], "cloudflared");
  EXPECT_EQ(json["lan_road"], true);

  save("{ this is not json");
  ASSERT_TRUE(phone_set_public(data, std::string("phone.example.com"), link));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().filename().string().starts_with("phone.json.bad-")) {
      ++kept;
      EXPECT_EQ(read_all(entry.path()), "{ this is not json");
    }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(saved().public_url, "https://phone.example.com");
}

TEST_F(PhoneFolder, EveryWriterWaitsForTheFileLock) {
  const std::pair<const char*, std::function<bool()>> writers[] = {
      {"phone_set", [&] { return phone_set(data, home, true, link).has_value(); }},
      {"phone_new_link", [&] { return phone_new_link(data, home, link).has_value(); }},
      {"phone_set_public", [&] { return phone_set_public(data, std::string("a.example.com"), link).has_value(); }},
      {"phone_set_access", [&] { return phone_set_access(data, "abcdef01.access", "ab", link).has_value(); }},
      {"phone_forget_network", [&] { return phone_forget_network(data, home, "x", link).has_value(); }},
      {"phone_apns_clear", [&] { return phone_apns_clear(data).has_value(); }},
  };
  for (const auto& [name, write] : writers) {
    save("{}");
    auto lock = core::with_file_lock(phone_config_path(data));
    ASSERT_TRUE(lock);
    std::atomic<bool> done{false};
    std::atomic<pid_t> tid{0};
    bool ok = false;
    std::thread writer([&] {
      tid = test::thread_id();
      ok = write();
      done = true;
    });
    // Waiting, it naps between its tries at the lock.
    EXPECT_TRUE(test::eventually([&] { return done || (tid && test::napping(tid)); }, std::chrono::seconds(20))) << name;
    EXPECT_FALSE(done.load()) << name;
    EXPECT_EQ(read_all(phone_config_path(data)), "{}") << name;
    { auto released = std::move(*lock); }
    writer.join();
    EXPECT_TRUE(ok) << name;
    EXPECT_NE(read_all(phone_config_path(data)), "{}") << name;
  }
}

TEST(PhoneNetwork, TheRouterIsReadFromTheKernelTables) {
  const std::string routes =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_gateway(routes), "192.168.1.1");
  EXPECT_EQ(default_gateway("Iface\tDestination\tGateway\n"), std::nullopt);
  const std::string arp =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "192.168.1.7      0x1         0x2         11:22:33:44:55:66     *        eth0\n"
      "192.168.1.1      0x1         0x2         AA:BB:CC:DD:EE:FF     *        eth0\n";
  EXPECT_EQ(hardware_address(arp, "192.168.1.1"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(hardware_address(arp, "192.168.1.9"), std::nullopt);
}

TEST(PhoneAccess, StatusesBecomeTheOwnersSentences) {
  EXPECT_EQ(*access_check_words(200, ""), "Cloudflare let the key through: the Action Button works away from home");
  EXPECT_EQ(access_check_words(403, "").error(),
            "Cloudflare refused the key: check both halves, and that the Service Auth policy names this token");
  EXPECT_EQ(access_check_words(404, "").error(),
            "the key got through Cloudflare, but this computer didn't know the link: is the phone check-in on?");
  EXPECT_EQ(access_check_words(530, "").error(), "the tunnel isn't reaching this computer (530)");
  EXPECT_TRUE(access_check_words(302, "https://team.cloudflareaccess.com/cdn-cgi/access/login").error().starts_with(
      "Cloudflare still sends the key to the email sign-in"));
  EXPECT_EQ(access_check_words(302, "https://elsewhere.example.com/").error(), "unexpected answer through the tunnel (302)");

  TempDir tmp;
  EXPECT_EQ(check_access_key(tmp.path()).error(), "no service token saved");
  write_all(tmp.path() / "phone.json", R"({"access": {"client_id": "a.access", "client_secret": "ab"}})");
  EXPECT_EQ(check_access_key(tmp.path()).error(), "no address from anywhere set");
}

// ---- The push key ----

struct PemKey {
  std::string pem;
  std::string scalar;  // 32 bytes, big-endian
};

PemKey new_key(const char* type, const char* curve) {
  EVP_PKEY* key = std::string_view(type) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, std::size_t{2048})
                  : curve != nullptr         ? EVP_PKEY_Q_keygen(nullptr, nullptr, type, curve)
                                             : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  PemKey out{std::string(data, static_cast<std::size_t>(size)), {}};
  BIGNUM* priv = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &priv) == 1) {
    out.scalar.resize(32);
    BN_bn2binpad(priv, reinterpret_cast<unsigned char*>(out.scalar.data()), 32);
    BN_free(priv);
  }
  BIO_free(bio);
  EVP_PKEY_free(key);
  return out;
}

std::string pem_of(const std::string& der) {
  return "-----BEGIN PRIVATE KEY-----\r\n" + core::base64_encode(der) + "\r\n-----END PRIVATE KEY-----\r\n";
}

class PushKey : public PhoneFolder {
 protected:
  void SetUp() override {
    PhoneFolder::SetUp();
    downloads = tmp.path() / "Downloads";
    fs::create_directories(downloads);
  }
  fs::path downloads;
};

TEST_F(PushKey, TheNewestKeyFileIsSavedWithTheLastPhonesTeam) {
  PemKey older = new_key("EC", "P-256");
  PemKey newer = new_key("EC", "P-256");
  write_all(downloads / "AuthKey_OLDKEY0001.p8", older.pem);
  write_all(downloads / "AuthKey_abc123defg.p8", newer.pem);
  write_all(downloads / "AuthKey_BIGKEY0001.p8", newer.pem + std::string(9000, '\n'));
  fs::create_directories(downloads / "AuthKey_DIRKEY0001.p8");
  auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(downloads / "AuthKey_OLDKEY0001.p8", past);
  save(R"({"apns": [{"token": "a", "team": "FIRST"}, {"token": "b", "team": "LASTTEAM"}]})");
  {
    std::lock_guard guard(APNS_TOKEN_CACHE.lock);
    APNS_TOKEN_CACHE.tokens.push_back(ApnsProviderToken{"K", "T", "jwt", 1});
  }

  auto id = phone_apns_add(downloads, data);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "ABC123DEFG");
  ASSERT_TRUE(saved().apns_key.has_value());
  EXPECT_EQ(saved().apns_key->key_id, "ABC123DEFG");
  EXPECT_EQ(saved().apns_key->key, core::base64url_encode(newer.scalar));
  EXPECT_EQ(saved().apns_key->key.size(), 43u);
  EXPECT_EQ(saved().apns_key->team, "LASTTEAM");
  EXPECT_TRUE(APNS_TOKEN_CACHE.tokens.empty());

  ASSERT_TRUE(phone_apns_clear(data));
  EXPECT_FALSE(saved().apns_key.has_value());
  EXPECT_EQ(saved().apns.size(), 2u);
  ASSERT_TRUE(phone_apns_clear(data));  // nothing saved: still writes and answers
}

TEST_F(PushKey, WithoutAPhoneTheTeamIsLeftOut) {
  write_all(downloads / "AuthKey_ABCDEFGHIJ.p8", new_key("EC", "P-256").pem);
  ASSERT_TRUE(phone_apns_add(downloads, data));
  EXPECT_EQ(saved().apns_key->team, std::nullopt);
  EXPECT_EQ(read_all(phone_config_path(data)).find("\"team\""), std::string::npos);
}

TEST_F(PushKey, FilesThatAreNoApplePushKeyAreRefused) {
  const std::string marker("\x02\x01\x01\x04\x20", 5);
  struct Case {
    std::string name, text, refusal;
  };
  const Case cases[] = {
      {"AuthKey_.p8", new_key("EC", "P-256").pem, "pick the file Apple gave you, named AuthKey_<key id>.p8"},
      {"AuthKey_ABC.p8", new_key("EC", "P-256").pem, "pick the file Apple gave you, named AuthKey_<key id>.p8"},
      {"AuthKey_ABCDEFGHIJ.p8", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       "that file isn't a private key"},
      {"AuthKey_ABCDEFGHIJ.p8", "-----BEGIN PRIVATE KEY-----\n%%%\n-----END PRIVATE KEY-----\n",
       "that key file isn't readable"},
      {"AuthKey_ABCDEFGHIJ.p8", new_key("ED25519", nullptr).pem, "that key isn't an Apple push key (P-256)"},
      {"AuthKey_ABCDEFGHIJ.p8", new_key("RSA", nullptr).pem, "that key isn't an Apple push key (P-256)"},
      // 256-bit keys of other curves carry the same marker and a scalar that fits.
      {"AuthKey_ABCDEFGHIJ.p8", new_key("EC", "secp256k1").pem, "that key is on another curve, not P-256"},
      {"AuthKey_ABCDEFGHIJ.p8", new_key("EC", "brainpoolP256r1").pem, "that key is on another curve, not P-256"},
      // A good scalar outside a PKCS#8 structure.
      {"AuthKey_ABCDEFGHIJ.p8", pem_of(marker + std::string(31, '\0') + "\x01"), "that key file isn't readable"},
      {"AuthKey_ABCDEFGHIJ.p8", pem_of("\x30\x10" + marker + std::string(10, 'k')), "that key is cut short"},
      {"AuthKey_ABCDEFGHIJ.p8", pem_of(marker + std::string(32, '\xff')), "that key isn't a P-256 key"},
      {"AuthKey_ABCDEFGHIJ.p8", pem_of(marker + std::string(32, '\0')), "that key isn't a P-256 key"},
  };
  for (const auto& c : cases) {
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    write_all(downloads / c.name, c.text);
    auto result = phone_apns_add(downloads, data);
    ASSERT_FALSE(result) << c.name << " " << c.refusal;
    EXPECT_EQ(result.error(), c.refusal);
  }
  EXPECT_FALSE(fs::exists(phone_config_path(data)));

  fs::remove_all(downloads);
  fs::create_directories(downloads);
  EXPECT_EQ(phone_apns_add(downloads, data).error(),
            "no AuthKey_….p8 in your Downloads yet: download it from Apple, then press this again");
  EXPECT_EQ(phone_apns_add(tmp.path() / "missing", data).error(), "couldn't look in your Downloads folder");
}

}  // namespace
}  // namespace tamlix::dispatch

namespace tamlix::dispatch {
namespace {

TEST_F(PhoneFolder, TheSameWifiRoadIsOneOfThreeWordsAndListensAgain) {
  for (const std::string road : {"home", "any", "off"}) {
    const int before = restarts;
    auto status = phone_set_lan_road(data, home, road, link);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->lan_road, road);
    EXPECT_EQ(saved().lan_road, Json(road));
    EXPECT_EQ(restarts, before + 1);
  }
  const auto refused = phone_set_lan_road(data, home, "Any", link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the same-Wi-Fi road is off, home (on your home networks) or any (on every network)");
  EXPECT_EQ(saved().lan_road, Json("off"));
}

// firewalld's zones through its own command line, as a stand-in keeps them.
class PhoneFirewall : public PhoneFolder {
 protected:
  void SetUp() override {
    PhoneFolder::SetUp();
    state = tmp.path() / "firewalld";
    zone("public", "wlp2s0");
    zone("trusted", "tailscale0");
    write_all(state / "zones/trusted/target", "ACCEPT\n");
  }
  void zone(const std::string& name, const std::string& interfaces) {
    fs::create_directories(state / "zones" / name);
    write_all(state / "zones" / name / "interfaces", interfaces + "\n");
  }
  fs::path state;
  test::ScopedEnv path{"PATH", (fs::path(test::source_dir()) / "tests/fixtures/fake-firewalld").string() + ":/usr/bin:/bin"};
  test::ScopedEnv where{"FAKE_FIREWALLD", (tmp.path() / "firewalld").string()};
};

TEST_F(PhoneFirewall, EachZoneIsAskedAndTheFixOpensThePortWhereItIsShut) {
  auto asked = phone_firewall(8477);
  ASSERT_TRUE(asked) << asked.error();
  ASSERT_TRUE(asked->has_value());
  ASSERT_EQ((*asked)->nets.size(), 2u);
  EXPECT_EQ((*asked)->nets[0].name, "public");
  EXPECT_EQ((*asked)->nets[0].category, "interfaces: wlp2s0");
  EXPECT_FALSE((*asked)->nets[0].tailscale);
  EXPECT_EQ((*asked)->nets[0].state, "blocked");
  EXPECT_TRUE((*asked)->nets[1].tailscale);
  EXPECT_EQ((*asked)->nets[1].state, "allowed");  // a zone that accepts everything
  EXPECT_FALSE((*asked)->ok);

  write_all(state / "state", "denied\n");
  const auto refused = phone_firewall_fix(8477);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the firewall didn't open port 8477 in public: Authorization failed.");

  std::filesystem::remove(state / "state");
  auto fixed = phone_firewall_fix(8477);
  ASSERT_TRUE(fixed) << fixed.error();
  ASSERT_TRUE(fixed->has_value());
  EXPECT_TRUE((*fixed)->ok);
  EXPECT_EQ(read_all(state / "zones/public/ports"), "8477/tcp\n");
  EXPECT_EQ(read_all(state / "zones/public/permanent"), "8477/tcp\n");
  // The zone that let the phone through was left alone.
  EXPECT_FALSE(fs::exists(state / "zones/trusted/ports"));
}

TEST(PhoneFirewallZones, WhatFirewalldPrintsIsReadZoneByZone) {
  const auto nets = firewalld_zones("FedoraWorkstation\n  interfaces: wlp2s0 tailscale0\n  sources: 10.0.0.0/8\nhome\n  interfaces: eth1\n");
  ASSERT_EQ(nets.size(), 2u);
  EXPECT_EQ(nets[0].name, "FedoraWorkstation");
  EXPECT_EQ(nets[0].category, "interfaces: wlp2s0 tailscale0; sources: 10.0.0.0/8");
  EXPECT_TRUE(nets[0].tailscale);
  EXPECT_EQ(nets[1].category, "interfaces: eth1");
  EXPECT_TRUE(firewalld_zones("").empty());
}

}  // namespace
}  // namespace tamlix::dispatch
