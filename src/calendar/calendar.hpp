#pragma once
// The owner's calendars: the desktop's own (Evolution Data Server, what
// GNOME Calendar and Evolution show) whenever its service answers on the
// session bus, so that she and the apps see what he sees. Where none runs,
// Tamlix keeps its own store, calendars.json in the data folder: written
// whole under its lock, read without one (writes are atomic).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::calendar {

struct CalendarAccess {
  std::string state;    // "allowed" or "unavailable"
  std::string message;  // empty when allowed
  bool readable = false;
  std::string store;    // "desktop" (Evolution Data Server) or "tamlix" (calendars.json)
};
TAMLIX_RECORD(CalendarAccess,
  (state, req),
  (message),
  (readable),
  (store));

struct CalendarInfo {
  std::string id;
  std::string title;
  std::optional<std::string> color;  // "#rrggbb"
  std::optional<std::string> source;
  bool writable = true;
};
TAMLIX_RECORD(CalendarInfo,
  (id, req),
  (title),
  (color, opt | omit_empty),
  (source, opt | omit_empty),
  (writable));

struct CalendarEvent {
  std::string id;
  std::string title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
  std::optional<std::string> location;
  std::string calendar;
  std::optional<std::string> color;
  std::optional<std::string> join;
  std::optional<std::string> source;
  std::optional<std::string> calendar_id;
};
TAMLIX_RECORD(CalendarEvent,
  (id, req),
  (title, req),
  (start, req),
  (end, req),
  (all_day, req),
  (location, opt | omit_empty),
  (calendar, req),
  (color, opt | omit_empty),
  (join, opt | omit_empty),
  (source, opt | omit_empty),
  (calendar_id, opt | omit_empty));

struct NewEvent {
  std::string title;
  std::optional<std::string> location;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
};

// An event as the store keeps it: the link fields stay so that the join
// link can be found again.
struct StoredEvent {
  std::string id;
  std::optional<std::string> title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool all_day = false;
  std::optional<std::string> location;
  std::optional<std::string> url;
  std::optional<std::string> notes;
  std::string calendar_id;
};
TAMLIX_RECORD(StoredEvent,
  (id, req),
  (title, opt | omit_empty),
  (start, req),
  (end, req),
  (all_day, def),
  (location, opt | omit_empty),
  (url, opt | omit_empty),
  (notes, opt | omit_empty),
  (calendar_id, req));

struct CalendarFile {
  std::vector<CalendarInfo> calendars;
  std::vector<StoredEvent> events;
};
TAMLIX_RECORD(CalendarFile,
  (calendars, def),
  (events, def));

struct DesktopCalendarCalls;

// The store this call uses: the desktop's calendar service when it answers
// (asked each time, so that one started later is found), else Tamlix's own.
struct StoreChoice {
  const DesktopCalendarCalls* desktop = nullptr;  // none: Tamlix's own store
  std::string why_not;                            // why the desktop's is not used
};
StoreChoice choose_store();

inline constexpr std::int64_t kMaxReadSpan = 31'622'400;   // 366 days
inline constexpr std::int64_t kMaxEventSpan = 2'678'400;   // 31 days
inline constexpr std::size_t kEventsLooked = 1600;
inline constexpr std::size_t kEventsKept = 400;
inline constexpr std::size_t kCalendarsKept = 200;

std::filesystem::path calendar_store_path(const std::filesystem::path& data_dir);

// Tamlix's own store as it stands: a missing file is the one local calendar and no events.
Result<CalendarFile> read_calendar_file(const std::filesystem::path& data_dir);
// Reads the store again under its lock, lets `change` edit it and writes it whole.
Result<void> change_calendar_file(const std::filesystem::path& data_dir,
                                  const std::function<Result<void>(CalendarFile&)>& change);

// Which store serves, and whether it reads.
CalendarAccess calendar_access_words(const std::filesystem::path& data_dir);

Result<std::vector<CalendarInfo>> calendar_list(const std::filesystem::path& data_dir);
// Sorted by start then end, copies of one event dropped, at most 400, from
// every calendar that answers; `unread` names each one that did not, as
// "{its name}: {why}". A store none of whose calendars answers is an error.
struct CalendarRead {
  std::vector<CalendarEvent> events;
  std::vector<std::string> unread;
};
Result<CalendarRead> calendar_read(const std::filesystem::path& data_dir, std::int64_t from, std::int64_t to);
// The events alone, for a caller that takes what answered.
Result<std::vector<CalendarEvent>> calendar_events(const std::filesystem::path& data_dir, std::int64_t from,
                                                   std::int64_t to);
Result<void> check_event_span(std::int64_t start, std::int64_t end);
Result<CalendarEvent> new_event_checked(const std::filesystem::path& data_dir, const NewEvent& event);
// Only the start and end of `event` are taken.
Result<CalendarEvent> move_event_checked(const std::filesystem::path& data_dir, std::string_view id, const NewEvent& event);
Result<void> calendar_remove_event(const std::filesystem::path& data_dir, std::string_view id);
// By identifier or short id, from 30 days back to 330 days ahead.
std::optional<CalendarEvent> find_calendar_event(const std::filesystem::path& data_dir, std::string_view key,
                                                 std::int64_t now);

// Eight lowercase hex digits of the identifier's folded FNV-1a hash.
std::string event_short_id(std::string_view id);
// The first https word of a meeting service's address in the text.
std::optional<std::string> meeting_link_hosts(std::string_view text);
}  // namespace tamlix::calendar
