#pragma once
// The cryptography the program shares: random bytes, hex, SHA-256, HKDF and
// Ed25519 with the strict checks every signed file of ours is held to. All of
// it is OpenSSL's libcrypto underneath; what is our own is the strictness.
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::core {

// ---- Random ----

// `n` bytes from the system's entropy source.
Result<std::string> random_bytes(std::size_t n);

// ---- Hex ----

// Two lower-case hex digits a byte.
std::string hex_encode(std::string_view bytes);
// An even number of hex digits of either case, each pair one byte.
std::optional<std::string> hex_decode(std::string_view text);

// ---- SHA-256 ----

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view bytes);
// 64 lower-case hex digits of a digest, and of the SHA-256 of some bytes.
std::string to_hex(const Digest& digest);
std::string sha256_hex(std::string_view bytes);

// SHA-256 of bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  Digest finish();

 private:
  void* ctx_;
};

// The file hashed in 1 MiB reads: 64 lower-case hex digits, or
// "could not read {}: {}" with the path and the system's reason.
Result<std::string> sha256_file_hex(const std::filesystem::path& file);

// ---- HKDF ----

// HKDF (RFC 5869) with SHA-256: `length` bytes (at most 255 × 32).
std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length);

// ---- Ed25519 ----

// A public key whose 32 bytes are the canonical encoding of a point on the
// curve. Only ed25519_public_key makes one.
struct Ed25519Key {
  std::array<unsigned char, 32> raw{};
  // OpenSSL's form of the key, made once: making it costs a third of a
  // verification, and threads that verify at once would queue on its locks.
  std::shared_ptr<const void> openssl;
};

// The key of 32 raw bytes; none when they are not 32 bytes, encode a y at or
// above the field's prime, or name no point of the curve.
std::optional<Ed25519Key> ed25519_public_key(std::string_view raw);

// RFC 8032 verification in its strict form: the signature is 64 bytes, its
// scalar below the group order, and neither its R nor the key of small order.
bool ed25519_verify(const Ed25519Key& key, std::string_view message, std::string_view signature);

// The DER SubjectPublicKeyInfo of an Ed25519 key (RFC 8410): the fixed
// 12-byte header, then the 32 key bytes.
inline constexpr std::string_view kEd25519SpkiPrefix{"\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12};
std::string ed25519_spki(std::string_view raw);
// The 32 key bytes of a 44-byte SPKI form with the Ed25519 header; none otherwise.
std::optional<std::string_view> ed25519_spki_raw(std::string_view spki);
// The key id: the first 16 lower-case hex digits of the SHA-256 of the SPKI form.
std::string spki_key_id(std::string_view spki);

// A signing key: the 32-byte seed (RFC 8032), wiped when dropped.
struct Ed25519Seed {
  std::array<unsigned char, 32> bytes{};
  Ed25519Seed() = default;
  Ed25519Seed(const Ed25519Seed&) = default;
  Ed25519Seed& operator=(const Ed25519Seed&) = default;
  ~Ed25519Seed();
};

// The 32 raw bytes of the seed's public key.
std::string ed25519_public_of(const Ed25519Seed& seed);
// The 64-byte signature of the message, unchanged (no prehash).
std::string ed25519_sign(const Ed25519Seed& seed, std::string_view message);

// Overwrites the bytes with zeros in a way the optimiser keeps.
// Whether the signature is the key's SHA-256 signature (RSA PKCS #1 v1.5 or
// ECDSA) of the message; the key as a DER SubjectPublicKeyInfo.
bool spki_sha256_verify(std::string_view spki_der, std::string_view message, std::string_view signature);

void wipe(void* data, std::size_t size);

}  // namespace tamlix::core
