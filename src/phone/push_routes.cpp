/*
 * Handles what the phone registers or reports: push targets, read marks, a Live Activity that
 * follows a turn, and the time of last use. Each POST handler parses the body without exceptions
 * and checks its fields before changing anything. The direct changes to the phone configuration
 * here are a read, an edit and a write under one file lock, so that no change by another holder of
 * that lock is lost. Slow work, such as the hello push and following a turn, runs on detached
 * threads that own copies of what they need.
 */
#include "phone/push_routes.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/crypto.hpp"
#include "core/events_records.hpp"
#include "core/files.hpp"
#include "core/p256.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone/test_requests.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "phone_apns/live_activity.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone_apns/reply_push.hpp"
#include "phone_push/web_push.hpp"
#include "reports/read_marks.hpp"

namespace tamlix::phone {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDevicesKept = 6;
constexpr std::int64_t kSeenWriteSecs = 60;
constexpr std::uint64_t kFrameMost = std::uint64_t{1} << 30;
constexpr std::string_view kHelloBody = "the badge is on. her new messages will count here.";

// Both bounds are inclusive, and an empty text fails for any least above zero.
bool hex_of_length(std::string_view text, std::size_t least, std::size_t most) {
  return text.size() >= least && text.size() <= most && std::all_of(text.begin(), text.end(), core::is_hex_digit);
}

// Gives null for anything but an object, including a body that failed to parse, so handlers need
// no separate check for malformed JSON. The pointer refers into the body and must not outlive it.
const Json* body_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> body_text(const Json& body, std::string_view key) {
  const Json* value = body_member(body, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is_env(const std::optional<std::string>& env) { return env && (*env == "production" || *env == "development"); }

// The iPhone app's registration: one entry per device token, the newest six.
void register_iphone(PhoneReply& reply, const Json& body, const PhoneContext& context) {
  const Json& given = body["apns"];
  // A value that is not a string becomes empty and fails the length check below. Lower case makes
  // the same token sent in another case match its earlier entry.
  const std::string token = given.is_string() ? core::ascii_lower(given.get<std::string>()) : "";
  if (!hex_of_length(token, 32, 200)) return error_reply(reply, 400, "that isn't an APNs device token");
  const auto env = body_text(body, "env");
  if (!is_env(env)) return error_reply(reply, 400, "env is development or production");
  std::string team = body_text(body, "team").value_or("");
  // Raised to upper case before the check, so a team id typed in lower case is accepted and stored
  // in one form.
  for (char& c : team) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (team.size() != 10 || !std::all_of(team.begin(), team.end(), core::is_ascii_alnum))
    return error_reply(reply, 400, "team is the 10-character Apple team id");
  const std::string topic = body_text(body, "topic").value_or("");
  if (topic.empty() || !std::all_of(topic.begin(), topic.end(), [](char c) {
        return core::is_ascii_alnum(c) || c == '-' || c == '.';
      }))
    return error_reply(reply, 400, "topic is the app's bundle id");

  // Taken only after all the checks, so a refused request never waits for the lock. It is held
  // until return, covering the read, the edit and the write.
  auto lock = core::with_file_lock(dispatch::phone_config_path(context.config_dir));
  if (!lock) return error_reply(reply, 500, lock.error());
  dispatch::PhoneConfig config = dispatch::read_phone_config(context.config_dir);
  // Dropping the old entry and appending the new one moves a returning phone to the end, which
  // keeps the list ordered by latest registration. Trimming from the front then removes the one
  // longest without registering: with six kept, a seventh phone pushes out the first.
  std::erase_if(config.apns, [&](const Json& entry) {
    return entry.is_object() && entry.contains("token") && entry["token"] == token;
  });
  const phone_apns::ApnsDevice device{token, *env, team, topic, static_cast<std::uint64_t>(core::unix_now_secs())};
  config.apns.push_back(core::json::to_value(device));
  while (config.apns.size() > kDevicesKept) config.apns.erase(config.apns.begin());
  // A key added before any iPhone had registered signs for this team.
  if (config.apns_key && !config.apns_key->team) config.apns_key->team = team;
  if (auto written = dispatch::write_phone_config(context.config_dir, config); !written)
    return error_reply(reply, 500, written.error());
  // Only the first eight characters of the token go to the log.
  core::debug_linef("phone: an iPhone registered for pushes ({}…, {})", token.substr(0, 8), *env);
  json_reply(reply, 200, Json{{"phones", config.apns.size()}, {"key", config.apns_key.has_value()}});
}

// The phone page's subscription with its browser's push service.
void register_subscription(PhoneReply& reply, const Json& body, const PhoneContext& context) {
  const auto endpoint = body_text(body, "endpoint");
  const Json* keys = body_member(body, "keys");
  const auto p256dh = keys ? body_text(*keys, "p256dh") : std::nullopt;
  const auto auth = keys ? body_text(*keys, "auth") : std::nullopt;
  if (!endpoint || !p256dh || !auth) return error_reply(reply, 400, "send the push subscription");
  // The endpoint comes from the request and is an address this computer will later send to, so its
  // host is checked before anything is stored.
  if (!phone_push::known_push_host(*endpoint))
    return error_reply(reply, 400, "that isn't a push service this computer sends to");
  auto point = phone_push::decode_base64url(*p256dh);
  // An uncompressed P-256 point is 65 bytes: one format byte and two coordinates of 32 bytes. The
  // length alone does not prove that the point lies on the curve, hence the second test.
  if (!point || point->size() != 65 || !core::is_p256_point(*point))
    return error_reply(reply, 400, "the phone's key isn't a P-256 point");
  auto secret = phone_push::decode_base64url(*auth);
  if (!secret || secret->size() != 16) return error_reply(reply, 400, "the phone's auth secret isn't 16 bytes");
  const std::int64_t now = core::unix_now_secs();
  // Saved before the hello is started, so the subscription is already on disk when that thread
  // runs.
  if (auto saved = phone_push::save_push_subscription(context.config_dir, {*endpoint, *p256dh, *auth, now}); !saved)
    return error_reply(reply, 500, saved.error());
  const Json* hello = body_member(body, "hello");
  if (hello && hello->is_boolean() && hello->get<bool>()) {
    Json payload = Json::object();
    payload["unread"] = phone_apns::unread_now(context.config_dir);
    payload["title"] = "Dovrin";
    payload["body"] = kHelloBody;
    // The thread may outlive this request, so it captures copies of the directory, the text and
    // the time. If it cannot start, that is only logged: the subscription is kept and the reply
    // still reports success.
    auto started = core::start_detached(
        "phone-push-hello", [data = context.config_dir, text = phone_apns::compact_json(payload), now] {
          phone_push::hello_push_thread(data, text, now);
        });
    if (!started) core::debug_linef("phone push: could not start the hello ({})", started.error());
  }
  // The configuration is read again so that the count includes the subscription just saved.
  const auto subs = phone_push::push_subscriptions(dispatch::read_phone_config(context.config_dir).push);
  json_reply(reply, 200, Json{{"phones", subs.size()}});
}

// Goes through the mark's own JSON writer and parses the result, so the reply has the same fields
// as that writer gives.
Json mark_value(const core::read_mark::Mark& mark) {
  return Json::parse(core::write_read_mark_json(mark), nullptr, false);
}

}  // namespace

void push_key_page(PhoneReply& reply, const PhoneContext& context) {
  // Held across the check and the write: of two first requests at once, the second finds the key
  // the first one made instead of replacing it.
  auto lock = core::with_file_lock(dispatch::phone_config_path(context.config_dir));
  if (!lock) return error_reply(reply, 500, "no key");
  dispatch::PhoneConfig config = dispatch::read_phone_config(context.config_dir);
  if (!config.vapid || !config.vapid->is_string()) {
    auto made = core::new_p256_key();
    if (!made) return error_reply(reply, 500, "no key");
    config.vapid = core::base64url_encode(made->view());
    // A new key must be on disk before its public half is handed out. Otherwise the page would
    // subscribe with a key that is gone by the next request.
    if (auto written = dispatch::write_phone_config(context.config_dir, config); !written) {
      core::debug_linef("phone push: could not keep a new push key: {}", written.error());
      return error_reply(reply, 500, "no key");
    }
  }
  auto key = phone_push::vapid_public_key(config.vapid->get<std::string>());
  if (!key) return error_reply(reply, 500, "no key");
  json_reply(reply, 200, Json{{"key", *key}, {"phones", phone_push::push_subscriptions(config.push).size()}});
}

void register_push(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const Json body = Json::parse(request.body, nullptr, false);
  // The mere presence of "apns" decides, whatever its value: a null there is refused as a bad
  // token and not tried as a browser subscription.
  if (body.is_object() && body.contains("apns")) return register_iphone(reply, body, context);
  register_subscription(reply, body, context);
}

void handle_api_read(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const Json body = Json::parse(request.body, nullptr, false);
  const auto id = body_text(body, "id");
  if (!id || id->empty()) return error_reply(reply, 400, "send the message's id");
  auto mark = reports::read_mark_for_line(context.config_dir, *id, "phone");
  // The status depends on the exact wording of the error, so that text must stay the same here and
  // in read_mark_for_line. Any other error becomes a 500.
  if (!mark) return error_reply(reply, mark.error() == "no such message" ? 404 : 500, mark.error());
  auto kept = reports::mark_read_from_phone(context.config_dir, *mark);
  if (!kept) return error_reply(reply, 500, kept.error());
  // The event is sent only when the mark moved, so repeating the same request does not announce it
  // again.
  if (kept->moved) core::emit_read_elsewhere(kept->mark);
  json_reply(reply, 200, Json{{"mark", mark_value(kept->mark)}, {"moved", kept->moved}});
}

void handle_api_island(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string token = core::ascii_lower(body_text(body, "token").value_or(""));
  if (!hex_of_length(token, 32, 200)) return error_reply(reply, 400, "that isn't a Live Activity push token");
  const auto env = body_text(body, "env");
  if (!is_env(env)) return error_reply(reply, 400, "env is development or production");
  const Json* turn = body_member(body, "turn_id");
  if (!turn || !turn->is_number_unsigned()) return error_reply(reply, 400, "send the turn_id");
  const auto turn_id = turn->get<std::uint64_t>();
  std::uint64_t frame = 0;
  // A missing or non-numeric frame counts as 0. The value is clamped while still a double, because
  // converting one outside the integer's range is undefined: -3 gives 0, 12.7 gives 12, and 2e12
  // gives the upper limit.
  if (const Json* f = body_member(body, "frame"); f && f->is_number()) {
    const double given = f->get<double>();
    frame = given <= 0 ? 0 : given >= static_cast<double>(kFrameMost) ? kFrameMost : static_cast<std::uint64_t>(given);
  }
  // The callbacks below capture this copy and not the context reference, since the detached thread
  // calls them after this handler may have returned.
  auto host = context.host;
  phone_apns::IslandHost island;
  island.turn_json = [host] { return Json{{"turn", host->phone_turn_json ? host->phone_turn_json() : Json(nullptr)}}; };
  island.turn_reply = [host](std::uint64_t id) -> std::optional<std::string> {
    // A wait of zero only asks whether the reply is there already, so the request is not held up.
    return host->phone_wait_reply ? host->phone_wait_reply(id, std::chrono::milliseconds(0)) : std::nullopt;
  };
  const Json running = island.turn_json()["turn"];
  const bool runs = running.is_object() && running.contains("turn_id") && running["turn_id"] == turn_id;
  // A turn that is no longer running is still accepted if its reply can be had, which covers one
  // that ended just before this request came in.
  if (!runs && !island.turn_reply(turn_id)) {
    Json refused = Json::object();
    refused["error"] = "that turn isn't running now";
    refused["following"] = false;
    return json_reply(reply, 409, refused);
  }
  // The claim lets one follower start per turn. When it is not granted, no second thread is
  // started and the phone still hears that the turn is followed.
  if (phone_apns::island_turn_claim(turn_id)) {
    phone_apns::IslandFollow follow{token, *env, turn_id, frame, context.config_dir, std::move(island)};
    auto started = core::start_detached("phone-island", [follow = std::move(follow)]() mutable {
      phone_apns::live_activity_follow(std::move(follow));
    });
    if (!started) {
      // Gives the claim back, as no thread exists to follow the turn; a later request can then try
      // again.
      phone_apns::island_turn_release(turn_id);
      return error_reply(reply, 500, fmt::format("could not follow the turn: {}", started.error()));
    }
  }
  json_reply(reply, 200, Json{{"following", true}});
}

void note_phone_use(const PhoneRequest& request, const PhoneContext& context, std::int64_t now) {
  // An empty body is normal here, so it becomes null without parsing, and a malformed one is
  // turned into null for the test check as well.
  const Json body = request.body.empty() ? Json(nullptr) : Json::parse(request.body, nullptr, false);
  if (request_source(request.headers, context.from_this_mac, body.is_discarded() ? Json(nullptr) : body)) return;
  // Both times in memory are updated on each counted use; only the write to disk below is held
  // back.
  phone_apns::PHONE_LAST_USED.store(now);
  dispatch::LINK_LAST_SEEN.store(now);
  static std::atomic<std::int64_t> written{0};
  std::int64_t before = written.load();
  // The exchange lets one of several simultaneous requests through. After a write at 1000, a use
  // at 1059 is skipped and one at 1060 writes. The time is claimed before the lock and the write,
  // so a failed write is not retried until the interval has passed again.
  if (now - before < kSeenWriteSecs || !written.compare_exchange_strong(before, now)) return;
  auto lock = core::with_file_lock(dispatch::phone_config_path(context.config_dir));
  if (!lock) return;
  dispatch::PhoneConfig config = dispatch::read_phone_config(context.config_dir);
  config.seen = now;
  if (auto saved = dispatch::write_phone_config(context.config_dir, config); !saved)
    core::debug_linef("phone: could not note when the link was last used: {}", saved.error());
}

}  // namespace tamlix::phone
