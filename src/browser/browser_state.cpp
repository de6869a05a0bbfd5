/*
 * Holds the drawer's state and derives from it where tab views go, the JSON for the main window
 * and the tabs to save. Functions that are handed a BrowserState work on that record and take no
 * lock, so guarding it is up to the caller; browser_snapshot makes a copy under the lock for the
 * rest. After a change, tidy_browser_state brings the dependent fields back in line, and
 * emit_browser_state saves and announces the result. The list of tabs on screen is kept apart,
 * under a lock of its own.
 */
#include "browser/browser_state.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "browser/saved_tabs.hpp"
#include "site_server/site_server.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/json_writer.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

using core::json::Json;

namespace detail {
StateSlot& state_slot() {
  static auto* slot = new StateSlot();
  return *slot;
}
}  // namespace detail

namespace {

// Separate from the state's lock, so asking whether a tab is on screen neither waits for nor
// copies the whole state.
std::mutex& screen_lock() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<std::uint32_t>& screen_list() {
  static auto* v = new std::vector<std::uint32_t>();
  return *v;
}

// A missing id is written as null, so the key is still there.
Json optional_id(const std::optional<std::uint32_t>& id) { return id ? Json(*id) : Json(); }

}  // namespace

// Recomputes what follows from the tabs, the split and the selection. Run it after changing any of
// these; running it twice changes nothing more.
void tidy_browser_state(BrowserState& s) {
  if (!s.split) {
    s.focus = 0;
    s.other.reset();
    s.split_shown = false;
  }
  // With 3 active and 5 on the other side of a split, both are in front.
  for (Tab& t : s.tabs) t.front = (s.active && *s.active == t.id) || (s.other && *s.other == t.id);
  std::erase_if(s.groups, [&](const TabGroup& g) {
    return std::none_of(s.tabs.begin(), s.tabs.end(), [&](const Tab& t) { return t.group == g.id; });
  });
  // A group with a shown tab in it is opened, so that a tab on screen is not hidden in a collapsed
  // group.
  for (const auto& shown : {s.active, s.other}) {
    if (!shown) continue;
    const Tab* t = find_tab(s, *shown);
    if (!t || !t->group) continue;
    for (TabGroup& g : s.groups)
      if (g.id == *t->group) g.collapsed = false;
  }
  // The top-level address, title and loading flag mirror the active tab. An active id with no
  // matching tab clears them, as no id does.
  if (const Tab* t = s.active ? find_tab(s, *s.active) : nullptr) {
    s.url = t->url;
    s.title = t->title;
    s.loading = t->loading;
  } else {
    s.url.clear();
    s.title.clear();
    s.loading = false;
  }
}

BrowserState browser_snapshot() {
  auto& slot = detail::state_slot();
  std::lock_guard lock(slot.lock);
  // A poisoned slot reads as an empty state; reset_browser_state clears the mark.
  if (slot.poisoned) return BrowserState{};
  return slot.state;
}

void reset_browser_state() {
  auto& slot = detail::state_slot();
  {
    std::lock_guard lock(slot.lock);
    slot.state = BrowserState{};
    slot.poisoned = false;
  }
  (void)set_tabs_on_screen({});
}

// The pointer goes into the vector, so adding or removing a tab makes it invalid.
Tab* find_tab(BrowserState& state, std::uint32_t id) {
  for (Tab& t : state.tabs)
    if (t.id == id) return &t;
  return nullptr;
}

const Tab* find_tab(const BrowserState& state, std::uint32_t id) {
  for (const Tab& t : state.tabs)
    if (t.id == id) return &t;
  return nullptr;
}

// The new tab takes the active tab as its opener and goes into the focused pane, but is not made
// active here. At the limit nothing changes, not even the counter. Ids count upwards, so closing a
// tab does not free its id for the next one.
Result<std::uint32_t> add_tab_record(BrowserState& s, bool by_her) {
  if (s.tabs.size() >= kTabLimit) return fail(fmt::format("{} tabs are open already; close one first", kTabLimit));
  ++s.next_tab_id;
  Tab t;
  t.id = s.next_tab_id;
  t.opener = s.active;
  t.byHer = by_her;
  t.pane = s.focus;
  s.tabs.push_back(std::move(t));
  return s.next_tab_id;
}

