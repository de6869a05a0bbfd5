/*
 * Keeps the drawer's web views in step with the tab records. Opening, showing and closing change
 * the records inside with_state first; sync_tab_views then builds, places, shows or hides the
 * views to match, and emit_browser_state announces the change. Title, load and lost-view reports
 * touch only the record. Pending reloads and close listeners are kept for the whole process, each
 * under a lock of its own.
 */
#include "browser/tab_views.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "browser/addresses.hpp"
#include "browser/browser_notify.hpp"
#include "browser/navigation.hpp"
#include "core/app_log.hpp"
#include "core/tab_port.hpp"
#include "page_watch/page_watch.hpp"

namespace tamlix::browser {

namespace {

// The guard makes this a no-op in a page without the picture in picture script, such as a
// protected tab's.
constexpr std::string_view kPipAway = "window.__tamlixPip && window.__tamlixPip.away()";
constexpr std::string_view kPipBack = "window.__tamlixPip && window.__tamlixPip.back()";
constexpr std::string_view kPipHold = "window.__tamlixPip && window.__tamlixPip.hold()";
constexpr std::string_view kPauseMedia =
    "document.querySelectorAll('video,audio').forEach(function(m){try{m.pause()}catch(e){}})";
// Pauses every video and audio element but the one kept in Picture in Picture.
constexpr std::string_view kClosingScript =
    "(function(){var keep=null;try{keep=window.__tamlixPip?window.__tamlixPip.away():null}catch(e){}"
    "document.querySelectorAll('video,audio').forEach(function(m){if(m===keep||(typeof "
    "m.webkitPresentationMode==='string'?m.webkitPresentationMode==='picture-in-picture':document."
    "pictureInPictureElement===m))return;try{m.pause()}catch(e){}})})()";

// One second per tab id, to load the page again at; a later note replaces an earlier one.
struct Reloads {
  std::mutex lock;
  std::map<std::uint32_t, std::uint64_t> seconds;
};
Reloads& reloads() {
  // Allocated once and never deleted, so a worker thread still running at exit does not meet a
  // destroyed lock.
  static auto* r = new Reloads();
  return *r;
}

struct ClosedListeners {
  std::mutex lock;
  std::vector<std::function<void(std::uint32_t)>> list;
};
ClosedListeners& closed_listeners() {
  static auto* l = new ClosedListeners();
  return *l;
}

bool listed(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Runs the change on the record inside with_state and emits only after that has returned. The
// callback answers whether the change is worth announcing. A report for a tab that is already gone
// finds no record and emits nothing.
void changed_tab(std::uint32_t tab, const std::function<bool(Tab&)>& change) {
  bool changed = false;
  (void)with_state([&](BrowserState& s) -> Result<void> {
    if (Tab* t = find_tab(s, tab)) changed = change(*t);
    return {};
  });
  if (changed) emit_browser_state();
}

}  // namespace

Result<std::uint32_t> open_tab(const core::WebUrl& url, std::optional<std::uint32_t> opener) {
  Rect rect;
  auto made = with_state([&](BrowserState& s) -> Result<std::uint32_t> {
    // An opener on the other side of the split takes the focus there before the rectangle is
    // chosen and the record added. With focus 0, active 3 and other 5, an opener 5 in pane 1 gives
    // focus 1, active 5 and other 3; the new tab then replaces 5 as the active one.
    if (opener && s.split)
      if (const Tab* o = find_tab(s, *opener); o && o->pane != s.focus) {
        std::swap(s.active, s.other);
        s.focus = o->pane;
      }
    // The focused side's rectangle counts only while the split is shown; otherwise the tab gets
    // the whole drawer's. An unset rectangle refuses the tab before a record is added.
    const auto& chosen = s.split && s.split_shown ? (s.focus == 0 ? s.left_rect : s.right_rect) : s.rect;
    if (!chosen) return fail("the drawer has no size yet");
    rect = *chosen;
    const std::uint32_t id = TAMLIX_TRY(add_tab_record(s, false));
    s.active = id;
    Tab& t = *find_tab(s, id);
    t.url = url.text();
    t.loading = true;
    return id;
  });
  const std::uint32_t id = TAMLIX_TRY(std::move(made));
  // The record is there before the view. If the build fails it is taken out again, so no tab
  // without a page stays behind for sync_tab_views to retry.
  if (auto built = route_tab_address(id, url, rect); !built) {
    (void)with_state([&](BrowserState& s) -> Result<void> {
      remove_tab_record(s, id);
      return {};
    });
    emit_browser_state();
    return fail(built.error());
  }
  sync_tab_views();
  emit_browser_state();
  return id;
}

Result<void> show_tab(std::uint32_t id) {
  TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
    const Tab* t = find_tab(s, id);
    if (!t) return fail(fmt::format("there is no tab {}", id));
    // Picking a tab on the far side moves the focus: the tab active until now becomes the other
    // side's. Without a split, or on the same side, only active changes.
    if (s.split && t->pane != s.focus) {
      s.other = s.active;
      s.focus = t->pane;
    }
    s.active = id;
    return {};
  }));
  sync_tab_views();
  emit_browser_state();
  return {};
}

