/*
 * Checks signed JSON envelopes against Ed25519 keys the caller trusts, and gives back the decoded
 * payload. Raw bytes and already parsed envelopes both end in check_parsed, which tests format,
 * payload and signatures in that order and stops at the first failure. Successful checks are
 * remembered in one process-wide set behind a mutex, so threads can share it. The key parsers
 * derive a key's id from the key itself, so an id and its key can't drift apart.
 */
#include "store/envelope.hpp"

#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tamlix::store {
namespace {

using core::json::Json;

// Signatures already verified in this process, by the SHA-256 of key,
// signature and payload: the store threads check the same lists round after
// round, and a large store's view holds hundreds of signed entries.
class VerifiedSignatures {
 public:
  bool holds(const TrustedKey& key, std::string_view signature, std::string_view payload) {
    const std::string id = fingerprint(key, signature, payload);
    {
      std::lock_guard held(lock_);
      if (seen_.contains(id)) return true;
    }
    // Runs without the lock, so a slow check doesn't hold up other threads. Two threads may verify
    // the same triple at once; the second insert then changes nothing. Failures aren't remembered
    // and are checked again each time.
    if (!core::ed25519_verify(key.key, payload, signature)) return false;
    std::lock_guard held(lock_);
    // Emptying the whole set bounds its memory; the only cost is verifying again.
    if (seen_.size() >= kKept) seen_.clear();
    seen_.insert(id);
    return true;
  }

 private:
  static constexpr std::size_t kKept = 8192;
  // The parts are hashed with no separator. That is unambiguous because check_parsed passes on
  // only 64-byte signatures, so the payload can't lend bytes to the signature.
  static std::string fingerprint(const TrustedKey& key, std::string_view signature, std::string_view payload) {
    core::Sha256 h;
    h.update(std::string_view(reinterpret_cast<const char*>(key.key.raw.data()), key.key.raw.size()));
    h.update(signature);
    h.update(payload);
    const auto d = h.finish();
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
  }
  std::mutex lock_;
  std::unordered_set<std::string> seen_;
};

VerifiedSignatures verified;

struct Checked {
  std::string payload;
  std::string key_id;
};

// Steps 2 to 8 over a parsed envelope; `trusts` ends the last sentence.
Result<Checked> check_parsed(const Json& env, std::string_view label, const std::vector<TrustedKey>& keys,
                             std::string_view trusts) {
  // A value that isn't an object leaves the pointer null and fails below, before the later lookups
  // that need an object.
  const Json* format = env.is_object() && env.contains("format") ? &env["format"] : nullptr;
  if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != "tamlix.signed/1")
    return fail(fmt::format("{}: format must be tamlix.signed/1", label));
  if (!env.contains("payload") || !env["payload"].is_string()) return fail(fmt::format("{}: no payload", label));
  const std::string& text = env["payload"].get_ref<const std::string&>();
  auto payload = core::base64_decode(text);
  if (!payload) return fail(fmt::format("{}: payload is not base64", label));
  // Lenient decoding can map several texts to the same bytes: QQ== and QR== both stand for the
  // letter A. Encoding again leaves just one accepted spelling for a payload.
  if (core::base64_encode(*payload) != text) return fail(fmt::format("{}: payload is not canonical base64", label));
  if (!env.contains("signatures") || !env["signatures"].is_array()) return fail(fmt::format("{}: no signatures", label));
  // Entries of another algorithm or a wrong shape are passed over, not refused, so one good
  // signature among them is enough.
  for (const Json& sig : env["signatures"]) {
    if (!sig.is_object() || core::json::text_of(sig, "algorithm") != "ed25519") continue;
    if (!sig.contains("keyId") || !sig["keyId"].is_string() || !sig.contains("signature") ||
        !sig["signature"].is_string())
      continue;
    const std::string& key_id = sig["keyId"].get_ref<const std::string&>();
    // The keyId only selects which keys to try; the signature decides. If several keys share the
    // id, each is tried in turn.
    for (const TrustedKey& key : keys) {
      if (key.key_id != key_id) continue;
      auto bytes = core::base64_decode(sig["signature"].get_ref<const std::string&>());
      if (!bytes || bytes->size() != 64) continue;
      if (verified.holds(key, *bytes, *payload)) return Checked{std::move(*payload), key.key_id};
    }
  }
  // An empty key list or an empty signatures array ends here too.
  return fail(fmt::format("{}: not signed by a store key {} trusts", label, trusts));
}

}  // namespace

Result<SignedPayload> check_signed_envelope(std::string_view bytes, std::string_view label,
                                            const std::vector<TrustedKey>& keys) {
  auto env = core::json::parse_text(bytes);
  if (!env) return fail(fmt::format("{} is not JSON", label));
  auto checked = TAMLIX_TRY(check_parsed(*env, label, keys, "this Tamlix"));
  return SignedPayload{std::move(checked.payload), std::move(checked.key_id)};
}

Result<std::string> verify_signed_envelope(std::string_view bytes, std::string_view label,
                                           const std::vector<TrustedKey>& keys) {
  return TAMLIX_TRY(check_signed_envelope(bytes, label, keys)).payload;
}

Result<Json> open_signed_value(const Json& envelope, std::string_view label, const std::vector<TrustedKey>& keys) {
  auto checked = TAMLIX_TRY(check_parsed(envelope, label, keys, "this reader"));
  // Parsed only after a signature held, so unsigned text never reaches this step.
  auto value = core::json::parse_text(checked.payload);
  if (!value) return fail(fmt::format("{}: payload is not JSON", label));
  return std::move(*value);
}

Result<TrustedKey> parse_public_key_raw(std::string_view hex) {
  auto raw = core::hex_decode(core::trim_text(hex));
  if (!raw) return fail("publicKeyRaw is not hex");
  if (raw->size() != 32) return fail("publicKeyRaw must be 32 bytes");
  auto key = core::ed25519_public_key(*raw);
  if (!key) return fail("signature error: the key is not a point of the Ed25519 curve");
  return TrustedKey{core::spki_key_id(core::ed25519_spki(*raw)), *key};
}

Result<TrustedKey> check_pinned_key(std::string_view key_id, std::string_view hex) {
  auto key = TAMLIX_TRY(parse_public_key_raw(hex));
  if (key.key_id != key_id) return fail(fmt::format("keyId {} doesn't match its key ({})", key_id, key.key_id));
  return key;
}

}  // namespace tamlix::store
