#pragma once
// P-256: keys, Diffie-Hellman, ES256 signatures with deterministic nonces,
// and the AES-128-GCM sealing that goes with them. OpenSSL's libcrypto does
// the arithmetic.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::core {

// A private scalar in [1, n), 32 bytes big-endian, wiped when dropped.
struct P256Secret {
  std::array<unsigned char, 32> bytes{};
  P256Secret() = default;
  P256Secret(const P256Secret&) = default;
  P256Secret& operator=(const P256Secret&) = default;
  ~P256Secret();
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// The scalar of exactly 32 bytes, when it is one; none for zero or a value
// not below the group order.
std::optional<P256Secret> p256_secret_of(std::string_view bytes);

// A fresh key: up to 8 draws from the system's random source.
Result<P256Secret> new_p256_key();

// The public point: uncompressed 0x04, X, Y (65 bytes), or compressed (33).
std::string p256_public_of(const P256Secret& secret, bool compressed = false);

// Whether the bytes are a point of the curve in SEC1 form, either form (not infinity).
bool is_p256_point(std::string_view sec1);

// The 32-byte X coordinate of secret × point; an error for a bad point.
Result<std::string> p256_shared_x(const P256Secret& secret, std::string_view point);

// ECDSA over SHA-256 of the message with the nonce of RFC 6979, as the 64
// bytes r then s.
std::string es256_sign(const P256Secret& secret, std::string_view message);

// Whether the 64-byte r‖s is a valid signature of the message by the point.
bool es256_verify(std::string_view point, std::string_view message, std::string_view signature);

// AES-128-GCM without associated data: the ciphertext followed by the
// 16-byte tag; none when the cipher fails or the sizes are wrong.
std::optional<std::string> aes128gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain);
// The plain text of a sealed text, when its tag holds.
std::optional<std::string> aes128gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed);

}  // namespace tamlix::core
