/*
 * Lists, reads, adds, moves and removes calendar events, in the desktop's calendars when these
 * answer and otherwise in a JSON file of Tamlix's own. choose_store decides this anew for each
 * operation. What the desktop returns is turned into the types of the own file, so
 * calendar_event_json finishes events from both sides alike. Changes to the file go through
 * change_calendar_file, which holds a process mutex and a file lock from the read to the write.
 */
#include "calendar/calendar.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "calendar/desktop_calendars.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::calendar {
namespace fs = std::filesystem;
namespace {

// 16 MiB, or 16'777'216 bytes, the most read_calendar_file asks to read.
constexpr std::size_t kStoreCap = std::size_t{16} << 20;
// Links must be shorter than this: 399 bytes pass, 400 don't.
constexpr std::size_t kLinkCap = 400;

// One writer at a time inside the process; the file lock keeps other
// processes (a second copy, a kit script) out.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// The desktop calendar module, loaded on first need; none when this
// computer lacks libecal.
const DesktopCalendarCalls* desktop_calls() {
  // Set once per process. A null is kept as well, so a module installed while Tamlix runs is
  // noticed after a restart.
  static const DesktopCalendarCalls* calls = []() -> const DesktopCalendarCalls* {
    auto entry = core::own_module_entry(kEdsModule);
    if (!entry) {
      core::debug_linef("calendar: {}; Tamlix's own calendar store serves", entry.error());
      return nullptr;
    }
    return reinterpret_cast<DesktopCalendarEntry>(*entry)();
  }();
  return calls;
}

}  // namespace

// Asked at every call, so that a calendar service started later (a session
// that comes up after Tamlix) is found; a change is logged once.
StoreChoice choose_store() {
  // 1 for the desktop, 0 for the own store; -1 matches neither, so the first choice is logged too.
  static std::atomic<int> last{-1};
  // A service that did not answer is asked again only a minute later: a
  // start that hangs must not hold up every turn and every call.
  static std::mutex quiet_lock;
  // This and quiet_why are read and written under quiet_lock only.
  static std::optional<std::chrono::steady_clock::time_point> quiet_until;
  static std::string quiet_why;
  StoreChoice c;
  const DesktopCalendarCalls* calls = desktop_calls();
  const auto now = std::chrono::steady_clock::now();
  // The guard declared in the second condition lives until the end of the whole chain, so the lock
  // is also held while `reach` runs and while the last branch writes. Calls made at the same time
  // wait for one attempt instead of each starting its own.
  if (!calls) {
    c.why_not = "Evolution Data Server's calendar library isn't installed";
  } else if (const std::lock_guard held(quiet_lock); quiet_until && now < *quiet_until) {
    c.why_not = quiet_why;
  } else if (std::string why; calls->reach(&why)) {
    c.desktop = calls;
    quiet_until.reset();
  } else {
    c.why_not = fmt::format("Evolution Data Server doesn't answer ({})", why);
    // The minute counts from `now`, taken before `reach` was called: an attempt that hung for 20
    // seconds leaves 40 seconds of quiet.
    quiet_until = now + std::chrono::minutes(1);
    quiet_why = c.why_not;
  }
  const int serving = c.desktop ? 1 : 0;
  // The exchange returns the old value and sets the new one in one step, so of several calls that
  // see the same change one logs it.
  if (last.exchange(serving) != serving) {
    if (c.desktop) core::debug_line("calendar: the desktop's calendars (Evolution Data Server) serve");
    else core::debug_linef("calendar: {}; Tamlix's own calendar store serves", c.why_not);
  }
  return c;
}

namespace {

// "#rrggbb" of a colour as the desktop writes it ("#RGB", "#RRGGBB" or
// "#RRRRGGGGBBBB"), or none.
std::optional<std::string> desktop_colour(std::string_view c) {
  // At least one digit for each of the three parts, after the "#".
  if (c.size() < 4 || c[0] != '#') return std::nullopt;
  const std::string_view digits = c.substr(1);
  for (char h : digits)
    if (!core::is_hex_digit(h)) return std::nullopt;
  // Three equal parts of one to four digits. Eight digits, a colour with transparency, don't
  // divide by three and give none.
  if (digits.size() % 3 != 0 || digits.size() > 12) return std::nullopt;
  const std::size_t n = digits.size() / 3;
  std::string out = "#";
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string_view part = digits.substr(i * n, n);
    // A single digit is doubled and a longer part keeps its first two: "#abc" becomes "#aabbcc",
    // and "#123456789ABC" has the parts 1234, 5678 and 9ABC and becomes "#12569a".
    out += core::ascii_lower(n == 1 ? std::string(2, part[0]) : std::string(part.substr(0, 2)));
  }
  return out;
}

