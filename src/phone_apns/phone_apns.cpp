/*
 * Sends a note to each registered iPhone by posting pushes to Apple over HTTP/2 with curl.
 * apns_send_all reads the phone config and turns the note into one or more pushes per phone;
 * send_apns posts each with a token that provider_token signs or takes from a shared cache. Tokens
 * Apple reports as dead are gathered during the loop and taken out of a fresh read of the config
 * afterwards, under its file lock. Two pieces of process memory also steer what goes out:
 * BADGE_DIRTY and the timers each phone rings by itself.
 */
#include "phone_apns/phone_apns.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/p256.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "phone_push/web_push.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Timer ids by device token, read and written under the lock. They live in this process alone, so
// after a restart no phone counts as having its own alarms until set_timer_alarms is called again.
struct TimerAlarms {
  std::mutex lock;
  std::map<std::string, std::vector<std::uint64_t>> by_token;
};
TimerAlarms& timer_alarms() {
  static TimerAlarms alarms;
  return alarms;
}

std::string outcome_text(const ApnsOutcome& outcome) {
  return outcome ? fmt::format("Ok({}, {})", outcome->status, core::quoted_state_text(outcome->reason))
                 : fmt::format("Err({})", core::quoted_state_text(outcome.error()));
}

// The reason member of Apple's JSON answer, "" for anything else.
std::string reason_of(std::string_view body) {
  // An empty body, broken JSON and a missing or non-text reason all end as "", so send_apns needs
  // no separate case for them.
  auto parsed = core::json::parse_text(body);
  if (!parsed || !parsed->is_object()) return {};
  auto it = parsed->find("reason");
  return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Builds a JSON Web Token: header and claims, each base64url, joined by a dot, then the ES256
// signature over exactly that text. The key is the raw scalar in base64url; 24 to 32 bytes are
// taken and zero bytes put in front up to 32, so a 30-byte key gets two.
Result<std::string> signed_token(const dispatch::ApnsKey& key, const std::string& team, std::int64_t now) {
  auto raw = phone_push::decode_base64url(key.key);
  if (!raw || raw->size() < 24 || raw->size() > 32) return fail("bad key");
  // Keys whose scalar has leading zero bytes come a little short.
  std::string padded = std::string(32 - raw->size(), '\0') + *raw;
  // Each buffer that held the scalar is cleared as soon as it has been used, and before the check
  // below, so a refused key does not stay behind in them.
  core::wipe(raw->data(), raw->size());
  auto secret = core::p256_secret_of(padded);
  core::wipe(padded.data(), padded.size());
  if (!secret) return fail("bad key");
  Json header = Json::object();
  header["alg"] = "ES256";
  header["kid"] = key.key_id;
  Json claims = Json::object();
  claims["iss"] = team;
  claims["iat"] = now;
  const std::string input =
      core::base64url_encode(compact_json(header)) + "." + core::base64url_encode(compact_json(claims));
  return input + "." + core::base64url_encode(core::es256_sign(*secret, input));
}

}  // namespace

// Starts false, so after a restart a Read note sends nothing until Apple has taken a Line.
std::atomic<bool> BADGE_DIRTY{false};

std::string phone_workspace_id(std::string_view link_token) {
  return core::sha256_hex(fmt::format("tamlix-workspace:{}", link_token)).substr(0, 16);
}

std::vector<ApnsDevice> apns_devices(const std::vector<Json>& entries) {
  std::vector<ApnsDevice> out;
  for (const Json& entry : entries)
    if (auto device = core::json::read_value<ApnsDevice>(entry)) out.push_back(std::move(*device));
  return out;
}

std::string apns_host(std::string_view env) {
  return env == "production" ? "api.push.apple.com" : "api.sandbox.push.apple.com";
}

Result<std::string> provider_token(const dispatch::ApnsKey& key, const std::string& team, std::int64_t now) {
  auto& cache = dispatch::APNS_TOKEN_CACHE;
  // Held through the signing too: a second thread that wants the same token waits and then finds
  // it in the cache instead of signing another.
  std::lock_guard hold(cache.lock);
  // A token issued at 1000 is handed out up to 3399 and signed anew at 3400.
  for (const auto& entry : cache.tokens)
    if (entry.key_id == key.key_id && entry.team == team && now - entry.issued < PROVIDER_TOKEN_SECS)
      return entry.token;
  std::string token = TAMLIX_TRY(signed_token(key, team, now));
  // Runs only once signing has worked, and keeps the cache at one entry per key id and team.
  std::erase_if(cache.tokens, [&](const auto& e) { return e.key_id == key.key_id && e.team == team; });
  cache.tokens.push_back({key.key_id, team, token, now});
  return token;
}

ApnsOutcome send_apns(const dispatch::ApnsKey& key, const ApnsDevice& device, const ApnsPush& push, std::int64_t now,
                      const std::optional<std::string>& collapse_id) {
  auto token = provider_token(key, device.team, now);
  if (!token) return std::unexpected(token.error());
  core::CurlCall call;
  call.address = fmt::format("https://{}/3/device/{}", apns_host(device.env), device.token);
  call.method = "POST";
  call.limits = {"--max-time", "15"};
  call.proto = "=https";
  call.http2 = true;
  // The bearer token rides only in curl's configuration on standard input.
  call.token = std::move(*token);
  call.token_header = "authorization: bearer ";
  // Expiration 0 tells Apple to try the delivery once and not to store the push for a phone it
  // cannot reach.
  call.headers = {fmt::format("apns-topic: {}", device.topic), fmt::format("apns-push-type: {}", push.push_type),
                  fmt::format("apns-priority: {}", push.priority), "apns-expiration: 0"};
  // Pushes with the same collapse id replace one another on the phone.
  if (collapse_id) call.headers.push_back(fmt::format("apns-collapse-id: {}", *collapse_id));
  call.json_body = push.body;
  call.connect_to = phone_push::push_connect_to();
  auto answer = core::curl_call(call);
  // An error text means no token or a failed curl run; a run that brought no answer is a value
  // with status 0, so callers must look at the status as well.
  if (!answer) return std::unexpected(fmt::format("curl: {}", answer.error()));
  if (!*answer) return ApnsAnswer{0, ""};
  return ApnsAnswer{(*answer)->status, reason_of((*answer)->body)};
}

