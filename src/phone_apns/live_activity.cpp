#include "phone_apns/live_activity.hpp"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/state_words.hpp"
#include "core/text.hpp"
#include "phone_push/preview.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::int64_t FOLLOW_SECS = 240;
constexpr std::int64_t GRACE_SECS = 5;
constexpr std::size_t LINE_CHARS = 180;

struct IslandTurns {
  std::mutex lock;
  std::set<std::uint64_t> ids;
};
IslandTurns& island_turns() {
  static IslandTurns turns;
  return turns;
}

}  // namespace

bool island_turn_claim(std::uint64_t turn_id) {
  auto& t = island_turns();
  std::lock_guard hold(t.lock);
  return t.ids.insert(turn_id).second;
}

void island_turn_release(std::uint64_t turn_id) {
  auto& t = island_turns();
  std::lock_guard hold(t.lock);
  t.ids.erase(turn_id);
}

Json island_state(std::string_view phase, std::string_view line, std::uint64_t frame) {
  Json state = Json::object();
  state["phase"] = phase;
  state["line"] = line;
  state["frame"] = frame;
  state["stoppable"] = false;
  return state;
}

std::string island_content(std::string_view event, const Json& state, std::int64_t now) {
  Json aps = Json::object();
  aps["timestamp"] = now;
  aps["event"] = event;
  aps["content-state"] = state;
  if (event == "end") aps["dismissal-date"] = now;
  else aps["stale-date"] = now + 20;
  return compact_json(Json{{"aps", std::move(aps)}});
}

std::expected<std::uint16_t, std::string> apns_island_push(const fs::path& data_dir, const IslandFollow& follow,
                                                           const std::string& body, std::uint8_t priority,
                                                           std::int64_t now) {
  const dispatch::PhoneConfig config = dispatch::read_phone_config(data_dir);
  const std::vector<ApnsDevice> devices = apns_devices(config.apns);
  std::expected<std::uint16_t, std::string> result = std::unexpected(std::string("no Apple push key yet"));
  if (config.apns_key && devices.empty()) result = std::unexpected(std::string("no iPhone has registered"));
  if (config.apns_key && !devices.empty()) {
    auto chosen = std::find_if(devices.rbegin(), devices.rend(), [&](const ApnsDevice& d) { return d.env == follow.env; });
    const ApnsDevice& phone = chosen != devices.rend() ? *chosen : devices.back();
    const ApnsDevice activity{follow.push_token, follow.env, config.apns_key->team.value_or(phone.team),
                              fmt::format("{}.push-type.liveactivity", phone.topic), 0};
    const ApnsOutcome outcome =
        send_apns(*config.apns_key, activity, {"liveactivity", priority, body}, now, std::nullopt);
    if (outcome) result = outcome->status;
    else result = std::unexpected(outcome.error());
  }
  if (!result || *result != 200)
    core::debug_linef("phone island push (turn {}): {}", follow.turn_id,
                      result ? fmt::format("Ok({})", *result)
                             : fmt::format("Err({})", core::quoted_state_text(result.error())));
  return result;
}

std::string island_line(std::string_view reply) {
  // The ellipsis goes first, so that no double blank is left where it stood.
  const std::string body = core::replace_all(phone_push::push_body_text(reply), "…", "");
  std::string line;
  for (std::string_view word : core::ascii_words(body))
    line += (line.empty() ? "" : " ") + std::string(word);
  if (core::char_count(line) <= LINE_CHARS) return line;
  line = core::first_chars(line, LINE_CHARS);
  if (auto blank = line.rfind(' '); blank != std::string::npos) line.resize(blank);
  while (!line.empty() && (line.back() == ',' || line.back() == ';' || line.back() == ':' || line.back() == '.' ||
                           line.back() == ' '))
    line.pop_back();
  return line + "…";
}

std::int64_t island_reading_secs(std::string_view line) {
  const auto words = static_cast<std::int64_t>(core::ascii_words(line).size());
  return std::clamp<std::int64_t>(words / 3, 8, 20);
}

void live_activity_follow(IslandFollow follow) {
  IslandHost& host = follow.host;
  if (!host.sleep) host.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!host.now) host.now = core::unix_now_secs;
  std::uint64_t frame = follow.frame;
  const std::int64_t start = host.now();
  std::optional<std::int64_t> grace;
  auto push = [&](std::string_view event, std::string_view phase, std::string_view line, std::uint8_t priority) {
    const std::int64_t now = host.now();
    return apns_island_push(follow.data_dir, follow, island_content(event, island_state(phase, line, frame), now),
                            priority, now);
  };
  std::string reason;
  while (reason.empty()) {
    const Json turn = host.turn_json ? host.turn_json() : Json();
    const bool running = turn.is_object() && turn.contains("turn") && turn["turn"].is_object() &&
                         turn["turn"].contains("turn_id") && turn["turn"]["turn_id"] == follow.turn_id;
    if (running) {
      grace.reset();
    } else {
      if (auto reply = host.turn_reply ? host.turn_reply(follow.turn_id) : std::nullopt) {
        const std::string line = island_line(*reply);
        frame += 2;
        (void)push("update", "speaking", line, 10);
        host.sleep(std::chrono::seconds(island_reading_secs(line)));
        (void)push("end", "speaking", line, 10);
        reason = "her reply";
        break;
      }
      if (!grace) {
        grace = host.now();
      } else if (host.now() - *grace > GRACE_SECS) {
        (void)push("end", "sent", "Her answer will be in the app.", 10);
        reason = "no reply";
        break;
      }
    }
    if (host.now() - start >= FOLLOW_SECS) {
      (void)push("end", "sent", "She's on it. Her answer will be in the app.", 10);
      reason = "too long";
      break;
    }
    frame += 2;
    const auto status = push("update", "thinking", "", 5);
    if (status && *status == 400) reason = "refused";
    else if (status && *status == 410) reason = "gone on the phone";
    else host.sleep(std::chrono::seconds(1));
  }
  core::debug_linef("phone island: turn {} carried on by this computer, ended: {}", follow.turn_id, reason);
  island_turn_release(follow.turn_id);
}

}  // namespace tamlix::phone_apns