bool remove_tab_record(BrowserState& s, std::uint32_t id) {
  auto it = std::find_if(s.tabs.begin(), s.tabs.end(), [&](const Tab& t) { return t.id == id; });
  if (it == s.tabs.end()) return false;
  const std::size_t i = static_cast<std::size_t>(it - s.tabs.begin());
  // Moved out before the erase because choosing a successor needs its opener and pane.
  const Tab gone = std::move(*it);
  s.tabs.erase(it);
  // The successor must be in the same pane: first the opener, then the nearest tab to the right,
  // then to the left. Closing 2 out of 1, 2, 3 selects 1 if that opened it, otherwise 3. An empty
  // pane gives no tab.
  auto next = [&]() -> std::optional<std::uint32_t> {
    if (gone.opener)
      if (const Tab* o = find_tab(s, *gone.opener); o && o->pane == gone.pane) return o->id;
    // After the erase, index i holds what was the right-hand neighbour.
    for (std::size_t k = i; k < s.tabs.size(); ++k)
      if (s.tabs[k].pane == gone.pane) return s.tabs[k].id;
    // Testing before decrementing lets the unsigned index run from i - 1 down to 0 without
    // wrapping round.
    for (std::size_t k = i; k-- > 0;)
      if (s.tabs[k].pane == gone.pane) return s.tabs[k].id;
    return std::nullopt;
  };
  // Only a tab that was selected in its pane needs a successor; closing another leaves both
  // selections alone.
  if (s.active == id) s.active = next();
  else if (s.other == id) s.other = next();
  return true;
}

std::vector<TabPlace> visible_tab_views(const BrowserState& s) {
  std::vector<TabPlace> out;
  if (!s.shown) return out;
  if (s.split && s.split_shown) {
    // `focus` says which side the active tab is on: at 1 it is on the right and `other` on the
    // left.
    const auto left = s.focus == 0 ? s.active : s.other;
    const auto right = s.focus == 1 ? s.active : s.other;
    if (left && s.left_rect) out.push_back({*left, *s.left_rect});
    if (right && s.right_rect) out.push_back({*right, *s.right_rect});
    return out;
  }
  // A split that is not shown also ends up here, with the active tab alone in the full rectangle.
  // A tab whose rectangle is not known yet is left out.
  if (s.active && s.rect) out.push_back({*s.active, *s.rect});
  return out;
}

// Addresses go through address_for_display, so what a window receives may differ from the stored
// address.
Result<std::string> browser_state_value(const BrowserState& s) {
  Json tabs = Json::array();
  for (const Tab& t : s.tabs) {
    Json tab = Json::object();
    tab["id"] = t.id;
    tab["url"] = site_server::address_for_display(t.url);
    tab["title"] = t.title;
    tab["name"] = t.name;
    tab["loading"] = t.loading;
    tab["byHer"] = t.byHer;
    tab["her"] = t.her;
    tab["group"] = optional_id(t.group);
    tab["protected"] = t.protected_tab;
    tab["pane"] = t.pane;
    tab["front"] = t.front;
    tab["trouble"] = t.trouble;
    tabs.push_back(std::move(tab));
  }
  Json groups = Json::array();
  for (const TabGroup& g : s.groups) {
    Json group = Json::object();
    group["id"] = g.id;
    group["name"] = g.name;
    group["color"] = g.color;
    group["collapsed"] = g.collapsed;
    groups.push_back(std::move(group));
  }
  Json v = Json::object();
  v["open"] = s.open;
  v["url"] = site_server::address_for_display(s.url);
  v["title"] = s.title;
  v["loading"] = s.loading;
  v["tabs"] = std::move(tabs);
  v["active"] = optional_id(s.active);
  v["groups"] = std::move(groups);
  v["split"] = s.split;
  v["focus"] = s.focus;
  v["other"] = optional_id(s.other);
  return core::json::dump_compact(v);
}

