#pragma once
// Pushes to the owner's iPhone app through Apple's push service: the
// provider token signed with his own key (cached 40 minutes), one push, and
// one note sent to every registered iPhone, dropping those Apple says are gone.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/apns_notes.hpp"

namespace tamlix::phone_apns {

// One registered iPhone; phone.json keeps the newest six, newest last.
struct ApnsDevice {
  std::string token;  // 32 to 200 lower-case hex digits
  std::string env;    // "production" or "development"
  std::string team;
  std::string topic;  // the app's bundle id
  std::uint64_t at = 0;
};
TAMLIX_RECORD(ApnsDevice, (token, req), (env, req), (team, req), (topic, req), (at));

// Apple's answer: its status (0 when none came) and the reason it gave.
struct ApnsAnswer {
  std::uint16_t status = 0;
  std::string reason;
  bool operator==(const ApnsAnswer&) const = default;
};
using ApnsOutcome = std::expected<ApnsAnswer, std::string>;

// A provider token is made again once it is this old.
inline constexpr std::int64_t PROVIDER_TOKEN_SECS = 2400;

// Set when Apple took a message that carries the badge; a badge push after a
// read goes out only when it was set, and takes it.
extern std::atomic<bool> BADGE_DIRTY;

// The phone link's workspace id: 16 lower-case hex digits of the SHA-256 of
// "tamlix-workspace:" and the link token.
std::string phone_workspace_id(std::string_view link_token);

// The registered iPhones of phone.json that read as records.
std::vector<ApnsDevice> apns_devices(const std::vector<core::json::Json>& entries);

// The host of Apple's service for the device's `env`: production only for
// exactly "production".
std::string apns_host(std::string_view env);

// The signed provider token for the key and team, from the cache while it is
// younger than PROVIDER_TOKEN_SECS; "bad key" when the key does not read.
Result<std::string> provider_token(const dispatch::ApnsKey& key, const std::string& team, std::int64_t now);

// One push to one iPhone. Blocks for the curl run (15 s at most).
ApnsOutcome send_apns(const dispatch::ApnsKey& key, const ApnsDevice& device, const ApnsPush& push, std::int64_t now,
                      const std::optional<std::string>& collapse_id);

// The note to every registered iPhone, in list order: one line per push
// tried or phone skipped. No lines without a key or an iPhone.
std::vector<std::string> apns_send_all(const std::filesystem::path& data_dir, const ApnsNote& note, std::int64_t now);

// The timers a phone rings by its own alarms, as its page last said.
void set_timer_alarms(const std::string& device_token, std::vector<std::uint64_t> ids);
bool timer_has_own_alarm(const std::string& device_token, std::uint64_t timer_id);

}  // namespace tamlix::phone_apns
