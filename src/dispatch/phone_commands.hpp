#pragma once
// The Settings phone panel's commands. Each change of phone.json is made
// under the file's lock, from before the read until after the write, and
// answers the fresh status; `link` is what the phone link server provides.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "dispatch/phone_settings.hpp"

namespace tamlix::dispatch {

// The example host the address refusals end with.
inline constexpr std::string_view PUBLIC_URL_EXAMPLE = "phone.example.com";

Result<PhoneStatus> phone_set(const std::filesystem::path& data_dir, const std::filesystem::path& home, bool enabled,
                              const PhoneLinkHooks& link);
Result<PhoneStatus> phone_new_link(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                   const PhoneLinkHooks& link);
Result<PhoneStatus> phone_set_public(const std::filesystem::path& data_dir, const std::optional<std::string>& url,
                                     const PhoneLinkHooks& link);
Result<PhoneStatus> phone_set_access(const std::filesystem::path& data_dir, const std::string& client_id,
                                     const std::string& client_secret, const PhoneLinkHooks& link);
// `network` is the current network as identified just before (none: no router answered).
Result<PhoneStatus> phone_trust_network(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                        const std::optional<NetworkId>& network, const PhoneLinkHooks& link);
Result<PhoneStatus> phone_forget_network(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                         const std::string& id, const PhoneLinkHooks& link);

// The same-Wi-Fi road: "off" (the default), "home" (open on the trusted home
// networks) or "any" (open on every network); the link listens again.
Result<PhoneStatus> phone_set_lan_road(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                       const std::string& road, const PhoneLinkHooks& link);

// The key id of the push key found in the Downloads folder and saved.
Result<std::string> phone_apns_add(const std::filesystem::path& downloads, const std::filesystem::path& data_dir);
Result<void> phone_apns_clear(const std::filesystem::path& data_dir);

// 8 to 135 characters ending ".access", hex digits before it.
bool is_access_client_id(std::string_view id);
// 1 to 128 hex digits.
bool is_access_client_secret(std::string_view secret);

}  // namespace tamlix::dispatch
