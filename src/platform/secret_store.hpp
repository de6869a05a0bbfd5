#pragma once
// The desktop's keyring (the Secret Service, through libsecret loaded only
// when a secret is first asked for): a secret kept under a service and an
// account name, looked up and cleared. Without libsecret or a running
// keyring every call says the keyring is not available.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::platform {

struct SecretKey {
  std::string service;  // "com.tamlix.app.mail", say
  std::string account;
};

inline constexpr std::string_view no_keyring_sentence =
    "the system keyring is not available on this computer (no Secret Service is running)";

Result<void> store_secret(const SecretKey& key, std::string_view label, std::string_view secret);
// None when the keyring holds nothing under the key.
Result<std::optional<std::string>> lookup_secret(const SecretKey& key);
Result<void> clear_secret(const SecretKey& key);

}  // namespace tamlix::platform
