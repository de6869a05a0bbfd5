#pragma once
// A store's countersignature: the statement with which it approves one build
// of one app, signed by a key trusted for approvals, directly or through a
// delegation certificate from a root key. Checked before a store build is
// installed, before every launch of one, and when a newer one is kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/envelope.hpp"
#include "store/store_keys.hpp"

namespace tamlix::packages {

// What the checks trust, taken from a table of store keys and the revoked
// keys in force.
struct TrustRoots {
  std::vector<store::TrustedKey> countersign_keys;  // revoked ones included
  std::vector<store::TrustedKey> root_keys;
  // Keys that may sign the store's list and nothing else.
  std::vector<store::TrustedKey> list_keys;
  // The first-party release keys, and the maker's own apps they may approve.
  std::vector<std::string> first_party_keys;
  std::vector<std::string> own_app_ids;
  store::Revocations revoked;
};

// The program's own: the built-in keys and the revoked-keys list in force.
TrustRoots load_trust_roots(const std::filesystem::path& data_dir);
// The same from a given table (the first-party release key is the row that
// may countersign and nothing else).
TrustRoots trust_roots_from(std::span<const store::StoreKeyRow> rows, store::Revocations revoked,
                            std::vector<std::string> own_app_ids);

// What an accepted countersignature says.
struct Countersign {
  std::optional<std::string> store;
  std::optional<std::string> approved_at;
  std::string store_key;
  std::vector<std::string> replaces_keys;
  std::optional<std::string> submission;
  std::optional<std::string> developer_key;
  std::optional<std::string> certified_by;
};

// The countersignature's bytes against the roots, for this build: its
// manifest (null when unreadable), the exact bytes of its
// signature/checksums.json and the developer key id that signed it.
Result<Countersign> verify_certificate_chain(std::string_view countersign, const TrustRoots& roots,
                                             const core::json::Json& manifest, std::string_view checksums,
                                             const std::optional<std::string>& developer_key);

// False only for the first-party release key approving an app that is not
// one of the maker's own.
bool first_party_key_scope(const TrustRoots& roots, std::string_view key_id, std::string_view app_id);

}  // namespace tamlix::packages
