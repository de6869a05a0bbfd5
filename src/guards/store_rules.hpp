#pragma once
// The two rules about apps and stores that the company policy applies to
// its company stores: the app id form, and a store's address.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::guards {

// 1 to 64 characters of a-z, 0-9 and "-", with no "-" at either end.
bool is_valid_app_id(std::string_view id);

// The store address in its normal form ("{scheme}://{host}{:port}{path}"), or
// why it cannot be one: plain http only reaches this computer or the owner's
// own network, and a path must not climb out of its folder.
Result<std::string> validate_store_address(std::string_view text);

}  // namespace tamlix::guards
