/*
 * Holds back the push for a new reply until it has had time to be read, then sends the unread
 * count by Web Push and to the iPhones. phone_reply_relay starts one detached thread per wait,
 * with REPLY_PUSH_PENDING keeping later replies from starting another. That thread polls presence
 * and unread count in reply_push_wait and ends in reply_push_now, which clears the flag and
 * decides afresh whether anything goes out. PUSHED_UNREAD carries the last count from one push to
 * the next.
 */
#include "phone_apns/reply_push.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/run_records.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "dispatch/phone_settings.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "phone_apns/phone_apns.hpp"
#include "phone_push/preview.hpp"
#include "phone_push/web_push.hpp"
#include "platform/screen_lock.hpp"
#include "platform/x_desktop.hpp"
#include "reports/landed.hpp"
#include "reports/owner_steps.hpp"
#include "reports/read_marks.hpp"
#include "reports/report_paths.hpp"
#include "timers/timer_store.hpp"

namespace tamlix::phone_apns {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Both limits are inclusive: 120 idle seconds already count as away, and phone use 45 seconds ago
// still counts as just now.
constexpr std::int64_t AWAY_SECS = 120;
constexpr std::int64_t JUST_USED_SECS = 45;

Presence real_presence() {
  Presence p;
  p.locked = platform::screen_locked().value_or(true);
  auto idle = platform::seconds_since_input(platform::InputSource::any);
  // A negative, endless or absurdly large idle time is dropped, and choose_wait then treats him as
  // away.
  if (idle && std::isfinite(*idle) && *idle >= 0 && *idle < 1e12) p.idle_secs = *idle;
  return p;
}

// The steady clock keeps a change of the system time from stretching or cutting the wait.
double real_monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The world with every empty part filled by the real one.
ReplyPushWorld filled(const ReplyPushWorld& world) {
  ReplyPushWorld w = world;
  if (!w.presence) w.presence = real_presence;
  if (!w.sleep) w.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!w.monotonic_secs) w.monotonic_secs = real_monotonic;
  return w;
}

}  // namespace

std::atomic<bool> REPLY_PUSH_PENDING{false};
std::atomic<std::uint64_t> PUSHED_UNREAD{0};
std::atomic<std::int64_t> PHONE_LAST_USED{0};

std::int64_t choose_wait(const Presence& presence, std::int64_t phone_last_used, std::int64_t now) {
  if (presence.locked) return 2;
  std::optional<std::int64_t> age;
  // A phone time ahead of the clock gives age 0, not a negative one.
  if (phone_last_used > 0) age = now > phone_last_used ? now - phone_last_used : 0;
  const bool just_used = age && *age <= JUST_USED_SECS;
  if (!presence.idle_secs || *presence.idle_secs >= AWAY_SECS) return just_used ? 2 : 5;
  // Equal whole seconds with a fraction of idle time left over count as shorter.
  const bool phone_more_recent = just_used && static_cast<double>(*age) < *presence.idle_secs;
  // With the phone used 10 seconds ago, 10.4 idle seconds give 2 and exactly 10.0 give 45.
  return phone_more_recent ? 2 : 45;
}

void reply_push_wait(const fs::path& data_dir, const ReplyPushWorld& world) {
  const ReplyPushWorld w = filled(world);
  // Taken before the first sleep, so those two seconds, the shortest wait there is, count towards
  // the total.
  const double start = w.monotonic_secs();
  w.sleep(std::chrono::seconds(2));
  while (true) {
    // Chosen anew on each pass: if the screen locks 10 seconds into a wait of 45, the wait becomes
    // 2 and is over at once.
    const std::int64_t wait =
        choose_wait(w.presence(), PHONE_LAST_USED.load(), core::unix_now_secs());
    if (static_cast<std::int64_t>(w.monotonic_secs() - start) >= wait) break;
    // Leaves the loop, not the function: reply_push_now must still run to clear the pending flag
    // and reset the pushed count.
    if (unread_now(data_dir) == 0) break;
    w.sleep(std::chrono::seconds(1));
  }
  reply_push_now(data_dir, w);
}

bool is_timer_ring_line(const fs::path& data_dir, std::string_view reply_id, std::int64_t now) {
  if (reply_id.empty()) return false;
  for (const timers::Timer& t : timers::load_timers(data_dir).timers)
    if (t.kind == timers::TimerKind::timer && t.fired_at && !t.cancelled_at && !t.stopped_at &&
        now - t.fires_at < timers::ring_secs && t.line_id == reply_id)
      return true;
  return false;
}