Result<void> close_drawer_tab(std::uint32_t id) {
  // Removing the record comes first and decides the rest: a second close of the same id fails
  // here, so the listeners are not told twice.
  auto removed = with_state([&](BrowserState& s) -> Result<void> {
    if (!remove_tab_record(s, id)) return fail(fmt::format("there is no tab {}", id));
    return {};
  });
  if (!removed) return fail(fmt::format("there is no tab {}", id));
  std::vector<std::function<void(std::uint32_t)>> listeners;
  {
    // The list is copied under the lock and called after it is released, so a listener may itself
    // call on_tab_closed without a deadlock.
    auto& l = closed_listeners();
    std::lock_guard lock(l.lock);
    listeners = l.list;
  }
  for (const auto& listener : listeners) listener(id);
  site_notify_tab_closed(id);
  page_watch::forget_tab(id);
  (void)take_pending_reload(id);
  if (core::tab_view_exists(id)) {
    eval_quietly(id, std::string(kPauseMedia));
    (void)core::close_tab_view(id);
  }
  sync_tab_views();
  emit_browser_state();
  return {};
}

void set_tab_trouble(std::uint32_t id, std::string_view text) {
  changed_tab(id, [&](Tab& t) {
    const bool differs = t.trouble != text;
    t.trouble = std::string(text);
    return differs;
  });
}

Result<void> tab_history_step(std::optional<std::uint32_t> id, std::string_view action) {
  if (!id) id = browser_snapshot().active;
  // The view is checked before the action, so even an unknown action gets this sentence when the
  // tab has no view.
  if (!id || !core::tab_view_exists(*id)) return fail("nothing is open in that tab");
  if (action == "back") return core::run_tab_script(*id, "history.back()");
  if (action == "forward") return core::run_tab_script(*id, "history.forward()");
  if (action == "stop") return core::run_tab_script(*id, "window.stop()");
  if (action == "reload") return core::reload_tab_view(*id);
  if (action == "focus") return core::focus_tab_view(*id);
  return fail(fmt::format("unknown browser action {}", action));
}

Result<void> place_webview(std::uint32_t tab, const Rect& r) {
  return core::place_tab_view(tab, r.x, r.y, r.width, r.height);
}

