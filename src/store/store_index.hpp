#pragma once
// The store's signed index (catalog/signed.json): which catalog is current,
// what the store turned off, how long the list holds; and the file reference
// {path, bytes, sha256} by which a signed list vouches for another file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/envelope.hpp"
#include "store/stores_state.hpp"

namespace tamlix::store {

struct FileRef {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hex digits
};

struct StoreIndex {
  FileRef catalog;
  std::optional<FileRef> index;
  std::vector<Revoked> revoked;
  std::vector<RevokedKey> revoked_keys;
  std::string store;
  std::optional<std::string> org;
  std::uint64_t version = 0;
  std::int64_t made_at_ms = 0;
  std::int64_t expires_ms = 0;
  bool countersign_required = false;
  bool expired = false;
};

// How far ahead of this computer's clock a list may have been made.
inline constexpr std::int64_t kFutureSlackMs = 300'000;

// The index in the envelope, checked against the keys, the clock and the
// highest version accepted before from the same store (0 for none).
Result<StoreIndex> read_store_index(std::string_view bytes, const std::vector<TrustedKey>& keys, std::int64_t now_ms,
                                    std::uint64_t seen_version);

// A {path, bytes, sha256} object, or none.
std::optional<FileRef> read_file_ref(const core::json::Json& value);
// Whether the bytes are the file the reference names.
bool file_matches(const FileRef& ref, std::string_view bytes);
// A store's listing file parsed.
Result<core::json::Json> parse_listing(std::string_view bytes);

// The `revoked` entries of a signed list; sentences begin with the label.
Result<std::vector<Revoked>> read_revoked_entries(const core::json::Json& list, std::string_view label);
// A member that is an integer of 1 or more; an RFC 3339 time in milliseconds.
std::optional<std::uint64_t> positive_member(const core::json::Json& o, const char* key);
std::optional<std::int64_t> time_member(const core::json::Json& o, const char* key);

// 16 hex digits in either case (lower-cased), or none.
std::optional<std::string> hex16(const core::json::Json& value);
// A string that is not blank after trimming.
bool is_filled_text(const core::json::Json& value);

}  // namespace tamlix::store
