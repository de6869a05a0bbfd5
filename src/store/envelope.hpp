#pragma once
// The signed envelope ("tamlix.signed/1") that every document of a store
// travels in, and the keys it is checked against. The envelope knows nothing
// of stores: callers give the bytes, a label for the sentences and the keys
// they trust, and get back the signed bytes and the key that signed them.
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// One Ed25519 key a caller trusts, with the id derived from it.
struct TrustedKey {
  std::string key_id;
  core::Ed25519Key key;
};

struct SignedPayload {
  std::string payload;
  std::string key_id;
};

// The envelope's bytes checked against the keys; the payload and the id of
// the key whose signature held, or the first failure as a sentence that
// begins with the label.
Result<SignedPayload> check_signed_envelope(std::string_view bytes, std::string_view label,
                                            const std::vector<TrustedKey>& keys);
// The same, the payload only.
Result<std::string> verify_signed_envelope(std::string_view bytes, std::string_view label,
                                           const std::vector<TrustedKey>& keys);
// An envelope that came as a member of a larger document: the same checks
// without the JSON step, "this reader trusts" in the last sentence, and the
// payload given back parsed.
Result<core::json::Json> open_signed_value(const core::json::Json& envelope, std::string_view label,
                                           const std::vector<TrustedKey>& keys);

// A key from the hex text of its 32 raw bytes (blanks around it allowed).
Result<TrustedKey> parse_public_key_raw(std::string_view hex);
// The same, the derived id required to be `key_id`: every key built into the
// program is checked so.
Result<TrustedKey> check_pinned_key(std::string_view key_id, std::string_view hex);

}  // namespace tamlix::store