// Works in three steps: build the missing views of tabs on screen, place and show what belongs
// there, then hide the rest. It can be called again at no harm to tabs that stay on screen: they
// are only placed and shown, while the return scripts and reloads are for newly arrived ones.
void sync_tab_views() {
  struct Restore {
    std::uint32_t id;
    std::string url;
    Rect rect;
  };
  std::vector<Restore> restore;
  {
    const BrowserState s = browser_snapshot();
    // A restored tab stays a mere record until it is on screen; only then is its view built, and
    // only if it has an address.
    for (const TabPlace& place : visible_tab_views(s))
      if (const Tab* t = find_tab(s, place.tab); t && !t->has_view && !t->url.empty())
        restore.push_back({t->id, t->url, place.rect});
  }
  for (const Restore& r : restore) {
    // The view may have been made since the snapshot was taken, so it is looked up again before
    // building.
    if (core::tab_view_exists(r.id)) continue;
    auto url = core::parse_web_url(r.url);
    if (!url) {
      core::debug_linef("browser: a restored tab's address is not a URL: {}", url.error());
      continue;
    }
    (void)with_state([&](BrowserState& s) -> Result<void> {
      if (Tab* t = find_tab(s, r.id)) t->loading = true;
      return {};
    });
    if (auto built = route_tab_address(r.id, *url, r.rect); !built)
      core::debug_linef("browser: a restored tab did not open: {}", built.error());
  }
  // A new snapshot is needed, since the builds above ran after the first was taken and records may
  // have changed.
  const BrowserState s = browser_snapshot();
  const std::vector<TabPlace> now = visible_tab_views(s);
  std::vector<std::uint32_t> now_ids;
  for (const TabPlace& p : now) now_ids.push_back(p.tab);
  // Stores the new list and gets back the one before; comparing them tells who left and who came.
  // With 1 and 2 before and 2 and 3 now, tab 1 gets the away script, 2 is only placed and shown,
  // and 3 gets the back script.
  const std::vector<std::uint32_t> before = set_tabs_on_screen(now_ids);
  for (std::uint32_t id : before)
    if (!listed(now_ids, id) && core::tab_view_exists(id)) eval_quietly(id, std::string(kPipAway));
  for (const TabPlace& p : now) {
    if (!core::tab_view_exists(p.tab)) continue;
    (void)place_webview(p.tab, p.rect);
    (void)core::show_tab_view(p.tab);
    if (listed(before, p.tab)) continue;
    eval_quietly(p.tab, std::string(kPipBack));
    // Taking the entry also removes it, so the page is loaded again once and not at each return to
    // the screen.
    if (auto second = take_pending_reload(p.tab)) {
      core::debug_linef(
          "browser pip: tab {} is back on screen with a video the GPU process took; loading it again at {} s", p.tab,
          *second);
      const Tab* t = find_tab(s, p.tab);
      reload_at(p.tab, t ? t->url : std::string(), *second);
    }
    const page_watch::CameBack back = page_watch::take_came_back(p.tab);
    // A page that died off screen is reloaded now that it is visible. When posted is set it is not
    // reloaded; the tab gets the trouble text instead.
    if (back.died_away) {
      if (back.posted) {
        set_tab_trouble(p.tab, "posted");
      } else {
        core::debug_linef("page watch: tab {} died while it was away; reloading it now he is looking", p.tab);
        (void)core::reload_tab_view(p.tab);
      }
    }
  }
  // Hiding comes after showing, so a switch of tabs does not leave the drawer without a view in
  // between.
  for (const Tab& t : s.tabs)
    if (!listed(now_ids, t.id) && core::tab_view_exists(t.id)) (void)core::hide_tab_view(t.id);
}

void hide_drawer_views(bool close, bool brief) {
  (void)with_state([&](BrowserState& s) -> Result<void> {
    s.shown = false;
    if (close) s.open = false;
    return {};
  });
  // With the list emptied, the next sync counts each visible tab as newly arrived and runs its
  // back script.
  const std::vector<std::uint32_t> before = set_tabs_on_screen({});
  for (const Tab& t : browser_snapshot().tabs) {
    if (!core::tab_view_exists(t.id)) continue;
    // Closing runs its script in every tab that has a view, since one off screen may be playing
    // too. Mere hiding concerns only the tabs that were on screen.
    if (close) eval_quietly(t.id, std::string(kClosingScript));
    else if (listed(before, t.id)) eval_quietly(t.id, std::string(brief ? kPipHold : kPipAway));
    (void)core::hide_tab_view(t.id);
  }
}

void note_tab_title(std::uint32_t tab, std::string_view title, std::string_view view_address) {
  // An empty address means none was reported, and the record then keeps the one it has.
  const std::string shown = view_address.empty() ? std::string() : shown_address(view_address);
  changed_tab(tab, [&](Tab& t) {
    const bool differs = t.title != title || (!shown.empty() && t.url != shown);
    t.title = std::string(title);
    if (!shown.empty()) t.url = shown;
    return differs;
  });
}

void note_tab_load(std::uint32_t tab, LoadPhase phase, std::string_view address) {
  const std::string shown = address.empty() ? std::string() : shown_address(address);
  changed_tab(tab, [&](Tab& t) {
    // The copy is compared at the end, so a repeated report that alters nothing visible emits
    // nothing. Started clears load_failed and failed sets it: started, failed, finished leaves
    // loaded as it was, while started, finished sets it.
    const Tab before = t;
    if (!shown.empty()) t.url = shown;
    if (phase == LoadPhase::started) {
      t.loading = true;
      t.load_failed = false;
    }
    if (phase == LoadPhase::failed) t.load_failed = true;
    if (phase == LoadPhase::finished || phase == LoadPhase::failed) t.loading = false;
    // WebKit ends a failed load with "finished" too; only a load that did not fail showed a page.
    if (phase == LoadPhase::finished && !t.load_failed) t.loaded = true;
    return before.url != t.url || before.loading != t.loading || before.loaded != t.loaded;
  });
}

