#pragma once
// Her reply to the phone, once he has not read it: a wait (short when he is
// away from the computer or on the phone, long while he works at it), then
// one Web Push and one iPhone alert carrying the unread count, so a burst of
// replies becomes one push and a reply read at the computer none.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/records_replies.hpp"

namespace tamlix::phone_apns {

// A wait runs; later replies start no second one.
extern std::atomic<bool> REPLY_PUSH_PENDING;
// The unread count the last push carried; a push goes only for a greater one.
extern std::atomic<std::uint64_t> PUSHED_UNREAD;
// Unix seconds of the phone's last own request to the link (not a test, not
// from this computer); 0 for never.
extern std::atomic<std::int64_t> PHONE_LAST_USED;

// What the wait looks at each pass.
struct Presence {
  bool locked = true;                  // unknown counts as locked
  std::optional<double> idle_secs;     // since his last input here; none when unknown
};

// The wait in whole seconds: 2 when locked; away (idle unknown or 120 s or
// more): 2 after phone use in the last 45 s, else 5; at the computer: 2 when
// the phone was used more recently than his last input here, else 45.
std::int64_t choose_wait(const Presence& presence, std::int64_t phone_last_used, std::int64_t now);

// What the wait and the push use of the world; each empty one takes the
// real thing.
struct ReplyPushWorld {
  std::function<Presence()> presence;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<double()> monotonic_secs;
  // The title of a reply that announces a report (the phone link's
  // push_event_text), none for any other reply.
  std::function<std::optional<std::string>(const std::filesystem::path& data_dir, const core::Turn& reply)> event_title;
};

// The name a report's team is announced under ("me" for her own reports).
using TeamDisplayName =
    std::function<std::string(std::string_view team, std::string_view report_text, const std::filesystem::path& hq)>;

// The title of a reply that announces a report ("Done · Website agent",
// "Website agent is back · needs you", "Done" or "Back · needs you" for her
// own), none for any other reply or a report that cannot be read.
std::optional<std::string> push_event_text(const std::filesystem::path& data_dir, const core::Turn& reply,
                                           const TeamDisplayName& display_name);

// The whole wait, then the push. Runs on its own thread.
void reply_push_wait(const std::filesystem::path& data_dir, const ReplyPushWorld& world = {});

// The push after the wait: clears REPLY_PUSH_PENDING, then sends when the
// link is on, a phone can be reached and the unread count grew past the last.
void reply_push_now(const std::filesystem::path& data_dir, const ReplyPushWorld& world = {});

// Whether her reply with that id is a timer's ring line the iPhone had its own push for.
bool is_timer_ring_line(const std::filesystem::path& data_dir, std::string_view reply_id, std::int64_t now);

// The listener of a new transcript line: for one of hers, starts the wait
// unless one runs. The payload is the appended turn as JSON text.
void phone_reply_relay(const std::filesystem::path& data_dir, std::string_view payload,
                       const ReplyPushWorld& world = {});

}  // namespace tamlix::phone_apns
