/*
 * Checks the device's own key and the encryption around it. load_or_make_device_key gives an
 * install id and a secret that stay the same for a data folder. Others seal a 32-byte key to the
 * public half with seal_key_to, and open_sealed_key gets it back only with the matching secret,
 * install id and info text. Shared files are then encrypted under such a key, each bound to its
 * own path, and a path check decides which files stay plain.
 */
#include "packages/device_key.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

const std::string kKey(32, '\x42');
const std::string kInfo = "tamlix.share/1 demo 3 Sam's Mac";

}  // namespace

TEST(DeviceKey, MadeOnceKeptPrivateAndReadBack) {
  TempDir data;
  auto first = packages::load_or_make_device_key(data.path());
  ASSERT_TRUE(first) << first.error();
  const auto file = packages::device_key_path(data.path());
  EXPECT_EQ(mode_of(file) & 0777, 0600u);
  EXPECT_EQ(first->install_id.size(), 28u);
  EXPECT_TRUE(first->install_id.starts_with("dev-"));
  const auto kept = packages::read_device_file(read_all(file));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->format, "tamlix.device/1");
  EXPECT_EQ(read_all(file).find(' '), std::string::npos);
  EXPECT_TRUE(read_all(file).starts_with("{\"format\":"));
  auto second = packages::load_or_make_device_key(data.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->install_id, first->install_id);
  EXPECT_EQ(second->secret, first->secret);
  // A P-256 point takes 65 bytes in full, a leading byte and two 32-byte coordinates, and 33
  // compressed, a leading byte and one coordinate.
  EXPECT_EQ(packages::device_public_key(*first).size(), 65u);
  EXPECT_EQ(packages::device_public_key(*first, true).size(), 33u);
}

TEST(DeviceKey, TwoCallersAtOnceMakeOneKey) {
  TempDir data;
  std::string ids[6];
  std::vector<std::thread> threads;
  for (auto& id : ids) threads.emplace_back([&] { id = packages::load_or_make_device_key(data.path()).value().install_id; });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
}

TEST(DeviceKey, ADamagedFileIsNamedAndNeverReplaced) {
  auto file_with = [](std::string_view key) {
    return fmt::format(R"({{"format":"tamlix.device/1","installId":"dev-1","key":"{}"}})", key);
  };
  // The order of the P-256 group. A private key must be below it, so these 32 bytes have the right
  // length and are still refused.
  const std::string order = *core::hex_decode("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  const std::string cases[] = {
      file_with(core::base64_encode(std::string(31, '\x07'))),
      file_with(core::base64_encode(std::string(33, '\x07'))),
      file_with(core::base64_encode(std::string(32, '\0'))),
      file_with(core::base64_encode(order)),
      R"({"format":"tamlix.device/1","key":"AAAA"})",
      "not JSON",
  };
  for (const std::string& text : cases) {
    TempDir data;
    write_file(packages::device_key_path(data.path()), text);
    auto key = packages::load_or_make_device_key(data.path());
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), "apps/device.json is damaged") << text;
    // A new secret in its place could no longer open keys sealed to the old one, so the damaged
    // file must survive byte for byte.
    EXPECT_EQ(read_all(packages::device_key_path(data.path())), text);
  }
  TempDir dir;
  write_all(dir / "data", "a file, not a folder");
  auto unkept = packages::load_or_make_device_key(dir / "data");
  ASSERT_FALSE(unkept);
  EXPECT_TRUE(unkept.error().starts_with("couldn't keep this device's key: ")) << unkept.error();
}