void note_tab_view_gone(std::uint32_t tab) {
  (void)with_state([&](BrowserState& s) -> Result<void> {
    if (Tab* t = find_tab(s, tab)) t->has_view = false;
    return {};
  });
}

bool focus_side(std::uint8_t side) {
  bool changed = false;
  (void)with_state([&](BrowserState& s) -> Result<void> {
    if (s.split && s.focus != side) {
      // active is the focused side's tab and other the far side's, so both change places whenever
      // focus moves.
      std::swap(s.active, s.other);
      s.focus = side;
      changed = true;
    }
    return {};
  });
  if (!changed) return false;
  sync_tab_views();
  emit_browser_state();
  return true;
}

void note_side_click(std::uint8_t side) {
  if (focus_side(side))
    core::debug_linef("browser: a click in the {} side; he is using it now", side == 0 ? "left" : "right");
}

void send_tab_to(std::uint32_t tab, const std::string& url) {
  if (core::tab_view_exists(tab)) (void)core::navigate_tab_view(tab, url);
}

void move_to_protected_tab(std::uint32_t tab, const core::WebUrl& url, const std::optional<std::string>& back) {
  if (back) send_tab_to(tab, *back);
  else (void)close_drawer_tab(tab);
  if (auto opened = open_tab(url, std::nullopt); !opened)
    core::debug_linef("browser: the protected tab did not open: {}", opened.error());
}

// The new tab is opened while the old one still exists, because open_tab looks up the opener's
// record to find its side. Closing first would lose that side.
void open_protected_beside(std::uint32_t tab, const core::WebUrl& url, bool keep) {
  if (auto opened = open_tab(url, tab); !opened)
    core::debug_linef("browser: the protected tab did not open: {}", opened.error());
  if (!keep) {
    (void)close_drawer_tab(tab);
    return;
  }
  // The kept tab's record may hold an address its view never reached, so the view is asked what it
  // shows. Without an answer only the loading mark is cleared.
  const auto shown = core::tab_view_url(tab, std::chrono::seconds(3));
  (void)with_state([&](BrowserState& s) -> Result<void> {
    if (Tab* t = find_tab(s, tab)) {
      if (shown && !shown->empty()) t->url = shown_address(*shown);
      t->loading = false;
    }
    return {};
  });
  emit_browser_state();
}

void open_tab_beside(std::uint32_t opener, const core::WebUrl& url) {
  if (auto opened = open_tab(url, opener); !opened)
    core::debug_linef("browser: a new tab did not open: {}", opened.error());
}

void close_download_tab(std::uint32_t tab) {
  // Blocks the calling thread for 300 ms, so this must not run on the main thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (auto closed = close_drawer_tab(tab)) core::debug_linef("browser: tab {} was only a download; closed it", tab);
  else core::debug_linef("browser: tab {} was only a download; it did not close ({})", tab, closed.error());
}

void note_pending_reload(std::uint32_t tab, std::uint64_t second) {
  auto& r = reloads();
  std::lock_guard lock(r.lock);
  r.seconds[tab] = second;
}

// Reads and erases under one lock, so two callers cannot both get the same reload.
std::optional<std::uint64_t> take_pending_reload(std::uint32_t tab) {
  auto& r = reloads();
  std::lock_guard lock(r.lock);
  auto it = r.seconds.find(tab);
  if (it == r.seconds.end()) return std::nullopt;
  const std::uint64_t second = it->second;
  r.seconds.erase(it);
  return second;
}

// Listeners cannot be taken off again, so whatever one captures must live as long as the process.
// They run on the thread that closes the tab.
void on_tab_closed(std::function<void(std::uint32_t tab)> listener) {
  auto& l = closed_listeners();
  std::lock_guard lock(l.lock);
  l.list.push_back(std::move(listener));
}

}  // namespace tamlix::browser
