/*
 * Sends one payload to the stored subscriptions over curl and maintains that list in phone.json.
 * send_web_push takes a snapshot of the config and hands its subscriptions one by one to push_one,
 * which signs a token, encrypts the payload for that page and posts the result from a temporary
 * file. Failures travel back as text in a PushOutcome instead of ending the run, while a status of
 * 404 or 410 marks a subscription for removal. Removal and save_push_subscription both rewrite
 * phone.json under the same file lock.
 */
#include "phone_push/web_push.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "dispatch/phone_settings.hpp"
#include "dispatch/temp_files.hpp"

namespace tamlix::phone_push {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using core::is_p256_point;
using core::P256Secret;
using core::p256_public_of;

// The push services the phone's browsers subscribe with.
constexpr std::array<std::string_view, 4> KNOWN_PUSH_HOSTS = {
    "web.push.apple.com", "fcm.googleapis.com", "push.services.mozilla.com", "notify.windows.com"};

constexpr std::int64_t VAPID_LIFETIME = 43200;
constexpr std::string_view VAPID_CONTACT = "https://tamlix.com/contact";
// The payload goes out as one record, which also holds the delimiter byte and the 16-byte tag:
// 4096 - 17 leaves 4079 bytes for the payload.
constexpr std::uint32_t RECORD_SIZE = 4096;

std::string outcome_text(const PushOutcome& outcome) {
  return outcome ? fmt::format("Ok({})", *outcome) : fmt::format("Err(\"{}\")", outcome.error());
}

std::string bytes(std::string_view text) { return std::string(text); }

}  // namespace

Result<std::string> decode_base64url(std::string_view text) {
  // Trimmed before the padding goes, since a trailing newline would hide the '=' signs from the
  // loop.
  text = core::trim_text(text);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto out = core::base64url_decode(text);
  if (!out) return fail("not base64url");
  return std::move(*out);
}

Result<P256Secret> parse_vapid_key(std::string_view vapid) {
  std::string raw = TAMLIX_TRY(decode_base64url(vapid));
  auto key = core::p256_secret_of(raw);
  core::wipe(raw.data(), raw.size());
  if (!key) return fail("the VAPID key in phone.json is not a P-256 key");
  return *key;
}

Result<std::string> vapid_public_key(std::string_view vapid) {
  const P256Secret key = TAMLIX_TRY(parse_vapid_key(vapid));
  return core::base64url_encode(p256_public_of(key));
}

std::optional<std::string> known_push_host(std::string_view endpoint) {
  if (!endpoint.starts_with("https://")) return std::nullopt;
  std::string_view rest = endpoint.substr(8);
  // Cut at the first '/', '?' or '#', then held against url_host's own reading: an endpoint with a
  // user name in front of the host differs there and is refused.
  const std::string authority = core::ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.empty() || authority.size() > 1024 || authority != core::url_host(endpoint)) return std::nullopt;
  // A subdomain counts only with a dot right before the known name: "eu.notify.windows.com"
  // passes, "mynotify.windows.com" has a 'y' there and does not. The size test keeps that index in
  // range.
  for (std::string_view known : KNOWN_PUSH_HOSTS)
    if (authority == known || (authority.size() > known.size() && authority.ends_with(known) &&
                               authority[authority.size() - known.size() - 1] == '.'))
      return authority;
  return std::nullopt;
}