std::string debug_tab(const std::optional<std::uint32_t>& id) {
  return id ? fmt::format("Some({})", *id) : std::string("None");
}

void emit_browser_state() {
  // One snapshot serves the log, the saved tabs and the event, so the three agree even if the
  // state changes meanwhile.
  const BrowserState s = browser_snapshot();
  core::debug_linef("browser state open={} tabs={} active={} loading={} site={}", s.open, s.tabs.size(),
                    debug_tab(s.active), s.loading, core::page_origin(s.url));
  save_tabs(s);
  if (auto value = browser_state_value(s))
    (void)core::emit_json("dovrin://browser", *value, core::EventTarget::main_window);
}

// An unknown tab gives the same empty text as a tab without trouble.
std::string tab_trouble(std::uint32_t id) {
  const BrowserState s = browser_snapshot();
  const Tab* t = find_tab(s, id);
  return t ? t->trouble : std::string();
}

// An active record alone is not enough: the id is returned only if its view exists too.
std::optional<std::uint32_t> browser_state_lookup() {
  const BrowserState s = browser_snapshot();
  if (!s.active || !core::tab_view_exists(*s.active)) return std::nullopt;
  return s.active;
}

bool drawer_is_open() { return browser_snapshot().open; }

std::optional<Rect> valid_rect(const Rect& r) {
  auto finite = [](double v) { return std::isfinite(v); };
  // Must come before the range checks: every comparison with NaN is false, so NaN would pass them
  // all.
  if (!finite(r.x) || !finite(r.y) || !finite(r.width) || !finite(r.height)) return std::nullopt;
  if (std::fabs(r.x) >= 100000 || std::fabs(r.y) >= 100000) return std::nullopt;
  // A width of 1 is accepted, 0.5 and 100000 are not.
  if (r.width < 1 || r.width >= 100000 || r.height < 1 || r.height >= 100000) return std::nullopt;
  return r;
}

// `n` counts code points, not bytes, so a character is not cut in half.
std::string clip_name(std::string_view text, std::size_t n) {
  const std::string_view trimmed = core::trim_text(text);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trimmed.size() && kept < n;) {
    const std::size_t start = i;
    const char32_t c = core::next_utf8_char(trimmed, i);
    // Control characters are left out and do not count: a, tab, b, c with n = 2 gives "ab".
    if (c < 32 || (c >= 127 && c <= 159)) continue;
    out.append(trimmed.substr(start, i - start));
    ++kept;
  }
  // Trimmed again because the cut can fall after a space: "ab cd" with n = 3 gives "ab".
  return std::string(core::trim_text(out));
}

// Returns the list it replaces, in one locked step, so the caller can compare old with new and no
// change slips in between.
std::vector<std::uint32_t> set_tabs_on_screen(std::vector<std::uint32_t> ids) {
  std::lock_guard lock(screen_lock());
  return std::exchange(screen_list(), std::move(ids));
}

bool tab_on_screen(std::uint32_t id) {
  std::lock_guard lock(screen_lock());
  const auto& list = screen_list();
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<std::uint32_t> tabs_on_screen() {
  std::lock_guard lock(screen_lock());
  return screen_list();
}

// No value means there is no such tab; a tab without a title gives empty text.
std::optional<std::string> tab_title(std::uint32_t id) {
  const BrowserState s = browser_snapshot();
  if (const Tab* t = find_tab(s, id)) return t->title;
  return std::nullopt;
}

// The tab is returned even when the ticket does not match: with ticket 7 held for tab 3, asking
// for 6 gives {false, 3}.
std::pair<bool, std::uint32_t> ticket_tab(std::uint64_t ticket) {
  const BrowserState s = browser_snapshot();
  if (!s.show_ticket) return {false, 0};
  return {s.show_ticket->first == ticket, s.show_ticket->second};
}

// The result is dropped on purpose, so a script that cannot run is no error for the caller.
void eval_quietly(std::uint32_t tab, const std::string& script) { (void)core::run_tab_script(tab, script); }

}  // namespace tamlix::browser
