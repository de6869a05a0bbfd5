/*
 * Builds a text about the owner's next seven days, with the events and the to-do lines also kept
 * apart in the result. calendar_context needs an installed calendar app; it then gathers Action
 * Items, asks whether the calendar store can be read, reads the week and writes one line for each
 * event up to a limit. The to-do lines come from the hq folder and not from the store, so they are
 * still given when the store is not readable.
 */
#include "app_runtime/calendar_context.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "calendar/time_words.hpp"
#include "calendar_app_ids.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"

namespace tamlix::app_runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kHeading =
    "\n\n## His calendar (from the Calendar app; how to use it is under \"His calendar\" in your instructions)\n";
constexpr std::size_t kOverdueKept = 10;
// Limits the text only: with 75 events, 60 are written out and out.events still holds all 75.
constexpr std::size_t kEventLines = 60;

// Local noon of a day number: the words of its date whatever the clock changes do.
std::int64_t local_noon(std::int64_t day) { return core::local_wall_to_unix(day * 86400 + 43200); }

// The two ranges meet without overlapping: 60 days back up to yesterday, then today and the six
// days after it. With no items in either the result is empty, so the heading never stands alone.
std::string items_block(const fs::path& hq, std::int64_t now) {
  const std::int64_t today = lists::local_day_number(now);
  std::vector<lists::DueItem> overdue = lists::due_items_today(hq, today - 60, today - 1, now);
  // Sorted oldest first before the cut, so of 12 overdue items the 10 oldest stay and the 2 latest
  // are dropped. Comparing the text is enough because year-month-day dates sort in order of time.
  std::stable_sort(overdue.begin(), overdue.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  if (overdue.size() > kOverdueKept) overdue.resize(kOverdueKept);
  std::vector<lists::DueItem> coming = lists::due_items_today(hq, today, today + 6, now);
  if (overdue.empty() && coming.empty()) return {};
  std::string block =
      "Action Items on their day (his to-dos from Action Items, not calendar events; a `!due:` day or one read from the "
      "item's words):\n";
  for (const auto* list : {&overdue, &coming})
    for (const lists::DueItem& item : *list) {
      const auto due = lists::parse_ymd_day(item.date);
      // A date that doesn't parse is shown under today and not marked overdue.
      const std::int64_t day = due.value_or(today);
      block += fmt::format("- {}{}: to-do “{}” (action item {})\n", calendar::short_day_month(local_noon(day)),
                           due && *due < today ? " (overdue)" : "", core::first_chars(item.title, 100), item.id);
    }
  return block;
}

}  // namespace

// When more than one is installed, the order of kCalendarAppIds decides: the first one found wins.
std::optional<apps::Installed> installed_calendar_app(const fs::path& data_dir) {
  for (const char* id : kCalendarAppIds)
    if (auto app = apps::find_installed_app(data_dir, id)) return app;
  return std::nullopt;
}

fs::path calendar_hq_root(const fs::path& data_dir) { return core::load_settings(data_dir, core::home_dir()).hq_root; }

std::optional<CalendarContext> calendar_context(const fs::path& data_dir, std::int64_t now) {
  const auto app = installed_calendar_app(data_dir);
  if (!app) return std::nullopt;
  const fs::path hq = calendar_hq_root(data_dir);
  const std::string items = hq.empty() ? std::string() : items_block(hq, now);
  CalendarContext out;
  out.text = std::string(kHeading);
  const calendar::CalendarAccess access = calendar::calendar_access_words(data_dir);
  // Nothing in the calendar app mends a store that does not read: the
  // sentence itself says what does.
  if (!access.readable) {
    out.text += fmt::format("(Not readable now: {}.)\n", access.message);
    out.text += items;
    out.items = items;
    return out;
  }
  out.text += access.store == "desktop"
                  ? "From his desktop's calendars (Evolution Data Server: what GNOME Calendar and Evolution show him).\n"
                  : "From Tamlix's own calendar store: no desktop calendar service runs on this computer, so his "
                    "desktop's calendars aren't in it.\n";
  // The week runs from today's local midnight to the seventh one after it.
  const std::int64_t start = calendar::local_day_start(now).start;
  // The seven days are added on the wall clock and then turned back into unix time, since a day
  // with a clock change isn't 86400 seconds long. If the clocks go back an hour that week, end is
  // 608400 seconds after start, not 604800, and still falls on midnight.
  const std::int64_t wall = start + core::local_utc_offset(start);
  const std::int64_t end = core::local_wall_to_unix(wall + 7 * 86400);
  auto read = calendar::calendar_read(data_dir, start, end);
  if (!read) {
    out.text += fmt::format("(Couldn't read it: {}.)\n", read.error());
    return out;
  }
  std::vector<calendar::CalendarEvent>* events = &read->events;
  out.text += fmt::format("Now: {}, {}.\n", calendar::short_day_month(now), calendar::ampm_time(now));
  // A calendar that didn't answer is named, so that what is listed doesn't read as all.
  for (const std::string& unread : read->unread)
    out.text += fmt::format("(Couldn't read the calendar {}; its events are not below.)\n", core::drop_trailing(unread, "."));
  // An empty list proves a free week only if each calendar answered, so the sentence is weaker
  // when some were unread.
  if (events->empty())
    out.text += read->unread.empty() ? "Nothing on his calendars this week.\n"
                                     : "Nothing on the calendars that could be read this week.\n";
  for (std::size_t i = 0; i < events->size() && i < kEventLines; ++i) {
    const calendar::CalendarEvent& e = (*events)[i];
    const std::string where = e.location ? " @ " + core::first_chars(calendar::one_line(*e.location), 60) : "";
    out.text += fmt::format("- {}: {}{} [{}] (id {})\n", calendar::event_time_range(e.start, e.end, e.all_day),
                            core::first_chars(calendar::one_line(e.title), 80), where, e.calendar,
                            calendar::event_short_id(e.id));
  }
  out.text += items;
  out.items = items;
  // Moved only now, because the loop above still reads the list through this pointer into read.
  out.events = std::move(*events);
  return out;
}

}  // namespace tamlix::app_runtime
