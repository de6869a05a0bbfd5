#pragma once
// The public App Store's address, fixed when the program is built.
#include <string_view>

namespace tamlix::store {

// The host name of the public App Store, in lower case.
inline constexpr std::string_view kAppStoreHost = "store.tamlix.app";

// Its address: where the store is reached unless the owner set another.
inline constexpr std::string_view kPublicStoreAddress = "https://store.tamlix.app/";

}  // namespace tamlix::store