std::vector<std::string> apns_send_all(const fs::path& data_dir, const ApnsNote& note, std::int64_t now) {
  const dispatch::PhoneConfig config = dispatch::read_phone_config(data_dir);
  const std::vector<ApnsDevice> devices = apns_devices(config.apns);
  std::vector<std::string> lines;
  if (!config.apns_key || devices.empty()) return lines;
  // The exchange runs only for a Read note, and after the check for a key and a phone, so the flag
  // is not used up while there is nowhere to send.
  if (std::holds_alternative<Read>(note) && !BADGE_DIRTY.exchange(false)) return lines;
  const dispatch::ApnsKey& key = *config.apns_key;
  const std::string workspace = phone_workspace_id(config.token);
  const auto* ring = std::get_if<TimerRing>(&note);
  const auto* stop = std::get_if<TimerStop>(&note);
  std::vector<std::string> gone;
  for (const ApnsDevice& device : devices) {
    // Log and result lines carry only the first eight characters of the device token.
    const std::string shown = device.token.substr(0, 8);
    // A key without a team is tried for every phone, signed with that phone's own team.
    if (key.team && *key.team != device.team) {
      lines.push_back(fmt::format("{}…: the key is another team's", shown));
      continue;
    }
    // The phone already rings this timer by itself; a push would ring it a second time.
    if (ring && timer_has_own_alarm(device.token, ring->id)) {
      lines.push_back(fmt::format("{}…: rings by its own alarm", shown));
      continue;
    }
    std::vector<ApnsPush> pushes = apns_payload(note, workspace);
    // A phone with its own alarm for at least one of the stopped timers gets one further push,
    // after those of the note itself.
    if (stop && std::any_of(stop->ids.begin(), stop->ids.end(),
                            [&](std::uint64_t id) { return timer_has_own_alarm(device.token, id); }))
      pushes.push_back(timer_stopped_alert(stop->ids, workspace));
    // Pushes for the ring of timer 7 all carry "tamlix-timer-7", so a later one takes the earlier
    // one's place; other notes have no collapse id.
    const std::optional<std::string> collapse =
        ring ? std::optional<std::string>(fmt::format("tamlix-timer-{}", ring->id)) : std::nullopt;
    for (const ApnsPush& push : pushes) {
      const ApnsOutcome outcome = send_apns(key, device, push, now, collapse);
      core::debug_linef("phone apns {} to {}… ({}): {}", push.push_type, shown, device.env, outcome_text(outcome));
      if (!outcome) {
        lines.push_back(fmt::format("{}…: {}", shown, outcome.error()));
        continue;
      }
      if (outcome->status == 200) {
        if (std::holds_alternative<Line>(note)) BADGE_DIRTY.store(true);
        lines.push_back(fmt::format("{}…: sent", shown));
        continue;
      }
      lines.push_back(fmt::format("{}…: Apple said {} {}", shown, outcome->status, outcome->reason));
      // Only these answers mean the token itself is dead. A 429, a 500 or status 0 leaves the
      // phone registered for the next note.
      if (outcome->status == 410 ||
          (outcome->status == 400 && (outcome->reason == "BadDeviceToken" || outcome->reason == "DeviceTokenNotForTopic")))
        gone.push_back(device.token);
    }
  }
  // The config is read again under the lock because the sends may have taken many seconds: writing
  // back the copy from the start would undo a phone registered meanwhile. Without the lock nothing
  // is removed, and a later note meets the same dead token again.
  if (!gone.empty()) {
    if (auto lock = core::with_file_lock(dispatch::phone_config_path(data_dir))) {
      dispatch::PhoneConfig fresh = dispatch::read_phone_config(data_dir);
      std::erase_if(fresh.apns, [&](const Json& entry) {
        return entry.is_object() && entry.contains("token") && entry["token"].is_string() &&
               std::find(gone.begin(), gone.end(), entry["token"].get<std::string>()) != gone.end();
      });
      (void)dispatch::write_phone_config(data_dir, fresh);
    }
  }
  return lines;
}

// Replaces the phone's whole list, so ids left out of the new one no longer count as its own
// alarms.
void set_timer_alarms(const std::string& device_token, std::vector<std::uint64_t> ids) {
  auto& alarms = timer_alarms();
  std::lock_guard hold(alarms.lock);
  // A phone that rings none of them by itself has no registration.
  if (ids.empty()) alarms.by_token.erase(device_token);
  else alarms.by_token[device_token] = std::move(ids);
}

bool timer_has_own_alarm(const std::string& device_token, std::uint64_t timer_id) {
  auto& alarms = timer_alarms();
  std::lock_guard hold(alarms.lock);
  auto it = alarms.by_token.find(device_token);
  return it != alarms.by_token.end() && std::find(it->second.begin(), it->second.end(), timer_id) != it->second.end();
}

}  // namespace tamlix::phone_apns
