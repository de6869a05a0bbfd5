#pragma once
// Web Push to the phone's web app: the subscriptions kept in phone.json, the
// VAPID key that signs every request, the aes128gcm message for one
// subscription, and the sender, one curl run per subscription.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/p256.hpp"

namespace tamlix::phone_push {

// One subscription of the phone's page; phone.json keeps at most six, oldest first.
struct PushSub {
  std::string endpoint;
  std::string p256dh;  // URL-safe Base64 of a 65-byte point
  std::string auth;    // URL-safe Base64 of 16 bytes
  std::int64_t at = 0;
};
TAMLIX_RECORD(PushSub, (endpoint, req), (p256dh, req), (auth, req), (at));

inline constexpr std::size_t PUSH_SUBS_KEPT = 6;

// The push service's status for one subscription, or why no answer came.
using PushOutcome = std::expected<std::uint16_t, std::string>;

// URL-safe Base64 read loosely: surrounding white space and trailing '='
// are dropped first. "not base64url" otherwise.
Result<std::string> decode_base64url(std::string_view text);

// The signing key of phone.json's `vapid`.
Result<core::P256Secret> parse_vapid_key(std::string_view vapid);
// Its public point, URL-safe Base64 of 65 bytes: what the page subscribes with.
Result<std::string> vapid_public_key(std::string_view vapid);

// The host of an https endpoint of a known push service (Apple's, Google's,
// Mozilla's, Microsoft's, or a subdomain of one), lower-cased; none for any
// other address. The host must be all there is between "https://" and the
// path: no user, port, query or fragment in front of it.
std::optional<std::string> known_push_host(std::string_view endpoint);

// The aes128gcm body (salt, record size 4096, the one-time key, then the
// payload with its 0x02 delimiter sealed) for the page's key and secret.
Result<std::string> encrypt_push_body(std::string_view payload, std::string_view page_key, std::string_view auth,
                                      std::string_view salt, const core::P256Secret& once);

// The Authorization value "vapid t=<JWT>, k=<public key>" for a push to the
// host, signed with the VAPID key and valid 12 hours from now.
Result<std::string> vapid_authorization(std::string_view host, std::string_view vapid, std::int64_t now);

// What one curl call says as an outcome: its status (0 when no answer came)
// or "curl: " and why it could not run.
PushOutcome curl_status_outcome(const Result<std::optional<core::CurlAnswer>>& answer);

// The loopback "host:port" a test's push services listen on, from
// TAMLIX_PUSH_CONNECT_TO; none when unset or naming any other host.
std::optional<std::string> push_connect_to();

// Sends the payload to every subscription in phone.json, in order, and drops
// those the service says are gone (404, 410). Empty without a VAPID key or
// subscriptions. Blocks: callers run it on threads of their own.
std::vector<std::pair<std::string, PushOutcome>> send_web_push(const std::filesystem::path& data_dir,
                                                               std::string_view payload, std::int64_t now);

// Stores the subscription under phone.json's lock: one entry per endpoint,
// the newest last, six at most.
Result<void> save_push_subscription(const std::filesystem::path& data_dir, const PushSub& sub);

// The subscriptions of phone.json that read as records.
std::vector<PushSub> push_subscriptions(const std::vector<core::json::Json>& entries);

// The body of the thread a new subscription's hello runs on.
void hello_push_thread(std::filesystem::path data_dir, std::string payload, std::int64_t now);

}  // namespace tamlix::phone_push
