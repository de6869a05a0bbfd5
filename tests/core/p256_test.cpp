/*
 * Checks P-256 signing against fixed vectors, then the limits of scalars and points, key
 * agreement, and AES-128-GCM with altered input. Secrets come from fixed bytes through secret_of
 * or fresh from new_p256_key, and the public point derived from them feeds verification and the
 * shared secret.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/crypto.hpp"
#include "core/p256.hpp"

namespace tamlix::core {
namespace {

std::string unhex(std::string_view hex) { return *hex_decode(hex); }

// A refused key is recorded as a failure, but the test goes on with a default P256Secret, since
// EXPECT_TRUE does not return.
P256Secret secret_of(std::string_view bytes) {
  auto key = p256_secret_of(bytes);
  EXPECT_TRUE(key.has_value());
  return key.value_or(P256Secret{});
}

TEST(P256, DeterministicSignatureMatchesTheKnownVectorAndVerifies) {
  // The P-256, SHA-256 "sample" and "test" cases of RFC 6979 A.2.5.
  const P256Secret key = secret_of(unhex("C9A33FD42F18C48941B41A0696DA0F935378B36705BD3DBEF819BBB771F86744"));
  const std::string sample = es256_sign(key, "sample");
  EXPECT_EQ(hex_encode(sample),
            "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
            "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  const std::string test = es256_sign(key, "test");
  EXPECT_EQ(hex_encode(test),
            "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
            "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083");
  const std::string point = p256_public_of(key);
  ASSERT_EQ(point.size(), 65u);
  EXPECT_TRUE(es256_verify(point, "sample", sample));
  EXPECT_FALSE(es256_verify(point, "samplf", sample));
  std::string bent = sample;
  // Byte 40 lies in the second 32-byte half, s, so r stays intact and verification must still
  // fail.
  bent[40] ^= 1;
  EXPECT_FALSE(es256_verify(point, "sample", bent));
}

TEST(P256, ScalarsAndPointsAreCheckedAtTheirBounds) {
  const std::string order = unhex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  std::string below = order;
  // The order n ends in 0x51, so this is n - 1, the largest scalar accepted; zero and n itself are
  // refused.
  below.back() = '\x50';
  EXPECT_FALSE(p256_secret_of(std::string(32, '\0')));
  EXPECT_FALSE(p256_secret_of(order));
  EXPECT_TRUE(p256_secret_of(below));
  EXPECT_FALSE(p256_secret_of(std::string(31, '\x01')));
  auto made = new_p256_key();
  ASSERT_TRUE(made) << made.error();
  const std::string point = p256_public_of(*made);
  EXPECT_TRUE(is_p256_point(point));
  std::string off = point;
  // Byte 64 ends Y, after the prefix byte and the 32-byte X, so the point keeps its form but
  // leaves the curve.
  off[64] ^= 1;
  EXPECT_FALSE(is_p256_point(off));
  EXPECT_FALSE(is_p256_point(std::string(65, '\0')));
  EXPECT_FALSE(is_p256_point(""));
}

TEST(P256, DiffieHellmanAgreesBothWaysAndAesGcmOpensOnlyWhatItSealed) {
  const P256Secret a = *new_p256_key(), b = *new_p256_key();
  auto ab = p256_shared_x(a, p256_public_of(b));
  auto ba = p256_shared_x(b, p256_public_of(a, true));
  ASSERT_TRUE(ab && ba);
  EXPECT_EQ(*ab, *ba);
  EXPECT_EQ(ab->size(), 32u);
  EXPECT_EQ(p256_public_of(a, true).size(), 33u);
  // Length and prefix fit an uncompressed point, so the refusal has to come from the coordinates.
  EXPECT_FALSE(p256_shared_x(a, std::string(65, '\x04')));

  const std::string key(16, 'k'), nonce(12, 'n');
  auto sealed = aes128gcm_seal(key, nonce, "hello");
  ASSERT_TRUE(sealed);
  // Five bytes of ciphertext plus the 16-byte GCM tag; the nonce is not part of the output.
  EXPECT_EQ(sealed->size(), 5u + 16u);
  EXPECT_EQ(aes128gcm_open(key, nonce, *sealed).value_or(""), "hello");
  std::string bent = *sealed;
  bent[2] ^= 1;
  EXPECT_FALSE(aes128gcm_open(key, nonce, bent));
  EXPECT_FALSE(aes128gcm_open(std::string(16, 'x'), nonce, *sealed));
  EXPECT_FALSE(aes128gcm_seal(std::string(32, 'k'), nonce, "x"));
}

}  // namespace
}  // namespace tamlix::core
