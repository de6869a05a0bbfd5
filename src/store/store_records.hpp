#pragma once
// The order in which a store's view lists its signed entries, and the
// store's demo installer.
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::store {

// Entries with a whole-number "at" first, by it; the rest after them; equal
// keys, and every entry without one, keep their list order.
std::vector<core::json::Json> order_signed_entries(std::vector<core::json::Json> entries);

// The store has no demos to install here: every name is refused.
Result<void> install_store_demo(std::string_view name);

}  // namespace tamlix::store
