#pragma once
// The desktop's calendars (Evolution Data Server: what GNOME Calendar and
// Evolution show, local, online-account and subscribed calendars alike) are
// reached through libecal, which lives in its own module
// (libtamlix-eds.so), loaded the first time a calendar is touched: the
// command-line modes never pay for it. Its entry hands out a table of plain
// calls; nothing of libecal leaves the module.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/own_modules.hpp"

namespace tamlix::calendar {

inline constexpr core::OwnModule kEdsModule{"libtamlix-eds.so", "tamlix_eds_stamp", "tamlix_eds_calls",
                                            "the desktop calendar module"};

struct DesktopCalendar {
  std::string id;       // the calendar source's uid
  std::string title;
  std::string color;    // as the desktop keeps it ("#62a0ea"), or empty
  std::string account;  // the account or group that holds it ("On This Computer")
  bool writable = false;
};

// One event, or one occurrence of a repeating one.
struct DesktopEvent {
  std::string id;  // "<calendar uid>:<event uid>", "#<recurrence id>" after it for an occurrence
  std::optional<std::string> title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::string calendar_id;
};

struct DesktopNewEvent {
  std::string title;
  std::optional<std::string> location;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
};

// Every call answers true, or false with the reason in `error`. All of
// them block on the calendar service and hold the module's one lock.
struct DesktopCalendarCalls {
  // Whether the service answers on this session's bus.
  bool (*reach)(std::string* error);
  bool (*calendars)(std::vector<DesktopCalendar>* out, std::string* error);
  // Occurrences that overlap [from, to), repeating events unrolled, at most
  // `most` of them, from every calendar that answers; each one that doesn't
  // open or answer goes to `unread` as "{its name}: {why}". False only when
  // none of them could be read.
  bool (*events)(std::int64_t from, std::int64_t to, std::size_t most, std::vector<DesktopEvent>* out,
                 std::vector<std::string>* unread, std::string* error);
  // Into the default calendar for new events.
  bool (*add)(const DesktopNewEvent* event, DesktopEvent* out, std::string* error);
  // New times only: the event keeps its calendar, title, place and all-day flag.
  bool (*move)(const std::string* id, std::int64_t start, std::int64_t end, DesktopEvent* out, std::string* error);
  bool (*remove)(const std::string* id, std::string* error);
  // A new calendar on this computer; `color` "#rrggbb" or empty.
  bool (*make_calendar)(const std::string* title, const std::string* color, DesktopCalendar* out, std::string* error);
  // A calendar the service fetches from `address` (http or https) and keeps up to date.
  bool (*subscribe)(const std::string* address, const std::string* title, DesktopCalendar* out, std::string* error);
};

// What an event's id holds; `rid` is empty but for an occurrence of a repeating event.
struct DesktopEventKey {
  std::string calendar;
  std::string uid;
  std::string rid;
};

inline std::string desktop_event_id(const DesktopEventKey& key) {
  return key.calendar + ":" + key.uid + (key.rid.empty() ? "" : "#" + key.rid);
}

// The calendar's uid holds no ":", an event's may hold anything; none for
// an id of no calendar.
inline std::optional<DesktopEventKey> desktop_event_key(std::string_view id) {
  // A recurrence id as the service writes it: 20261006T150000, with a Z for UTC.
  const auto looks_like_rid = [](std::string_view text) {
    if (text.size() < 8 || text.size() > 16) return false;
    for (char c : text)
      if (!((c >= '0' && c <= '9') || c == 'T' || c == 'Z')) return false;
    return true;
  };
  const std::size_t colon = id.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == id.size()) return std::nullopt;
  DesktopEventKey key{std::string(id.substr(0, colon)), std::string(id.substr(colon + 1)), {}};
  if (const std::size_t hash = key.uid.rfind('#'); hash != std::string::npos && hash > 0 &&
                                                    looks_like_rid(std::string_view(key.uid).substr(hash + 1))) {
    key.rid = key.uid.substr(hash + 1);
    key.uid.resize(hash);
  }
  return key;
}

using DesktopCalendarEntry = const DesktopCalendarCalls* (*)();

}  // namespace tamlix::calendar
