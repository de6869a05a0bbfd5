#pragma once
// A person's or a company's store view (catalog/signed.json of such a
// store): a signed head and one signed entry per app, checked against the
// store's keys; and the catalog and index rebuilt from them, which the
// store's served files must equal.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/envelope.hpp"
#include "store/stores_state.hpp"

namespace tamlix::store {

struct StoreHead {
  core::json::Json payload;
  std::uint64_t version = 0;
  std::int64_t made_at_ms = 0;
  std::int64_t expires_ms = 0;
  std::vector<Revoked> revoked;
};

// Whether the document has the shape of a store view.
Result<void> check_store_view_shape(const core::json::Json& view);
Result<StoreHead> check_store_head(const core::json::Json& head, const std::vector<TrustedKey>& keys, std::int64_t now_ms,
                                   std::uint64_t seen_version, std::string_view company);

// The whole view: its shape, its head, then every entry in order (their
// signatures verified on a few threads first), the first fault said.
struct CheckedView {
  StoreHead head;
  std::vector<core::json::Json> entries;  // the entries' payloads, in order
};
Result<CheckedView> check_store_view(const core::json::Json& view, const std::vector<TrustedKey>& keys,
                                     std::int64_t now_ms, std::uint64_t seen_version, std::string_view company);

struct StoreViewFiles {
  core::json::Json catalog;
  core::json::Json index;
};
// The catalog and index the head's catalog and the entries make.
StoreViewFiles build_store_view(const core::json::Json& head_catalog, const std::vector<core::json::Json>& entries);

}  // namespace tamlix::store