// Derives its keys as RFC 8291 lays down: the one-time key and the page's key give a shared
// secret, auth turns that into ikm, and the salt turns ikm into the content key and nonce. Nothing
// else varies the nonce, so one pair of salt and one-time key must not serve two payloads.
Result<std::string> encrypt_push_body(std::string_view payload, std::string_view page_key, std::string_view auth,
                                      std::string_view salt, const P256Secret& once) {
  if (!is_p256_point(page_key) || page_key.size() != 65) return fail("bad phone key");
  const std::string once_public = p256_public_of(once);
  std::string shared = TAMLIX_TRY(core::p256_shared_x(once, page_key));
  // The page's point comes before the one-time one because the phone builds the same text in that
  // order; swapped, the two sides would derive different keys. The zero byte is added as a char
  // because a string_view made from a literal ends before it.
  const std::string key_info = bytes("WebPush: info") + '\0' + bytes(page_key) + once_public;
  std::string ikm = core::hkdf_sha256(auth, shared, key_info, 32);
  core::wipe(shared.data(), shared.size());
  // HKDF with the salt, expanded twice from one extract: the content key and the nonce.
  std::string cek = core::hkdf_sha256(salt, ikm, bytes("Content-Encoding: aes128gcm") + '\0', 16);
  const std::string nonce = core::hkdf_sha256(salt, ikm, bytes("Content-Encoding: nonce") + '\0', 12);
  core::wipe(ikm.data(), ikm.size());
  auto sealed = core::aes128gcm_seal(cek, nonce, bytes(payload) + '\x02');
  core::wipe(cek.data(), cek.size());
  if (!sealed) return fail("aes");
  std::string body(salt);
  // Big-endian: 4096 is 0x1000, so the bytes are 00 00 10 00. With the salt's 16, the length byte
  // and the 65-byte point, the sealed part starts at offset 86.
  for (int shift : {24, 16, 8, 0}) body += static_cast<char>((RECORD_SIZE >> shift) & 0xFF);
  body += static_cast<char>(65);
  body += once_public;
  body += *sealed;
  return body;
}

Result<std::string> vapid_authorization(std::string_view host, std::string_view vapid, std::int64_t now) {
  const P256Secret key = TAMLIX_TRY(parse_vapid_key(vapid));
  Json claims = Json::object();
  claims["aud"] = fmt::format("https://{}", host);
  claims["exp"] = now + VAPID_LIFETIME;
  claims["sub"] = VAPID_CONTACT;
  // The signature covers this exact text, so the token must carry the same string, not a second
  // dump of the claims.
  const std::string input = core::base64url_encode(R"({"typ":"JWT","alg":"ES256"})") + "." +
                            core::base64url_encode(claims.dump());
  const std::string signature = core::base64url_encode(core::es256_sign(key, input));
  return fmt::format("vapid t={}.{}, k={}", input, signature, core::base64url_encode(p256_public_of(key)));
}

// A run without an answer gives 0, which is neither 404 nor 410, so a subscription outlives a
// network failure.
PushOutcome curl_status_outcome(const Result<std::optional<core::CurlAnswer>>& answer) {
  if (!answer) return std::unexpected(fmt::format("curl: {}", answer.error()));
  return *answer ? (*answer)->status : std::uint16_t{0};
}

std::optional<std::string> push_connect_to() { return core::loopback_connect_to("TAMLIX_PUSH_CONNECT_TO"); }

std::vector<PushSub> push_subscriptions(const std::vector<Json>& entries) {
  std::vector<PushSub> subs;
  for (const Json& entry : entries)
    if (auto sub = core::json::read_value<PushSub>(entry)) subs.push_back(std::move(*sub));
  return subs;
}

namespace {

PushOutcome push_one(const fs::path& data_dir, const PushSub& sub, std::string_view host, std::string_view vapid,
                     std::string_view payload, std::int64_t now) {
  if (!sub.endpoint.starts_with("https://")) return std::unexpected("not https");
  // Checked again here, not only when it was stored: phone.json may have been edited since.
  if (!known_push_host(sub.endpoint)) return std::unexpected("that isn't a push service this computer sends to");
  auto authorization = vapid_authorization(host, vapid, now);
  if (!authorization) return std::unexpected(authorization.error());
  auto salt = core::random_bytes(16);
  if (!salt) return std::unexpected(salt.error());
  auto page_key = decode_base64url(sub.p256dh);
  auto auth = decode_base64url(sub.auth);
  if (!page_key || !auth) return std::unexpected("not base64url");
  auto once = core::new_p256_key();
  if (!once) return std::unexpected(once.error());
  if (!is_p256_point(*page_key)) return std::unexpected("bad phone key");
  auto body = encrypt_push_body(payload, *page_key, *auth, *salt, *once);
  if (!body) return std::unexpected(body.error());
  // Private from its first byte under a name of its own (random characters
  // beside the process and the second), never an existing file or link.
  auto file = dispatch::PrivateTempFile::write_in(data_dir / "phone", fmt::format("push-{}-", now), ".bin", *body);
  if (!file) return std::unexpected(file.error());

  core::CurlCall call;
  call.address = sub.endpoint;
  call.method = "POST";
  call.limits = {"--max-time", "15"};
  call.proto = "=https";
  call.token = std::move(*authorization);
  call.token_header = "Authorization: ";
  call.headers = {"TTL: 86400", "Urgency: high", "Content-Encoding: aes128gcm",
                  "Content-Type: application/octet-stream"};
  // Only the path is handed over, so file has to stay alive until curl_call returns.
  call.body_file = file->path();
  call.connect_to = push_connect_to();
  PushOutcome outcome = curl_status_outcome(core::curl_call(call));
  core::wipe(call.token->data(), call.token->size());
  return outcome;
}

}  // namespace

