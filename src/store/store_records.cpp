/*
 * Sorts a store's entries by their whole-number "at" and turns down every demo install.
 */
#include "store/store_records.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace tamlix::store {
namespace {

// Text, fractional or negative values of "at" count as no key, so such entries sort with those
// that lack it.
std::optional<std::uint64_t> entry_key(const core::json::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto at = entry.find("at");
  if (at == entry.end()) return std::nullopt;
  if (at->is_number_unsigned()) return at->get<std::uint64_t>();
  if (at->is_number_integer() && at->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(at->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::vector<core::json::Json> order_signed_entries(std::vector<core::json::Json> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const core::json::Json& a, const core::json::Json& b) {
    const auto ka = entry_key(a), kb = entry_key(b);
    // A keyless entry precedes nothing, not even another keyless one, which keeps this the strict
    // ordering stable_sort requires.
    if (!kb) return ka.has_value();
    return ka && *ka < *kb;
  });
  return entries;
}

Result<void> install_store_demo(std::string_view name) {
  return fail(fmt::format("{} is not one of the store's demos", name));
}

}  // namespace tamlix::store
