#pragma once
// The two rules about apps and stores that the company policy applies to
// its company stores: the app id form, and a store's address.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::guards {

// 1 to 64 characters of a-z, 0-9 and "-", with no "-" at either end.
bool is_valid_app_id(std::string_view id);

// Plain http reaches only a store on this computer: anything between it and
// another machine could read or change the lists and packages.
inline constexpr std::string_view kStoreNotHttps = "a store's address must be https (http only on this computer)";

// The store address in the one form it is kept and compared in: scheme, host,
// the port when not the scheme's own, and a path ending in "/" ("index.html"
// and then "welcome" cut from its end), no query or fragment; or why it
// cannot be one.
Result<std::string> validate_store_address(std::string_view text);

}  // namespace tamlix::guards