// An empty account name becomes no source at all, so it isn't shown as a blank one.
CalendarInfo info_of(const DesktopCalendar& d) {
  return {.id = d.id, .title = d.title, .color = desktop_colour(d.color),
          .source = d.account.empty() ? std::nullopt : std::optional<std::string>(d.account), .writable = d.writable};
}

StoredEvent stored_of(const DesktopEvent& d) {
  return {.id = d.id, .title = d.title, .start = d.start, .end = d.end, .all_day = d.all_day, .location = d.location,
          .url = d.url, .notes = d.notes, .calendar_id = d.calendar_id};
}

// The desktop's calendars, as the store's file would hold them.
Result<CalendarFile> desktop_calendars(const DesktopCalendarCalls& calls) {
  // Fills in the calendars only; `events` stays empty until calendar_read adds what it finds.
  std::vector<DesktopCalendar> found;
  if (std::string error; !calls.calendars(&found, &error)) return fail(error);
  CalendarFile file;
  for (const DesktopCalendar& d : found) file.calendars.push_back(info_of(d));
  return file;
}

// Exists in memory until the first change writes it. Its one calendar is writable, so that a first
// event has somewhere to go, and "local" becomes the front part of that event's id.
CalendarFile empty_store() {
  CalendarFile file;
  file.calendars.push_back({.id = "local", .title = "Calendar", .color = "#3a7bd5", .source = "On this computer",
                            .writable = true});
  return file;
}

std::string unreadable_store(const std::string& why) {
  return fmt::format("Tamlix's own calendar store doesn't read ({}); mend the file, or move it aside and Tamlix starts "
                     "an empty one",
                     why);
}

// The own store's access: it reads, or what is wrong with it.
Result<void> gate(const fs::path& data_dir) {
  // Run before the own store is used, so that the owner gets the sentence on how to mend the file;
  // the read that follows would report the bare reason.
  if (auto file = read_calendar_file(data_dir); !file) return fail(unreadable_store(file.error()));
  return {};
}

// Points into `file`, so it is good only while `file` lives and its calendars aren't added to or
// removed.
const CalendarInfo* calendar_of(const CalendarFile& file, std::string_view id) {
  for (const CalendarInfo& c : file.calendars)
    if (c.id == id) return &c;
  return nullptr;
}

CalendarEvent calendar_event_json(const CalendarFile& file, const StoredEvent& e) {
  CalendarEvent out;
  out.id = e.id;
  out.title = e.title ? *e.title : "(no title)";
  out.start = e.start;
  out.end = e.end;
  out.all_day = e.all_day;
  out.location = e.location;
  if (const CalendarInfo* cal = calendar_of(file, e.calendar_id)) {
    out.calendar = cal->title;
    out.color = cal->color;
    out.source = cal->source;
    out.calendar_id = cal->id;
  }
  // The link comes from the first field that yields one: the event's own address, then the
  // location, then the notes.
  for (const auto* field : {&e.url, &e.location, &e.notes})
    if (*field && !out.join) out.join = meeting_link_hosts(**field);
  return out;
}

// Cuts the calendar's part off the front, so copies of an event in two calendars compare equal:
// "local:ab12" gives "ab12". An id without a colon, or with nothing after it, is used whole.
std::string_view dedupe_id(std::string_view id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos || colon + 1 == id.size()) return id;
  return id.substr(colon + 1);
}

bool meeting_word(std::string_view word) {
  static constexpr std::string_view kHosts[] = {"zoom.us/",        "meet.google.com/", "teams.microsoft.com/",
                                                "teams.live.com/", "webex.com/",       "whereby.com/"};
  for (std::string_view host : kHosts) {
    std::size_t at = word.find(host);
    while (at != std::string_view::npos) {
      // The host itself, or a subdomain of it ("acme.zoom.us/").
      if (at == 8 || word[at - 1] == '.') return true;
      at = word.find(host, at + 1);
    }
  }
  return false;
}

// Points into `file.events`; adding or erasing an event makes it invalid.
StoredEvent* stored_by_id(CalendarFile& file, std::string_view id) {
  for (StoredEvent& e : file.events)
    if (e.id == id) return &e;
  return nullptr;
}

constexpr std::string_view kGone = "that event isn't on his calendars any more";

}  // namespace

