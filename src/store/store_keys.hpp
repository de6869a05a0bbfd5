#pragma once
// The store keys built into the program, and the App Store's list of store
// keys it has revoked: kept in the data folder, chosen against the built-in
// list, its serial only ever rising.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/envelope.hpp"

namespace tamlix::store {

// One row of a table of store keys: its id, its raw key in hex, and what it
// may sign: "index" (the store's list), "countersign" (an app's approval),
// "root" (the revoked-keys list and delegation certificates).
struct StoreKeyRow {
  std::string_view key_id;
  std::string_view public_hex;
  std::span<const std::string_view> uses;
};

// The program's own table, from the build's "keyId|hex|use,use" entries
// (joined by ";"). The maker's store keys are public values fixed when the
// program is built; a build made without them carries none.
std::span<const StoreKeyRow> builtin_store_key_rows();
// Rows of such a text; the rows point into `text` and into `uses`, which
// must outlive them.
std::vector<StoreKeyRow> parse_store_key_rows(std::string_view text, std::vector<std::string_view>& uses);

// The keys of a table whose uses hold `use`, in table order; a row whose key
// does not match its id is left out.
std::vector<TrustedKey> store_keys_of_use(std::span<const StoreKeyRow> rows, std::string_view use);
std::vector<TrustedKey> builtin_store_key(std::string_view use);

struct RevokedKey {
  std::string key_id;
  std::string reason;
  std::string at;
};
TAMLIX_RECORD(RevokedKey,
  (key_id, "keyId", req),
  (reason, req),
  (at, req));

struct Revocations {
  std::uint64_t serial = 0;
  std::map<std::string, RevokedKey> revoked;  // by key id
};

// A revoked-keys list: its envelope checked against the keys, then its payload.
Result<Revocations> read_revoked_keys(std::string_view bytes, const std::vector<TrustedKey>& keys);

// apps/store-revoked-keys.json in the data folder.
std::filesystem::path store_revoked_keys_path(const std::filesystem::path& data_dir);

// The list in force: the kept one when it verifies with the root keys and
// its serial is above the built-in list's (serial 0, empty), else that.
Revocations effective_revoked_keys(const std::filesystem::path& data_dir);
Revocations effective_revoked_keys(const std::filesystem::path& data_dir, const std::vector<TrustedKey>& root_keys);

// The sentence for a document signed by a revoked key, or none.
std::optional<std::string> signer_revoked(const Revocations& revocations, std::string_view label,
                                          std::string_view key_id);

// The keys less the revoked ones, in their order.
std::vector<TrustedKey> keys_without_revoked(const Revocations& revocations, const std::vector<TrustedKey>& keys);

}  // namespace tamlix::store
