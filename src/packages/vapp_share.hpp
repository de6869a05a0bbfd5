#pragma once
// A private share inside the package it carries (signature/share.json): the
// people an app build is for, signed by its maker, with the content key
// sealed to each person's device. This reads and checks one against its
// package; making one is the owner's side, in purchases.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "packages/vapp.hpp"

namespace tamlix::packages {

inline constexpr std::size_t kShareMaxPeople = 25;
inline constexpr std::int64_t kShareMaxSeconds = 31'622'400;  // 366 days
inline constexpr std::string_view kSharingCodePrefix = "zorvshare1";

struct ShareRecipient {
  std::string install_id;
  std::string key;                             // 33 bytes, compressed SEC1
  std::map<std::string, std::string> keys;     // content key id -> sealed key
};

struct ReceivedShare {
  std::string by;
  std::int64_t issued_at = 0;
  std::optional<std::int64_t> expires_at;
  std::vector<ShareRecipient> recipients;
};

// Every check of the share that needs only it and its package, in order;
// the refusal is "This private share is damaged: {}".
Result<ReceivedShare> read_share(const Package& package, std::string_view share_json);

// The HKDF info a content key is sealed under: "tamlix.share/1", the app id,
// its build and the content key id, joined by single spaces.
std::string share_key_info(std::string_view app_id, std::uint64_t build, std::string_view key_id);

// The owner's sharing code: prefix, install id and the compressed device key
// in URL-safe Base64 without padding, joined by ".".
std::string sharing_code(std::string_view install_id, std::string_view compressed_key);

// The content key of a share, opened with this device's key, and the nonce
// of every encrypted file by path.
struct ShareLock {
  std::string key;
  std::map<std::string, std::string> nonces;
  ShareLock() = default;
  ShareLock(const ShareLock&) = default;
  ShareLock& operator=(const ShareLock&) = default;
  ~ShareLock();
};

struct DeviceKey;

// None when the share encrypts nothing (no signature/encryption.json);
// refused when this device is not among its people or its key does not open.
Result<std::optional<ShareLock>> unlock_share(const Package& package, const ReceivedShare& share,
                                              const DeviceKey& device);

// "{} was shared privately with other people, not with this Tamlix…"
std::string not_shared_here_text(std::string_view app_name);

}  // namespace tamlix::packages