fs::path calendar_store_path(const fs::path& data_dir) { return data_dir / "calendars.json"; }

Result<CalendarFile> read_calendar_file(const fs::path& data_dir) {
  const fs::path path = calendar_store_path(data_dir);
  const auto text = TAMLIX_TRY(core::read_regular_file(path, {.max_bytes = kStoreCap}));
  // No file means a fresh store. A file that doesn't parse is an error and not an empty store, or
  // the next change would write over it.
  if (!text) return empty_store();
  auto file = core::json::read_text<CalendarFile>(*text);
  if (!file) return fail(fmt::format("{} doesn't read: {}", core::path_text(path), file.error()));
  return file;
}

// The file is read only once both locks are held, so `change` works on the latest state. When it
// fails, nothing is written and the file stays as it was. It must not call this function again,
// because the mutex can't be taken twice by one thread.
Result<void> change_calendar_file(const fs::path& data_dir, const std::function<Result<void>(CalendarFile&)>& change) {
  const std::lock_guard held(store_mutex());
  const fs::path path = calendar_store_path(data_dir);
  auto lock = TAMLIX_TRY(core::with_file_lock(path));
  CalendarFile file = TAMLIX_TRY(read_calendar_file(data_dir));
  TAMLIX_TRY(change(file));
  return core::write_file_atomic(path, core::json::write_pretty(file) + "\n");
}

// Without the desktop, access depends only on whether the own file reads; one that doesn't exist
// yet counts as readable.
CalendarAccess calendar_access_words(const fs::path& data_dir) {
  const StoreChoice store = choose_store();
  if (store.desktop) return {.state = "allowed", .message = "", .readable = true, .store = "desktop"};
  auto file = read_calendar_file(data_dir);
  if (file) return {.state = "allowed", .message = "", .readable = true, .store = "tamlix"};
  return {.state = "unavailable", .message = unreadable_store(file.error()), .readable = false, .store = "tamlix"};
}

Result<std::vector<CalendarInfo>> calendar_list(const fs::path& data_dir) {
  const StoreChoice store = choose_store();
  CalendarFile file;
  if (store.desktop) {
    file = TAMLIX_TRY(desktop_calendars(*store.desktop));
  } else {
    TAMLIX_TRY(gate(data_dir));
    file = TAMLIX_TRY(read_calendar_file(data_dir));
  }
  // Calendars beyond the limit are cut from the end of the list.
  if (file.calendars.size() > kCalendarsKept) file.calendars.resize(kCalendarsKept);
  // A member of a local variable would be copied without the move.
  return std::move(file.calendars);
}

// Leaves out the `unread` list; a caller that needs it uses calendar_read.
Result<std::vector<CalendarEvent>> calendar_events(const fs::path& data_dir, std::int64_t from, std::int64_t to) {
  return std::move(TAMLIX_TRY(calendar_read(data_dir, from, to)).events);
}

Result<CalendarRead> calendar_read(const fs::path& data_dir, std::int64_t from, std::int64_t to) {
  // An empty or reversed range gets the same sentence as one that is too long.
  if (to <= from || to - from > kMaxReadSpan) return fail("ask for at most a year at a time");
  const StoreChoice store = choose_store();
  CalendarFile file;
  // Filled by the desktop's calendars only, and stays empty for the own store.
  std::vector<std::string> unread;
  if (store.desktop) {
    file = TAMLIX_TRY(desktop_calendars(*store.desktop));
    std::vector<DesktopEvent> found;
    if (std::string error; !store.desktop->events(from, to, kEventsLooked, &found, &unread, &error)) return fail(error);
    for (const DesktopEvent& d : found) file.events.push_back(stored_of(d));
  } else {
    TAMLIX_TRY(gate(data_dir));
    file = TAMLIX_TRY(read_calendar_file(data_dir));
  }
  std::vector<CalendarEvent> out;
  // An event is in the range when it overlaps it, as a calendar query finds it.
  for (const StoredEvent& e : file.events) {
    // Counts matches in the order the store gave them, before they are sorted.
    if (out.size() == kEventsLooked) break;
    // Touching isn't overlapping: for the range 10 to 20, events 5 to 10 and 20 to 25 stay out and
    // 5 to 11 is in. An event without length has no overlap to test, so it counts when it starts
    // within the range: 10 to 10 is in, 20 to 20 is out.
    if (e.start < to && (e.end > from || (e.end == e.start && e.start >= from)))
      out.push_back(calendar_event_json(file, e));
  }
  // Events with the same start and end keep the store's order, which settles which of two equal
  // copies is kept below.
  std::stable_sort(out.begin(), out.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
    return std::tie(a.start, a.end) < std::tie(b.start, b.end);
  });
  std::vector<std::tuple<std::string, std::int64_t, bool>> seen;
  std::vector<CalendarEvent> kept;
  for (CalendarEvent& e : out) {
    // The end isn't part of the key, so of two copies with different ends the earlier-ending one
    // stays. The same id at another start is an event of its own. The id is copied into a string
    // because `e` is moved away further down.
    auto key = std::make_tuple(std::string(dedupe_id(e.id)), e.start, e.all_day);
    // Sorted by start, so a copy can only sit among the events of the same start.
    bool copy = false;
    // Walks back from the newest key and stops at the first with another start, so a long list
    // isn't searched whole for each event.
    for (auto it = seen.rbegin(); it != seen.rend() && std::get<1>(*it) == e.start; ++it) copy = copy || *it == key;
    if (copy) continue;
    seen.push_back(std::move(key));
    kept.push_back(std::move(e));
    // This limit counts what is left after the copies are dropped.
    if (kept.size() == kEventsKept) break;
  }
  return CalendarRead{std::move(kept), std::move(unread)};
}