void reply_push_now(const fs::path& data_dir, const ReplyPushWorld& world) {
  // Cleared before the turns are read, so a reply that lands from here on starts its own wait.
  // Cleared at the end, it would swallow that reply.
  REPLY_PUSH_PENDING.store(false);
  const dispatch::PhoneConfig config = dispatch::read_phone_config(data_dir);
  const bool web = !config.push.empty() && config.vapid;
  const bool apns = config.apns_key && !config.apns.empty();
  if (!config.enabled || (!web && !apns)) return;
  const std::vector<core::Turn> turns = recent_turns(data_dir);
  const std::uint64_t unread = count_unread(turns, reports::read_marks(data_dir));
  // Starting again from 0 lets the next reply push: after a push at 3 and a full read, one new
  // reply is 1 against 0.
  if (unread == 0) {
    PUSHED_UNREAD.store(0);
    return;
  }
  if (unread <= PUSHED_UNREAD.load()) return;
  // Stored before sending, and the send results are not looked at, so a failed push is not
  // repeated for the same count.
  PUSHED_UNREAD.store(unread);
  const core::Turn* reply = nullptr;
  for (auto it = turns.rbegin(); it != turns.rend() && !reply; ++it)
    if (it->role == "dovrin") reply = &*it;
  std::string title = "Dovrin";
  if (reply && world.event_title)
    if (auto event = world.event_title(data_dir, *reply)) title = *event;
  if (unread > 1) title = fmt::format("{} · {} new", title, unread);
  const std::string text = reply ? reply->text : std::string();
  const std::int64_t now = core::unix_now_secs();
  if (web) {
    Json payload = Json::object();
    payload["unread"] = unread;
    payload["title"] = title;
    payload["body"] = phone_push::clip_then_ellipsis(phone_push::push_preview_text(text),
                                                     phone_push::WEB_PUSH_PREVIEW_CHARS);
    (void)phone_push::send_web_push(data_dir, compact_json(payload), now);
  }
  // Only the iPhone alert is left out for a ring line; the Web Push above has already gone.
  if (apns && !(reply && is_timer_ring_line(data_dir, reply->id, now)))
    (void)apns_send_all(data_dir, Line{title, phone_push::push_body_text(text), unread, reply ? reply->id : ""}, now);
}

std::optional<std::string> push_event_text(const fs::path& data_dir, const core::Turn& reply,
                                           const TeamDisplayName& display_name) {
  // The turn's own report path wins; without one, the first listed run with the same turn id names
  // the report.
  std::optional<std::string> named = reply.report_path;
  if (!named && reply.turn_id) {
    for (const core::RunMeta& run : core::list_runs(data_dir))
      if (run.turn_id == *reply.turn_id) {
        named = run.report;
        break;
      }
  }
  if (!named || named->empty()) return std::nullopt;
  const fs::path hq = core::load_settings(data_dir, core::home_dir()).hq_root;
  // Runs and turns name a report by its HQ key, its full path or its file name.
  const bool keyed = named->starts_with("Log/Reports/") || fs::path(*named).is_absolute();
  // A bare "x.md" becomes "Log/Reports/x.md"; the other two forms go in as they are.
  auto path = reports::report_path(hq, keyed ? *named : "Log/Reports/" + *named);
  if (!path) return std::nullopt;
  auto text = core::read_text_or_error(*path);
  if (!text) return std::nullopt;
  const reports::LandedReport landed = reports::landed_report(*path, *text, core::unix_now_secs());
  const bool needs_you = !reports::owner_steps(landed).sentence.empty();
  std::string name(core::trim_text(display_name(landed.team, *text, hq)));
  // "the website agent" ends as "Done · Website agent".
  if (name.starts_with("the ")) name.erase(0, 4);
  if (name.empty() || name == "me") return std::string(needs_you ? "Back · needs you" : "Done");
  name = core::capitalize_first(name);
  return needs_you ? fmt::format("{} is back · needs you", name) : fmt::format("Done · {}", name);
}

void phone_reply_relay(const fs::path& data_dir, std::string_view payload, const ReplyPushWorld& world) {
  // A plain text search that relies on JSON written without spaces. Quotes inside a message's text
  // are escaped, so a reply quoting these words does not match.
  if (payload.find(R"("role":"dovrin")") == std::string_view::npos) return;
  // Test and set in one step, so two threads cannot both start a wait.
  if (REPLY_PUSH_PENDING.exchange(true)) return;
  // Captures copies, since the thread outlives this call and its references.
  auto started = core::start_detached("reply-push-wait", [data_dir, world] { reply_push_wait(data_dir, world); });
  if (!started) {
    // Left set, the flag would block every later reply from starting a wait.
    REPLY_PUSH_PENDING.store(false);
    core::debug_linef("phone push: could not start the reply wait: {}", started.error());
  }
}

}  // namespace tamlix::phone_apns
