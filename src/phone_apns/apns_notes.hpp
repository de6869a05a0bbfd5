#pragma once
// What the iPhone app is told: the notes every push starts from, and the
// requests (push type, priority, JSON body) each note becomes.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "timers/timer_ops.hpp"

namespace tamlix::phone_apns {

// Her new message, an app notice, a question, the test.
struct Line {
  std::string title;
  std::string body;
  std::uint64_t unread = 0;
  std::string id;
};
// The badge after he read something on the phone.
struct Read {
  std::uint64_t unread = 0;
};
struct TimerRing {
  std::uint64_t id = 0;
  std::string title;
  std::string body;
};
struct TimerStop {
  std::vector<std::uint64_t> ids;
};
struct TimerSync {
  std::vector<timers::TimerBrief> timers;
  std::vector<std::uint64_t> ringing;
};
using ApnsNote = std::variant<Line, Read, TimerRing, TimerStop, TimerSync>;

struct ApnsPush {
  std::string push_type;  // "alert", "background" or "liveactivity"
  std::uint8_t priority = 10;
  std::string body;       // compact JSON
};

// The note as the log prints it: its kind, then its fields in braces.
std::string note_debug_text(const ApnsNote& note);

// The pushes of a note for the link's workspace id, one or two.
std::vector<ApnsPush> apns_payload(const ApnsNote& note, const std::string& workspace);

// The visible alert that lets a phone with its own alarms cancel them.
ApnsPush timer_stopped_alert(const std::vector<std::uint64_t>& ids, const std::string& workspace);

// Compact JSON text; text that is no UTF-8 is mended, never refused.
std::string compact_json(const nlohmann::ordered_json& value);

}  // namespace tamlix::phone_apns