std::vector<std::pair<std::string, PushOutcome>> send_web_push(const fs::path& data_dir, std::string_view payload,
                                                               std::int64_t now) {
  const dispatch::PhoneConfig config = dispatch::read_phone_config(data_dir);
  std::vector<std::pair<std::string, PushOutcome>> results;
  if (!config.vapid || !config.vapid->is_string()) return results;
  const std::string vapid = config.vapid->get<std::string>();
  std::vector<std::string> gone;
  for (const PushSub& sub : push_subscriptions(config.push)) {
    std::string_view rest = sub.endpoint;
    if (rest.starts_with("https://")) rest.remove_prefix(8);
    // Taken before push_one's checks, so a refused endpoint also has a name in the results and the
    // log.
    const std::string host(rest.substr(0, rest.find('/')));
    std::error_code ec;
    fs::create_directories(data_dir / "phone", ec);
    PushOutcome outcome = ec ? std::unexpected(ec.message()) : push_one(data_dir, sub, host, vapid, payload, now);
    if (outcome && (*outcome == 404 || *outcome == 410)) gone.push_back(sub.endpoint);
    core::debug_linef("phone push to {}: {}", host, outcome_text(outcome));
    results.emplace_back(host, std::move(outcome));
  }
  if (!gone.empty()) {
    if (auto lock = core::with_file_lock(dispatch::phone_config_path(data_dir))) {
      // Read again under the lock: sending may have taken up to 15 seconds per subscription, and
      // writing back the earlier config would undo whatever was saved meanwhile.
      dispatch::PhoneConfig fresh = dispatch::read_phone_config(data_dir);
      std::erase_if(fresh.push, [&](const Json& entry) {
        auto sub = core::json::read_value<PushSub>(entry);
        return sub && std::find(gone.begin(), gone.end(), sub->endpoint) != gone.end();
      });
      if (auto written = dispatch::write_phone_config(data_dir, fresh); !written)
        core::debug_linef("phone push: could not drop gone subscriptions: {}", written.error());
    }
  }
  return results;
}

Result<void> save_push_subscription(const fs::path& data_dir, const PushSub& sub) {
  auto lock = TAMLIX_TRY(core::with_file_lock(dispatch::phone_config_path(data_dir)));
  dispatch::PhoneConfig config = dispatch::read_phone_config(data_dir);
  // Compared as raw JSON, so an older entry that does not read as a PushSub is replaced as well.
  std::erase_if(config.push, [&](const Json& entry) {
    return entry.is_object() && entry.contains("endpoint") && entry["endpoint"] == sub.endpoint;
  });
  config.push.push_back(core::json::to_value(sub));
  while (config.push.size() > PUSH_SUBS_KEPT) config.push.erase(config.push.begin());
  return dispatch::write_phone_config(data_dir, config);
}

// Takes its arguments by value, so the thread does not depend on the lifetime of the caller's own
// copies; the outcomes reach only the debug log.
void hello_push_thread(fs::path data_dir, std::string payload, std::int64_t now) {
  (void)send_web_push(data_dir, payload, now);
}

}  // namespace tamlix::phone_push
