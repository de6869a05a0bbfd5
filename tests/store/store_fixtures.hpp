#pragma once
// Keys and signed documents made here, for stores that the tests serve.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "store/envelope.hpp"

namespace tamlix::test {

inline core::Ed25519Seed test_seed(unsigned char fill) {
  core::Ed25519Seed s;
  s.bytes.fill(fill);
  return s;
}

inline std::string public_hex(const core::Ed25519Seed& s) { return core::hex_encode(core::ed25519_public_of(s)); }

inline store::TrustedKey trusted_key(const core::Ed25519Seed& s) {
  return store::parse_public_key_raw(public_hex(s)).value();
}

// A "tamlix.signed/1" envelope of the payload, signed by each seed in turn.
inline std::string signed_envelope(std::string_view payload, std::initializer_list<core::Ed25519Seed> signers) {
  nlohmann::ordered_json signatures = nlohmann::ordered_json::array();
  for (const auto& s : signers)
    signatures.push_back({{"algorithm", "ed25519"},
                          {"keyId", trusted_key(s).key_id},
                          {"signature", core::base64_encode(core::ed25519_sign(s, payload))}});
  return nlohmann::ordered_json{
      {"format", "tamlix.signed/1"}, {"payload", core::base64_encode(payload)}, {"signatures", signatures}}
      .dump();
}

// An RFC 3339 UTC time `ms` milliseconds after 1970.
inline std::string rfc3339(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace tamlix::test
