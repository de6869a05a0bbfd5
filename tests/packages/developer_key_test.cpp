/*
 * Checks the key that signs a person's own apps: it is made on first use, kept in a private file
 * under the data folder and read back afterwards. Keys are compared by the id of their public
 * half. A file that doesn't read as a key is an error and stays as it is, since a new key would
 * sign under another id. The last test passes the key's signature text to check_signature_file,
 * the package side of the same format.
 */
#include "packages/developer_key.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "packages/package_fixtures.hpp"
#include "packages/vapp_trust.hpp"
#include "support/test_support.hpp"

using namespace tamlix;
using namespace tamlix::test;

namespace {

std::string key_id_of(const core::Ed25519Seed& key) {
  return core::spki_key_id(core::ed25519_spki(core::ed25519_public_of(key)));
}

}  // namespace

TEST(DeveloperKey, MadeOnFirstUsePrivateAndKept) {
  TempDir data;
  auto first = packages::make_signing_key(data.path());
  ASSERT_TRUE(first) << first.error();
  const auto file = packages::signing_key_path(data.path());
  EXPECT_EQ(mode_of(file) & 0777, 0600u);
  const Json kept = Json::parse(read_all(file));
  EXPECT_EQ(kept.begin().key(), "format");
  EXPECT_EQ(kept["format"], "tamlix.signing-key/1");
  EXPECT_EQ(read_all(file).find(' '), std::string::npos);
  auto second = packages::make_signing_key(data.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(key_id_of(*second), key_id_of(*first));
}

TEST(DeveloperKey, TwoFirstUsesAtOnceMakeOneKey) {
  TempDir data;
  std::string ids[8];
  std::vector<std::thread> threads;
  // Each thread writes its own slot, so ids needs no lock; the joins below come before it is read.
  for (auto& id : ids) threads.emplace_back([&] { id = key_id_of(packages::make_signing_key(data.path()).value()); });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
}

TEST(DeveloperKey, ADamagedFileIsNamedAndLeftAsItIs) {
  const std::string seed32 = core::base64_encode(std::string(32, 'k'));
  // The flag says whether the text gives a key. The seed must decode to exactly 32 bytes with its
  // padding in place: 32 bytes make 44 base64 characters ending in one =, and the 43 left without
  // it are refused. A format with another name still reads, but a missing one is damage.
  const std::pair<std::string, bool> cases[] = {
      {R"({"format":"something else","seed":")" + seed32 + R"("})", true},
      {R"({"format":"tamlix.signing-key/1","seed":")" + core::base64_encode(std::string(31, 'k')) + R"("})", false},
      {R"({"format":"tamlix.signing-key/1","seed":")" + core::base64_encode(std::string(33, 'k')) + R"("})", false},
      {R"({"format":"tamlix.signing-key/1","seed":")" + core::replace_all(seed32, "=", "") + R"("})", false},
      {R"({"format":"tamlix.signing-key/1","seed":")" + seed32 + R"(","seed":")" + seed32 + R"("})", false},
      {R"({"seed":")" + seed32 + R"("})", false},
      {"not JSON", false},
  };
  for (const auto& [text, reads] : cases) {
    TempDir data;
    write_file(packages::signing_key_path(data.path()), text);
    auto key = packages::make_signing_key(data.path());
    EXPECT_EQ(key.has_value(), reads) << text;
    if (!reads) {
      EXPECT_EQ(key.error(), "apps/signing-key.json is damaged") << text;
    }
    EXPECT_EQ(read_all(packages::signing_key_path(data.path())), text);
  }
}

TEST(DeveloperKey, AFolderThatCannotHoldItIsNamed) {
  TempDir dir;
  // A plain file stands where the data folder should be, so nothing can be created under it,
  // whatever rights the user has.
  write_all(dir / "data", "a file, not a folder");
  auto key = packages::make_signing_key(dir / "data");
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().starts_with("couldn't keep your developer key: ")) << key.error();
}

TEST(DeveloperKey, ItsSignatureTextPassesThePackageCheck) {
  TempDir data;
  const std::string sums = checksums_text({{"mimetype", "m"}});
  auto text = packages::sign_with_owner_key(data.path(), sums);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->find(' '), std::string::npos);
  const Json sig = Json::parse(*text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : sig.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"algorithm", "keyId", "publicKey", "signature"}));
  // The id is the first 16 hex digits of the SHA-256 of the decoded public key, so 8 of its 32
  // bytes.
  EXPECT_EQ(sig["keyId"], core::sha256_hex(*core::base64_decode(sig["publicKey"].get<std::string>())).substr(0, 16));
  auto signer = packages::check_signature_file({{"signature/checksums.json", sums}, {"signature/signature.json", *text}});
  ASSERT_TRUE(signer) << signer.error();
  EXPECT_EQ(*signer, key_id_of(packages::make_signing_key(data.path()).value()));
}
