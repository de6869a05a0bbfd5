/*
 * Decides whether a store's approval of one app build is accepted, and under which key. The trust
 * roots are sorted from a table of store keys, and the verifier takes them together with the
 * countersignature, the manifest, the checksums bytes and the developer key. It first settles
 * which keys may approve, adding at most one delegated by a root-signed certificate, then checks
 * the signature, and only after that compares the signed payload with the build. Each refusal
 * comes back as a sentence saying why.
 */
#include "packages/vapp_chain.hpp"

#include <limits>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "design_docs/date_window.hpp"
#include "packages/vapp_manifest.hpp"

namespace tamlix::packages {
namespace {

using core::json::Json;

// The maker's own apps, which its first-party release key may approve; fixed
// when the program is built, none in this build.
const std::vector<std::string>& builtin_own_app_ids() {
  static const std::vector<std::string> ids;
  return ids;
}

// A delegated key and the term of its certificate.
struct Delegation {
  store::TrustedKey key;
  std::int64_t not_before_ms = 0, not_after_ms = 0;
  std::string not_before, not_after;
  std::string root;
};

// Sixteen characters, digits or a to f; capitals fail. One spelling per key matters because
// check_certificate looks the id up in the revoked keys by exact text.
bool lower_hex_id(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s)
    if (!core::is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

// One certificate of the list: the delegation it grants, or why not.
Result<Delegation> check_certificate(const core::json::Json& element, const TrustRoots& roots) {
  // The element is written out again as text because the envelope check takes text. Revoked root
  // keys are taken out first, so revoking a root key also ends the delegations it signed.
  auto signed_cert = store::check_signed_envelope(element.dump(), "its certificate",
                                                  store::keys_without_revoked(roots.revoked, roots.root_keys));
  if (!signed_cert) return fail(core::replace_all(signed_cert.error(), "a store key", "a root key"));
  auto parsed = core::json::parse_text(signed_cert->payload);
  if (!parsed) return fail("its certificate's payload is not JSON");
  const core::json::Json& cert = *parsed;
  if (json_str(cert, "format") != "tamlix.store-delegation/1")
    return fail("its certificate is not tamlix.store-delegation/1");
  const auto key_id = json_str(cert, "keyId");
  if (!key_id || !lower_hex_id(*key_id)) return fail("its certificate has no keyId");
  const auto public_text = json_str(cert, "publicKey");
  const auto spki = public_text ? core::base64_decode(*public_text) : std::nullopt;
  if (!spki) return fail("its certificate has no publicKey");
  const auto raw = core::ed25519_spki_raw(*spki);
  if (json_str(cert, "algorithm") != "ed25519" || !raw) return fail("its certificate's key is not an ed25519 key");
  // The id is only stated in the certificate, so it has to be matched with the key itself;
  // otherwise a key could go by another key's id in the revocation and signer checks.
  auto key = store::check_pinned_key(*key_id, core::hex_encode(*raw));
  if (!key) return fail("its certificate's keyId isn't its key's");
  const core::json::Json& use = json_member(cert, "use");
  // A use that is missing or not a list starts out bad, and a list without any text fails through
  // any_use. ["index", "countersign"] passes, ["index"] passes here but is turned away further
  // down, and ["countersign", "root"] is bad because of its second word.
  bool any_use = false, bad_use = !use.is_array(), countersign = false;
  for (const core::json::Json& u : use.is_array() ? use : core::json::Json::array()) {
    if (!u.is_string()) continue;
    any_use = true;
    const std::string& word = u.get_ref<const std::string&>();
    countersign = countersign || word == "countersign";
    bad_use = bad_use || (word != "index" && word != "countersign");
  }
  if (bad_use || !any_use) return fail("its certificate has a bad use");
  const auto not_before = json_str(cert, "notBefore"), not_after = json_str(cert, "notAfter");
  // No date-time from year 0 on reads as the smallest number.
  constexpr std::int64_t kUnread = std::numeric_limits<std::int64_t>::min();
  const std::int64_t nb = not_before ? core::parse_rfc3339_ms(*not_before).value_or(kUnread) : kUnread;
  const std::int64_t na = not_after ? core::parse_rfc3339_ms(*not_after).value_or(kUnread) : kUnread;
  if (nb == kUnread || na == kUnread || nb >= na) return fail("its certificate has bad notBefore/notAfter");
  // The caller adds this key to the approval keys after the revoked ones were filtered out, so its
  // own revocation has to be looked up here; a certificate can't bring a revoked key back.
  if (auto it = roots.revoked.revoked.find(std::string(*key_id)); it != roots.revoked.revoked.end())
    return fail(fmt::format("its certificate is for store key {}, which the App Store's root key revoked on {} ({})",
                            *key_id, it->second.at, it->second.reason));
  if (!countersign) return fail(fmt::format("its certificate lets store key {} sign only the list", *key_id));
  return Delegation{std::move(*key), nb, na, std::string(*not_before), std::string(*not_after),
                    std::move(signed_cert->key_id)};
}

}  // namespace

TrustRoots trust_roots_from(std::span<const store::StoreKeyRow> rows, store::Revocations revoked,
                            std::vector<std::string> own_app_ids) {
  TrustRoots roots;
  roots.countersign_keys = store::store_keys_of_use(rows, "countersign");
  roots.root_keys = store::store_keys_of_use(rows, "root");
  // Index without countersign makes a list key, countersign alone makes a first-party key, and a
  // row with both goes in neither list. Rows whose id and key fail the pinned check are skipped.
  for (const store::StoreKeyRow& row : rows) {
    const bool index = core::among(row.uses, "index"), counter = core::among(row.uses, "countersign");
    auto key = store::check_pinned_key(row.key_id, row.public_hex);
    if (!key) continue;
    if (index && !counter) roots.list_keys.push_back(*key);
    if (counter && row.uses.size() == 1) roots.first_party_keys.push_back(key->key_id);
  }
  roots.own_app_ids = std::move(own_app_ids);
  roots.revoked = std::move(revoked);
  return roots;
}

TrustRoots load_trust_roots(const std::filesystem::path& data_dir) {
  return trust_roots_from(store::builtin_store_key_rows(), store::effective_revoked_keys(data_dir),
                          builtin_own_app_ids());
}

bool first_party_key_scope(const TrustRoots& roots, std::string_view key_id, std::string_view app_id) {
  return !core::among(roots.first_party_keys, key_id) || core::among(roots.own_app_ids, app_id);
}

Result<Countersign> verify_certificate_chain(std::string_view countersign, const TrustRoots& roots,
                                             const core::json::Json& manifest, std::string_view checksums,
                                             const std::optional<std::string>& developer_key) {
  std::vector<store::TrustedKey> approval = store::keys_without_revoked(roots.revoked, roots.countersign_keys);
  std::optional<Delegation> delegation;
  std::vector<std::string> refused;
  if (auto outer = core::json::parse_text(countersign); outer && json_member(*outer, "certificates").is_array()) {
    for (const core::json::Json& element : json_member(*outer, "certificates")) {
      auto cert = check_certificate(element, roots);
      if (!cert) {
        refused.push_back(cert.error());
        continue;
      }
      // The first certificate that holds is used and the rest aren't read. Reasons for the ones
      // refused before it are kept for the error text.
      approval.push_back(cert->key);
      delegation = std::move(*cert);
      break;
    }
  }

  auto checked = store::check_signed_envelope(countersign, "the countersignature", approval);
  if (!checked) {
    // The signature has already failed, so these further checks only choose a better reason: first
    // whether a revoked approval key signed, then whether a list key did. Neither leads to
    // acceptance.
    if (auto any = store::check_signed_envelope(countersign, "the countersignature", roots.countersign_keys))
      if (auto revoked = store::signer_revoked(roots.revoked, "the countersignature", any->key_id)) return fail(*revoked);
    if (store::check_signed_envelope(countersign, "the countersignature", roots.list_keys))
      return fail("the countersignature is signed by the App Store's list key, which may sign only the list, never an "
                  "app's approval");
    if (refused.empty()) return fail(checked.error());
    std::string joined;
    for (const std::string& r : refused) joined += (joined.empty() ? "" : "; ") + r;
    return fail(fmt::format("{} ({})", checked.error(), joined));
  }
  const std::string& signer = checked->key_id;
  // With another approval key as signer the certificate played no part, so its term isn't applied
  // and certified_by stays empty.
  if (delegation && delegation->key.key_id != signer) delegation.reset();

  auto parsed = core::json::parse_text(checked->payload);
  if (!parsed) return fail("the countersignature's payload is not JSON");
  const core::json::Json& p = *parsed;
  if (json_str(p, "format") != "tamlix.countersign/1") return fail("the countersignature is not tamlix.countersign/1");
  for (std::string_view key : {"id", "version", "build"})
    if (json_member(p, key) != json_member(manifest, key)) return fail("the countersignature is for another app or build");
  // The hash covers the exact bytes of signature/checksums.json, so the approval is tied to the
  // package's contents and not only to its id, version and build.
  if (json_str(p, "checksums") != core::sha256_hex(checksums))
    return fail("the countersignature names other files: the package changed after the store approved it");
  const auto named = json_str(p, "developerKey");
  // A signed package needs its own key id named here, since an unset value differs from any id. An
  // unsigned package needs no id named, so an approval can't be moved between signed and unsigned
  // builds.
  if (developer_key ? named != *developer_key : named.has_value())
    return fail("the countersignature names another developer key");
  if (core::among(roots.first_party_keys, signer)) {
    const std::string id(json_str(p, "id").value_or(""));
    if (!first_party_key_scope(roots, signer, id))
      return fail(fmt::format("the countersignature is by the App Store's first-party release key, which may approve "
                              "only the store's own apps, not {}",
                              id));
    if (!json_member(p, "developerKey").is_null() || !json_member(p, "submission").is_null())
      return fail("the countersignature is by the App Store's first-party release key, which never approves a "
                  "developer's signed package or a submission");
  }
  // A delegated key is judged by when the approval was made, not by the present time, so an
  // approval made within the term still holds after the certificate runs out.
  if (delegation) {
    const std::string approved(json_str(p, "approvedAt").value_or(""));
    if (!design_docs::in_date_window(delegation->not_before_ms, delegation->not_after_ms, approved))
      return fail(fmt::format("the countersignature was made {}, outside its key's delegation ({} to {})", approved,
                              delegation->not_before, delegation->not_after));
  }
  Countersign out;
  out.store = json_string(p, "store");
  out.approved_at = json_string(p, "approvedAt");
  out.store_key = signer;
  if (developer_key)
    for (const core::json::Json& k : json_member(p, "replacesKeys").is_array() ? json_member(p, "replacesKeys") : core::json::Json::array())
      if (k.is_string()) out.replaces_keys.push_back(k.get<std::string>());
  out.submission = json_string(p, "submission");
  out.developer_key = developer_key;
  if (delegation) out.certified_by = delegation->root;
  return out;
}

}  // namespace tamlix::packages