// An end equal to the start is refused here, although calendar_read copes with such events in a
// store.
Result<void> check_event_span(std::int64_t start, std::int64_t end) {
  if (end <= start) return fail("an event ends after it starts");
  if (end - start > kMaxEventSpan) return fail("an event is at most a month long");
  return {};
}

Result<CalendarEvent> new_event_checked(const fs::path& data_dir, const NewEvent& event) {
  TAMLIX_TRY(check_event_span(event.start, event.end));
  const std::string title(core::trim_text(event.title));
  if (title.empty()) return fail("a new event needs a title");
  std::optional<std::string> location;
  // A location of nothing but space is stored as none.
  if (event.location && !core::trim_text(*event.location).empty()) location = std::string(core::trim_text(*event.location));
  const StoreChoice store = choose_store();
  if (store.desktop) {
    const DesktopNewEvent made{title, location, event.start, event.end, event.all_day};
    DesktopEvent saved;
    if (std::string error; !store.desktop->add(&made, &saved, &error)) return fail(error);
    // The saved event names its calendar by id only; the list is needed for the title, colour and
    // account.
    const CalendarFile file = TAMLIX_TRY(desktop_calendars(*store.desktop));
    return calendar_event_json(file, stored_of(saved));
  }
  TAMLIX_TRY(gate(data_dir));
  // Made once, before the locks are taken. With the calendar's id in front it becomes "local:" and
  // the random digits, the form dedupe_id takes apart.
  const std::string id = TAMLIX_TRY(core::random_hex(16));
  std::optional<CalendarEvent> saved;
  TAMLIX_TRY(change_calendar_file(data_dir, [&](CalendarFile& file) -> Result<void> {
    // The first writable calendar in the file's order takes the event.
    const auto cal = std::find_if(file.calendars.begin(), file.calendars.end(), [](const CalendarInfo& c) { return c.writable; });
    if (cal == file.calendars.end()) return fail("there's no calendar to add events to (make one in the Calendar app)");
    StoredEvent e{.id = fmt::format("{}:{}", cal->id, id), .title = title, .start = event.start, .end = event.end,
                  .all_day = event.all_day, .location = location, .url = std::nullopt, .notes = std::nullopt,
                  .calendar_id = cal->id};
    file.events.push_back(e);
    saved = calendar_event_json(file, e);
    return {};
  }));
  // Set by now: the change function returns success only after filling it, and a failure has
  // already left above.
  return *saved;
}

// Takes only the start and end from `event`; its title, location and all-day mark are ignored, and
// the stored ones stay.
Result<CalendarEvent> move_event_checked(const fs::path& data_dir, std::string_view id, const NewEvent& event) {
  TAMLIX_TRY(check_event_span(event.start, event.end));
  const StoreChoice store = choose_store();
  if (store.desktop) {
    // The desktop's calls take a pointer to a string, so the view needs a copy that lives through
    // the call.
    const std::string key(id);
    DesktopEvent moved;
    if (std::string error; !store.desktop->move(&key, event.start, event.end, &moved, &error)) return fail(error);
    const CalendarFile file = TAMLIX_TRY(desktop_calendars(*store.desktop));
    return calendar_event_json(file, stored_of(moved));
  }
  TAMLIX_TRY(gate(data_dir));
  std::optional<CalendarEvent> moved;
  TAMLIX_TRY(change_calendar_file(data_dir, [&](CalendarFile& file) -> Result<void> {
    StoredEvent* e = stored_by_id(file, id);
    if (!e) return fail(std::string(kGone));
    const CalendarInfo* cal = calendar_of(file, e->calendar_id);
    // `cal` is null when the event's calendar isn't in the file; such an event can still be moved.
    if (cal && !cal->writable) return fail(fmt::format("{} is read-only", cal->title));
    e->start = event.start;
    e->end = event.end;
    moved = calendar_event_json(file, *e);
    return {};
  }));
  return *moved;
}

