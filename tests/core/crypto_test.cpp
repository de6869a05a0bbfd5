/*
 * Checks hex, SHA-256, HKDF, Ed25519 and RFC 3339 time parsing against published vectors and
 * hand-made bad input. Keys and signatures are written as hex and turned into raw bytes first,
 * because the signing functions work on bytes. The Ed25519 tests first prove that a good signature
 * passes, then change one property at a time to show that verification refuses it. Loading a key
 * and verifying with it are separate gates: a point can load and still be refused later.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/test_support.hpp"

using namespace tamlix::core;

namespace {

// Dereferences the optional without a check, so the text must be valid hex of even length; use it
// for constants written here and not for input under test.
std::string unhex(std::string_view text) { return *hex_decode(text); }

// RFC 8032, section 7.1, test 1 and test 2.
constexpr std::string_view kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
constexpr std::string_view kPublic1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSig1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
    "655141438e7a100b";

// Copies as many bytes as the hex holds, so the text must decode to exactly the seed's size: a
// longer one would write past the array and a shorter one would leave the rest unset.
Ed25519Seed seed_of(std::string_view hex) {
  Ed25519Seed seed;
  const std::string raw = unhex(hex);
  std::copy(raw.begin(), raw.end(), reinterpret_cast<char*>(seed.bytes.data()));
  return seed;
}

}  // namespace

TEST(Hex, EncodesLowerAndDecodesEitherCase) {
  // The length 3 is given because the literal starts with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(hex_encode(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(hex_decode("00ABff"), std::string("\x00\xab\xff", 3));
  // An odd number of digits is refused whole, not decoded up to the last full pair.
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
}

TEST(Sha256, OfBytesInOnePieceOrManyAndOfAFile) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a");
  // An empty piece in the middle must leave the running hash as it was.
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(to_hex(pieces.finish()), sha256_hex("abc"));
  tamlix::test::TempDir dir;
  // 3 << 20 is 3,145,728 bytes; the file's hash must equal that of the same bytes hashed from
  // memory.
  tamlix::test::write_all(dir / "f", std::string(3 << 20, 'x'));
  EXPECT_EQ(sha256_file_hex(dir / "f").value(), sha256_hex(std::string(3 << 20, 'x')));
  auto missing = sha256_file_hex(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not read ")) << missing.error();
}

TEST(Hkdf, MatchesRfc5869FirstCase) {
  const std::string ikm(22, '\x0b');
  // The arguments are salt, input key, info and output length; 42 bytes make the 84 hex digits
  // expected below.
  const std::string okm = hkdf_sha256(unhex("000102030405060708090a0b0c"), ikm, unhex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(hex_encode(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Ed25519, SignsAndVerifiesTheRfcVector) {
  const auto seed = seed_of(kSeed1);
  EXPECT_EQ(hex_encode(ed25519_public_of(seed)), kPublic1);
  EXPECT_EQ(hex_encode(ed25519_sign(seed, "")), kSig1);
  const auto key = ed25519_public_key(unhex(kPublic1));
  ASSERT_TRUE(key);
  EXPECT_TRUE(ed25519_verify(*key, "", unhex(kSig1)));
  // The same key and signature fail once the message changes from empty to "x", so the message
  // takes part in the check.
  EXPECT_FALSE(ed25519_verify(*key, "x", unhex(kSig1)));
}

TEST(Ed25519, RefusesWhatLaxVerifiersTake) {
  const auto key = *ed25519_public_key(unhex(kPublic1));
  std::string sig = unhex(kSig1);
  // s + L: the same point, but not the canonical scalar.
  const std::string order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // Adds two 32-byte numbers stored lowest byte first, over the second half of the signature,
  // which holds s. The first step is 0x5f + 0xed = 0x14c: 0x4c is stored and 1 is carried. The
  // casts to unsigned char matter, since a signed char of 0x80 or more would enter the sum as a
  // negative number.
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_verify(key, "", sig));
  // A signature is 64 bytes; one byte short must be refused before the missing byte is read.
  EXPECT_FALSE(ed25519_verify(key, "", unhex(kSig1).substr(0, 63)));

  // The identity as key and as R, with s = 0, holds for every message in the
  // plain equation; only the small-order check refuses it.
  const std::string identity = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  // Loading accepts this point, so the refusal below comes from verification and not from a key
  // that failed to load.
  const auto weak = ed25519_public_key(identity);
  ASSERT_TRUE(weak) << "the identity is a point of the curve";
  EXPECT_FALSE(ed25519_verify(*weak, "any message", identity + std::string(32, '\0')));
  // A point of order 4 (y = 0) as the key.
  const auto order4 = ed25519_public_key(std::string(32, '\0'));
  ASSERT_TRUE(order4);
  EXPECT_FALSE(ed25519_verify(*order4, "any message", identity + std::string(32, '\0')));
  // Points of order 8, and -1 (order 2), as the key.
  for (const char* hex : {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
                          "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
    // Each of these must load first; otherwise the refusal would say nothing about the small-order
    // check.
    const auto small = ed25519_public_key(unhex(hex));
    ASSERT_TRUE(small) << hex;
    EXPECT_FALSE(ed25519_verify(*small, "any message", identity + std::string(32, '\0'))) << hex;
  }
  // A good signature whose R has its sign bit flipped is no longer the signature.
  std::string flipped = unhex(kSig1);
  // Byte 31 is the last byte of R, and its top bit carries the sign of x while the other bits hold
  // y.
  flipped[31] = static_cast<char>(flipped[31] ^ 0x80);
  EXPECT_FALSE(ed25519_verify(key, "", flipped));
}

TEST(Ed25519, LoadsOnlyCanonicalPointsOfTheCurve) {
  EXPECT_TRUE(ed25519_public_key(unhex(kPublic1)));
  // Dropping the first byte leaves 31 bytes, which is not a key's length.
  EXPECT_FALSE(ed25519_public_key(unhex(kPublic1).substr(1)));
  // y = p + 1 is 1 again, but not written canonically.
  EXPECT_FALSE(ed25519_public_key(unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
  // y = 2 has no x on the curve.
  EXPECT_FALSE(ed25519_public_key(unhex("0200000000000000000000000000000000000000000000000000000000000000")));
}

TEST(Ed25519, SpkiFormAndKeyId) {
  const std::string raw = unhex(kPublic1);
  const std::string spki = ed25519_spki(raw);
  // A fixed header of 12 bytes followed by the 32-byte key makes 44.
  ASSERT_EQ(spki.size(), 44u);
  EXPECT_EQ(hex_encode(spki.substr(0, 12)), "302a300506032b6570032100");
  EXPECT_EQ(ed25519_spki_raw(spki), raw);
  // A bare 32-byte key has no header and is refused, not passed through.
  EXPECT_EQ(ed25519_spki_raw(raw), std::nullopt);
  // The id is the first 16 hex digits of the hash over header and key together; hashing the raw
  // key would give another id.
  EXPECT_EQ(spki_key_id(spki), sha256_hex(spki).substr(0, 16));
}

// The offset is taken off to reach UTC: 10:00 at +01:00 and 04:30 at -04:30 are both 09:00Z.
// Fractions are cut to milliseconds, so .25 gives 250 and .123456 gives 123. Seconds and a zone
// are required, hour 24 is refused, and 29 February passes in 2024 but not in 2026.
TEST(Rfc3339, ReadsOffsetsFractionsAndSeparators) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-01-31T09:00:00Z", 1'769'850'000'000},
      {"2026-01-31t09:00:00z", 1'769'850'000'000},
      {"2026-01-31 10:00:00+01:00", 1'769'850'000'000},
      {"2026-01-31T09:00:00.25Z", 1'769'850'000'250},
      {"2026-01-31T09:00:00.123456Z", 1'769'850'000'123},
      {"2026-01-31T04:30:00-04:30", 1'769'850'000'000},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-01-31T09:00:00", std::nullopt},
      {"2026-01-31T09:00Z", std::nullopt},
      {"2026-01-31T24:00:00Z", std::nullopt},
      {"2026-01-31T09:00:00.Z", std::nullopt},
      {"2026-01-31T09:00:00+1:00", std::nullopt},
      {"2026-13-01T09:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}