TEST(SealedKeys, OpenOnlyOnTheDeviceWithTheSameSaltAndInfo) {
  TempDir mine, theirs;
  const auto me = packages::load_or_make_device_key(mine.path()).value();
  const auto other = packages::load_or_make_device_key(theirs.path()).value();
  // Both forms of the public key must work, and the sealed result is 125 bytes either way.
  for (bool compressed : {false, true}) {
    auto sealed = packages::seal_key_to(packages::device_public_key(me, compressed), me.install_id, kInfo, kKey);
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_EQ(sealed->size(), 125u);
    EXPECT_EQ(packages::open_sealed_key(me, kInfo, *sealed).value(), kKey);
  }
  const std::string to_me = packages::seal_key_to(packages::device_public_key(me), me.install_id, kInfo, kKey).value();
  // Each entry spoils one thing. Losing or gaining a byte gives 124 or 126 bytes instead of 125,
  // while a swapped first byte keeps the size and is called damaged. A wrong public key, install
  // id or info text (demo 4 for demo 3) gives the same sentence, so the answer doesn't say which
  // one differed. Sealing takes a payload of another length; opening is what refuses it.
  const std::pair<std::string, std::string> refusals[] = {
      {to_me.substr(1), "a sealed key is the wrong size"},
      {to_me + "x", "a sealed key is the wrong size"},
      {"\x02" + to_me.substr(1), "a sealed key is damaged"},
      {packages::seal_key_to(packages::device_public_key(other), me.install_id, kInfo, kKey).value(),
       "this key was sealed to another device"},
      {packages::seal_key_to(packages::device_public_key(me), other.install_id, kInfo, kKey).value(),
       "this key was sealed to another device"},
      {packages::seal_key_to(packages::device_public_key(me), me.install_id, "tamlix.share/1 demo 4 Sam's Mac", kKey).value(),
       "this key was sealed to another device"},
      {packages::seal_key_to(packages::device_public_key(me), me.install_id, kInfo, "short").value(),
       "a sealed key is the wrong size"},
  };
  for (const auto& [sealed, sentence] : refusals) {
    auto opened = packages::open_sealed_key(me, kInfo, sealed);
    ASSERT_FALSE(opened) << sentence;
    EXPECT_EQ(opened.error(), sentence);
  }
  EXPECT_EQ(packages::seal_key_to("\x04 not a point", "s", kInfo, kKey).error(), "not a P-256 key");
  // Both sides of an exchange agree.
  EXPECT_EQ(packages::p256_shared_secret(me.secret, packages::device_public_key(other)).value(),
            packages::p256_shared_secret(other.secret, packages::device_public_key(me, true)).value());
}

TEST(SharedFiles, DecryptUnderTheirOwnPathOnly) {
  const std::string nonce(12, '\x01');
  const std::string sealed = packages::seal_with_aes_gcm(kKey, nonce, "app/index.html", "<p>secret</p>");
  // The 13 bytes of text become 29: AES-GCM keeps the length and adds a 16-byte tag.
  EXPECT_EQ(sealed.size(), std::string("<p>secret</p>").size() + 16);
  EXPECT_EQ(packages::decrypt_file(kKey, nonce, "app/index.html", sealed).value(), "<p>secret</p>");
  // The path is bound into the seal, so contents moved to another name fail just as changed ones
  // do.
  EXPECT_EQ(packages::decrypt_file(kKey, nonce, "app/other.html", sealed).error(),
            "app/other.html doesn't decrypt: the key is wrong or the file changed");
  std::string changed = sealed;
  changed[0] ^= 1;
  EXPECT_FALSE(packages::decrypt_file(kKey, nonce, "app/index.html", changed));
  EXPECT_FALSE(packages::decrypt_file(std::string(32, 'x'), nonce, "app/index.html", sealed));
  // 15 bytes are fewer than the tag alone, so there is no text to split off and the call must
  // refuse.
  EXPECT_FALSE(packages::decrypt_file(kKey, nonce, "app/index.html", sealed.substr(0, 15)));
}

// is_chat_cards_path answers true for files that stay plain, not just for the chat cards. Under
// app/ and docs/ the answer is no, apart from app/chat-cards.json and the path listed in extra.
// The slash is part of the match: apps/x.js and a bare docs stay plain.
TEST(SharedFiles, WhichStayPlain) {
  const std::vector<std::string> extra{"app/cover.png"};
  const std::pair<const char*, bool> cases[] = {
      {"app/chat-cards.json", true}, {"docs", true},          {"abc", true},
      {"manifest.json", true},       {"apps/x.js", true},     {"store/icon.png", true},
      {"app/cover.png", true},       {"app/index.html", false}, {"docs/guide.md", false},
  };
  for (const auto& [path, plain] : cases) EXPECT_EQ(packages::is_chat_cards_path(path, extra), plain) << path;
}
