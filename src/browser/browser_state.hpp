#pragma once
// The browser drawer's whole state: one record behind one lock. Every change
// takes the lock, changes the records, tidies them and lets go before any web
// view is touched, an event is sent or a file is written; readers work on a
// snapshot, a full copy made under the lock. A holder that fails while it
// holds the lock leaves it poisoned: later writers answer "busy" and readers
// see an empty drawer.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/tab_port.hpp"

namespace tamlix::browser {

// A rectangle in logical points of the main window's content, origin top left.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
TAMLIX_RECORD(Rect, (x, req), (y, req), (width, req), (height, req));

// A page another part of the program asks the drawer page to open.
struct PendingOpen {
  std::string url;  // the empty text only shows the drawer again
  bool newTab = false;
  std::uint64_t ticket = 0;
};
TAMLIX_RECORD(PendingOpen, (url), (newTab), (ticket));

struct Tab {
  std::uint32_t id = 0;
  std::string url;    // the address it shows or loads; empty before its first
  std::string title;
  std::string name;   // the owner's own name for it
  bool loading = false;
  bool byHer = false;  // the assistant opened it
  bool her = false;    // the tab her hands were in last
  std::optional<std::uint32_t> group;
  bool protected_tab = false;  // memory-only, no extensions, not shown to her
  std::uint8_t pane = 0;       // 0 left, 1 right
  bool front = false;          // on screen: `active` or `other`
  std::string trouble;         // "stuck", "died", "posted" or empty
  std::optional<std::uint32_t> opener;
  bool has_view = false;  // its web view exists
  bool loaded = false;    // a page of its own has finished loading once
  // The load under way failed (a download, a refused or broken address): the
  // "finished" that follows it shows no page of the tab's own.
  bool load_failed = false;
  std::string owner_url;  // the last address he himself opened in it
  // The sign-in or protected host the owner let the assistant read in this tab.
  std::optional<std::string> sign_in_allowed;
};

struct TabGroup {
  std::uint32_t id = 0;
  std::string name;
  std::string color;
  bool collapsed = false;
};

struct BrowserState {
  bool open = false;
  std::string url;  // of the active tab, kept by the tidy step
  std::string title;
  bool loading = false;
  std::vector<Tab> tabs;  // strip order, at most kTabLimit
  std::optional<std::uint32_t> active;
  std::vector<TabGroup> groups;
  bool split = false;
  std::uint8_t focus = 0;
  std::optional<std::uint32_t> other;
  std::optional<Rect> rect;
  std::optional<Rect> left_rect;
  std::optional<Rect> right_rect;
  bool split_shown = false;
  bool shown = false;
  std::deque<PendingOpen> pending;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> show_ticket;
  std::uint32_t next_tab_id = 0;
  std::uint32_t next_group_id = 0;
};

inline constexpr std::size_t kTabLimit = 24;

namespace detail {
struct StateSlot {
  std::mutex lock;
  BrowserState state;
  bool poisoned = false;
};
StateSlot& state_slot();
}  // namespace detail

void tidy_browser_state(BrowserState& state);

// Runs `change` on the state under its lock, then the tidy step. `change`
// answers a Result; a poisoned lock answers "busy" without running it.
template <class F>
auto with_state(F&& change) -> decltype(change(std::declval<BrowserState&>())) {
  using Answer = decltype(change(std::declval<BrowserState&>()));
  auto& slot = detail::state_slot();
  std::lock_guard lock(slot.lock);
  if (slot.poisoned) return Answer(fail("busy"));
  try {
    Answer out = change(slot.state);
    tidy_browser_state(slot.state);
    return out;
  } catch (...) {
    slot.poisoned = true;
    throw;
  }
}

// A full copy; the empty drawer when the lock is poisoned.
BrowserState browser_snapshot();
// Back to the empty drawer of a new run (each test case starts from it).
void reset_browser_state();

Tab* find_tab(BrowserState& state, std::uint32_t id);
const Tab* find_tab(const BrowserState& state, std::uint32_t id);

// A new tab at the end of the strip: "{} tabs are open already; close one first".
Result<std::uint32_t> add_tab_record(BrowserState& state, bool by_her);
bool remove_tab_record(BrowserState& state, std::uint32_t id);

struct TabPlace {
  std::uint32_t tab = 0;
  Rect rect;
};
// The tabs whose views belong on screen, and where.
std::vector<TabPlace> visible_tab_views(const BrowserState& snapshot);

// The JSON form the page gets, or the writer's error text.
Result<std::string> browser_state_value(const BrowserState& snapshot);
// The debug line, the save of the tabs and the "dovrin://browser" event.
void emit_browser_state();

// The tab of a web view label "browser-{id}" ("+" allowed before the digits), and a tab's label.
std::string tab_trouble(std::uint32_t id);
// The active tab, when it has a web view.
std::optional<std::uint32_t> browser_state_lookup();
// Whether the drawer is open, from a snapshot (the agents' tools ask it).
bool drawer_is_open();

std::optional<Rect> valid_rect(const Rect& r);
// Trimmed, control characters dropped, at most `n` characters.
std::string clip_name(std::string_view text, std::size_t n);

// "Some(7)" or "None", as the debug lines write an optional tab.
std::string debug_tab(const std::optional<std::uint32_t>& id);

// ---- Small shared services ----

// The tabs the last view sync put on screen; replacing the list answers the old one.
std::vector<std::uint32_t> set_tabs_on_screen(std::vector<std::uint32_t> ids);
bool tab_on_screen(std::uint32_t id);
std::vector<std::uint32_t> tabs_on_screen();
std::optional<std::string> tab_title(std::uint32_t id);
// Whether the recorded show ticket is this one, and the tab recorded with it.
std::pair<bool, std::uint32_t> ticket_tab(std::uint64_t ticket);
// Runs the script in the tab's page and forgets the outcome.
void eval_quietly(std::uint32_t tab, const std::string& script);

}  // namespace tamlix::browser
