#pragma once
// The signature/ folder: the developer's checksums and signature that a
// package carries, the copies and the trust record ("trust.json", the seal)
// that an installed build keeps, and the key forms every signature uses.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "packages/vapp.hpp"

namespace tamlix::packages {

// The app came as a private share.
struct Shared {
  std::string by;
  std::uint32_t people = 0;
  std::optional<std::uint64_t> expires_at;
  std::uint64_t issued_at = 0;
  bool encrypted = false;
};
TAMLIX_RECORD(Shared,
  (by, req),
  (people, req),
  (expires_at, opt | omit_empty),
  (issued_at, req),
  (encrypted));

// How one installed build was trusted when it was installed.
struct Trust {
  std::string source;
  std::optional<std::string> store;
  std::optional<std::string> store_address;
  std::optional<std::string> developer_key;
  bool countersigned = false;
  bool legacy = false;
  std::uint64_t sealed_at = 0;
  std::optional<Shared> shared;
};
TAMLIX_RECORD(Trust,
  (source, req),
  (store, opt),
  (store_address, opt),
  (developer_key, opt),
  (countersigned),
  (legacy),
  (sealed_at, req),
  (shared, opt | omit_empty));

// The 44-byte SPKI form of a raw Ed25519 key, and its key id.
std::string developer_public_key(std::string_view raw);
std::string developer_key_id(std::string_view spki);

// The developer's signature over signature/checksums.json of the entries:
// none for an unsigned package (no signature.json), the key id that signed,
// or the refusal.
Result<std::optional<std::string>> check_signature_file(const Files& files);

// The key signature/signature.json names, checked as a key and nothing else.
std::optional<core::Ed25519Key> signature_public_key(const Files& files);

// The build's trust record; none when it is missing or does not read whole.
std::optional<Trust> read_trust(const std::filesystem::path& build_dir);
std::string write_app_trust_json(const Trust& trust);

// Writes the build's signature folder: the package's checksums and
// signature, the store's countersignature when one came, the trust record last.
Result<void> write_signature_folder(const std::filesystem::path& build_dir, const Files& files,
                                    const std::optional<std::string>& countersign, const Trust& trust);

// The kinds a manifest's "permissions" asks for, in order.
std::vector<std::string> permission_kinds(const core::json::Json& permissions);

// A share's end as people read it: "3 Mar 2026" (UTC).
std::string share_expiry_text(std::uint64_t unix_secs);
// The sentence for a private share that has ended by `now`; none otherwise.
std::optional<std::string> share_ended_text(const Shared& shared, std::uint64_t now);

}  // namespace tamlix::packages