Result<void> calendar_remove_event(const fs::path& data_dir, std::string_view id) {
  const StoreChoice store = choose_store();
  if (store.desktop) {
    const std::string key(id);
    if (std::string error; !store.desktop->remove(&key, &error)) return fail(error);
    return {};
  }
  TAMLIX_TRY(gate(data_dir));
  // An unknown id and a read-only calendar both fail inside the change function, so the file isn't
  // rewritten.
  return change_calendar_file(data_dir, [&](CalendarFile& file) -> Result<void> {
    const auto it = std::find_if(file.events.begin(), file.events.end(), [&](const StoredEvent& e) { return e.id == id; });
    if (it == file.events.end()) return fail(std::string(kGone));
    const CalendarInfo* cal = calendar_of(file, it->calendar_id);
    if (cal && !cal->writable) return fail(fmt::format("{} is read-only", cal->title));
    file.events.erase(it);
    return {};
  });
}

// Takes the full id or the short one, with space around it ignored. The search covers a window
// around `now`, and an event outside it gives none, as does a calendar that can't be read. If two
// events share a short id, the earlier one wins.
std::optional<CalendarEvent> find_calendar_event(const fs::path& data_dir, std::string_view key, std::int64_t now) {
  const std::string_view k = core::trim_text(key);
  // The window is 31'104'000 long in all and has to stay within kMaxReadSpan: calendar_read would
  // refuse a longer one, and every lookup would come back empty.
  auto events = calendar_events(data_dir, now - 2'592'000, now + 28'512'000);
  if (!events) return std::nullopt;
  for (CalendarEvent& e : *events)
    if (e.id == k || event_short_id(e.id) == k) return std::move(e);
  return std::nullopt;
}

// A 64-bit FNV-1a hash of the id's bytes. The same id gives the same eight digits each time, so
// nothing needs to be stored: find_calendar_event works them out again for each event.
std::string event_short_id(std::string_view id) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : id) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // Folds the upper half into the lower: 0xcbf29ce4 and 0x84222325 would give 4fd0bfc1. Leading
  // zeros are kept, so the length is always eight.
  const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
  return fmt::format("{:08x}", folded);
}

// Returns the first word that is a meeting link. Failing that, a text that is one single https
// link counts whatever its host, so a service not in the list still works when its link stands
// alone.
std::optional<std::string> meeting_link_hosts(std::string_view text) {
  std::size_t i = 0;
  std::size_t start = 0;
  const auto take = [&](std::size_t end) -> std::optional<std::string> {
    // Looks at the text from `start` to `end`. Punctuation that ends a sentence isn't part of the
    // link: "acme.zoom.us/j/5," loses its comma.
    std::string_view word = text.substr(start, end - start);
    while (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == ';')) word.remove_suffix(1);
    if (word.starts_with("https://") && meeting_word(word) && word.size() < kLinkCap) return std::string(word);
    return std::nullopt;
  };
  while (i < text.size()) {
    // Kept because next_utf8_char moves `i` past the character: the word ends before the
    // separator, and the next one starts after it, however many bytes it has.
    const std::size_t here = i;
    const char32_t c = core::next_utf8_char(text, i);
    if (core::is_unicode_space(c) || c == '"' || c == '(' || c == ')' || c == '<' || c == '>') {
      if (auto link = take(here)) return link;
      start = i;
    }
  }
  // The last word has no separator after it to set off the check in the loop.
  if (auto link = take(text.size())) return link;
  const std::string_view whole = core::trim_text(text);
  if (!whole.starts_with("https://") || whole.size() >= kLinkCap) return std::nullopt;
  // A space inside means more than a link, so the text isn't taken as one.
  for (std::size_t j = 0; j < whole.size();)
    if (core::is_unicode_space(core::next_utf8_char(whole, j))) return std::nullopt;
  return std::string(whole);
}

}  // namespace tamlix::calendar
