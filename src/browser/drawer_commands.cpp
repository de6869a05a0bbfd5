/*
 * Carries out the drawer page's requests to show pages, switch, split and place tabs. A typical
 * command changes the records in with_state, then syncs the web views, announces the new state and
 * answers with a fresh snapshot. `active` is the tab on the side named by `focus` and `other` the
 * one across, so code that changes the side swaps both. View work stays outside the lock, and a
 * tab id carried from one locked step to the next is looked up again.
 */
#include "browser/drawer_commands.hpp"

#include <fmt/format.h>

#include "browser/addresses.hpp"
#include "browser/browser_guard.hpp"
#include "browser/tab_views.hpp"
#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "dispatch/origin_gate.hpp"
#include "apps/deep_links.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::browser {

namespace {

// Call it only after with_state has returned: the snapshot takes the same lock, which one thread
// cannot take twice.
Result<std::string> state_answer() { return browser_state_value(browser_snapshot()); }

// Both tests matter: a tab with an address but no view yet is already spoken for.
bool blank_tab(const Tab& t) { return t.url.empty() && !t.has_view; }

// The tab a page goes into: the active one, or a new one on the side in use.
Result<std::optional<std::uint32_t>> choose_tab(BrowserState& s, bool address, bool new_wanted, bool hers) {
  const Tab* active = s.active ? find_tab(s, *s.active) : nullptr;
  // A wanted new tab still reuses a blank active one, so asking twice does not pile up empty tabs.
  if (active && (!new_wanted || blank_tab(*active))) {
    // Only a blank tab that is about to get an address becomes hers; one that already holds a page
    // keeps its mark.
    if (address && hers && blank_tab(*active)) find_tab(s, active->id)->byHer = true;
    return std::optional<std::uint32_t>(active->id);
  }
  if (!active && !new_wanted && !address) return std::optional<std::uint32_t>();
  // Adding may move the tabs in memory, so `active` must not be used after this. A full strip
  // fails here, with the active tab unchanged.
  const std::uint32_t id = TAMLIX_TRY(add_tab_record(s, hers));
  s.active = id;
  return std::optional<std::uint32_t>(id);
}

Result<void> raise_app(const std::string& app) {
  auto channel = core::make_answer_channel<Result<void>>();
  const std::string route = fmt::format("#/app/{}", app);
  // The task holds its own copies of channel and route because it may still run after the wait
  // below has given up. Call this off the main thread, or the wait blocks the very task it waits
  // for.
  TAMLIX_TRY(core::post_to_main_thread([channel, route] { channel->send(core::raise_main_at(route)); }));
  auto answer = channel->wait_for(std::chrono::seconds(3));
  if (!answer) return fail("the main window did not answer");
  return std::move(*answer);
}

}  // namespace

Result<std::string> browser_show(const ShowArgs& a) {
  const auto rect = valid_rect(a.rect);
  if (!rect) return fail("the drawer has no size yet");
  std::optional<core::WebUrl> url;
  bool protected_need = false;
  if (a.url && !core::trim_text(*a.url).empty()) {
    url = TAMLIX_TRY(address_to_url(*a.url));
    // Addresses that belong to an app never become tabs. The main window is sent there, and the
    // failure text tells the page so; the drawer's records are not touched.
    if (auto app = store::store_page_app_id(*url)) {
      // His own request only changes the main window's route; one a page made raises it at the listing.
      apps::show_listing(*app, !a.ticket);
      return fail(std::string(kAppNotATab));
    }
    if (auto app = dispatch::app_url(url->text())) {
      TAMLIX_TRY(raise_app(*app));
      return fail(std::string(kAppNotATab));
    }
    const std::string lower = core::ascii_lower(core::trim_text(*a.url));
    if (!a.ticket && lower.size() >= 7 && lower.starts_with("http://")) keep_http_host(*url);
    if (is_protected_url(*url)) {
      const BrowserState s = browser_snapshot();
      const Tab* t = s.active ? find_tab(s, *s.active) : nullptr;
      // A protected page may not go into an ordinary tab that already has its view, so a new tab
      // is asked for. A tab without a view can still be used.
      protected_need = t && !t->protected_tab && t->has_view;
    }
  }
  std::optional<std::uint32_t> chosen;
  TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
    // A side counts only while the view is split; otherwise the request falls back to the single
    // rectangle.
    if (a.pane && s.split) {
      const std::uint8_t side = *a.pane != 0 ? 1 : 0;
      if (s.focus != side) {
        std::swap(s.active, s.other);
        s.focus = side;
      }
      (side == 0 ? s.left_rect : s.right_rect) = *rect;
      s.split_shown = true;
    } else {
      s.rect = *rect;
      s.split_shown = false;
    }
    s.shown = true;
    s.open = true;
    chosen = TAMLIX_TRY(choose_tab(s, url.has_value(), a.new_tab.value_or(false) || protected_need, a.ticket.has_value()));
    return {};
  }));
  if (url && chosen) {
    bool made = false;
    // The lock was free since the tab was chosen, so it may be closed by now; `made` then stays
    // false.
    TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
      if (Tab* t = find_tab(s, *chosen)) {
        t->url = url->text();
        t->loading = true;
        if (!t->has_view) t->title.clear();
        // A file the owner himself asked for may download without another click.
        if (!a.ticket) t->owner_url = url->text();
        made = t->has_view;
      }
      return {};
    }));
    // Navigates only when record and real view agree; in other cases route_tab_address gets the
    // address and the rectangle.
    if (made && core::tab_view_exists(*chosen)) TAMLIX_TRY(core::navigate_tab_view(*chosen, url->text()));
    else TAMLIX_TRY(route_tab_address(*chosen, *url, *rect));
  }
  if (a.ticket && chosen) {
    (void)with_state([&](BrowserState& s) -> Result<void> {
      // Reached only once the address went through, since a failed navigation returns earlier. The
      // ticket is thus not tied to a page that was turned down.
      s.show_ticket = std::make_pair(*a.ticket, *chosen);
      return {};
    });
  }
  sync_tab_views();
  emit_browser_state();
  return state_answer();
}

Result<void> browser_bounds(const BoundsArgs& a) {
  const auto rect = valid_rect(a.rect);
  // A rectangle without a usable size is ignored without an error, and the last good one stays.
  if (!rect) return {};
  bool was_split = false;
  auto stored = with_state([&](BrowserState& s) -> Result<void> {
    s.rect = *rect;
    was_split = s.split_shown;
    s.split_shown = false;
    return {};
  });
  // Going from two panes to one changes which views are on screen, so all are synced. An ordinary
  // resize only moves the active view, further down.
  if (stored && was_split) {
    sync_tab_views();
    return {};
  }
  const BrowserState s = browser_snapshot();
  if (s.active && tab_on_screen(*s.active) && core::tab_view_exists(*s.active)) return place_webview(*s.active, *rect);
  return {};
}

void browser_hide(const HideArgs& a) { hide_drawer_views(a.close, a.brief.value_or(false)); }

std::optional<PendingOpen> browser_take_pending() {
  std::optional<PendingOpen> taken;
  (void)with_state([&](BrowserState& s) -> Result<void> {
    // Read and removed under one lock, so two callers cannot get the same page. An empty queue or
    // a poisoned lock gives none.
    if (!s.pending.empty()) {
      taken = std::move(s.pending.front());
      s.pending.pop_front();
    }
    return {};
  });
  return taken;
}

void push_pending_open(PendingOpen open) {
  (void)with_state([&](BrowserState& s) -> Result<void> {
    s.pending.push_back(std::move(open));
    return {};
  });
}

Result<std::string> browser_tab(const TabArgs& a) {
  if (a.action == "new") {
    TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
      if (a.pane && s.split) {
        const std::uint8_t side = *a.pane != 0 ? 1 : 0;
        if (s.focus != side) {
          std::swap(s.active, s.other);
          s.focus = side;
        }
      }
      TAMLIX_TRY(choose_tab(s, false, true, false));
      return {};
    }));
    sync_tab_views();
    emit_browser_state();
    return state_answer();
  }
  if ((a.action == "switch" || a.action == "close" || a.action == "rename") && a.id) {
    if (a.action == "switch") TAMLIX_TRY(show_tab(*a.id));
    else if (a.action == "close") TAMLIX_TRY(close_drawer_tab(*a.id));
    else {
      TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
        Tab* t = find_tab(s, *a.id);
        if (!t) return fail(fmt::format("there is no tab {}", *a.id));
        // A missing name clears the one he gave, the same as an empty one.
        t->name = clip_name(a.name.value_or(""), 60);
        return {};
      }));
      emit_browser_state();
    }
    return state_answer();
  }
  return fail(fmt::format("unknown tab action {}", a.action));
}

Result<void> browser_go(const GoArgs& a) {
  std::optional<std::uint32_t> tab;
  const BrowserState s = browser_snapshot();
  if (a.pane && s.split) {
    // With focus 1, pane 1 means `active` and pane 0 means `other`. Without a pane the tab stays
    // unset and tab_history_step chooses.
    tab = *a.pane == s.focus ? s.active : s.other;
    if (!tab) return fail("nothing is open on that side");
  }
  return tab_history_step(tab, a.action);
}

Result<std::string> browser_focus_pane(const PaneArgs& a) {
  (void)focus_side(a.pane != 0 ? 1 : 0);
  return state_answer();
}

Result<std::string> browser_split(const SplitArgs& a) {
  TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
    if (a.on == s.split) return {};
    if (a.on) {
      // Splitting needs one more tab, so the count is checked before any record changes: 23 tabs
      // may split, 24 may not.
      if (s.tabs.size() > kTabLimit - 1)
        return fail(fmt::format("{} tabs are open already; close one before splitting the view", kTabLimit));
      for (Tab& t : s.tabs) t.pane = 0;
      s.split = true;
      s.focus = 1;
      // The page in use stays on the left as `other`, while a new blank tab takes the focused
      // right side.
      s.other = s.active;
      s.active.reset();
      s.active = TAMLIX_TRY(add_tab_record(s, false));
      return {};
    }
    // Ids are noted before the tabs are moved about, as they remain good when positions and
    // pointers do not.
    const auto was_active = s.active, was_other = s.other;
    const auto keep = s.active ? s.active : s.other;
    std::vector<Tab> left, right;
    for (Tab& t : s.tabs) (t.pane == 0 ? left : right).push_back(std::move(t));
    // Blank tabs on the right go, except the one in use when the left is empty, so closing the
    // split does not empty the strip.
    std::erase_if(right, [&](const Tab& t) {
      const bool kept = left.empty() && keep && t.id == *keep;
      return blank_tab(t) && !kept;
    });
    s.tabs = std::move(left);
    for (Tab& t : right) s.tabs.push_back(std::move(t));
    for (Tab& t : s.tabs) t.pane = 0;
    s.split = false;
    s.split_shown = false;
    s.other.reset();
    s.focus = 0;
    // The tab in use stays in front if it survived. With tab 1 on the left and blank tab 3 active
    // on the right, 3 is dropped and 1 takes over.
    if (was_active && find_tab(s, *was_active)) s.active = was_active;
    else if (was_other && find_tab(s, *was_other)) s.active = was_other;
    else if (!s.tabs.empty()) s.active = s.tabs.front().id;
    else s.active.reset();
    return {};
  }));
  core::debug_linef("browser: split view {}", a.on ? "on" : "off");
  sync_tab_views();
  emit_browser_state();
  return state_answer();
}

void browser_layout(const LayoutArgs& a) {
  const auto left = valid_rect(a.left);
  const auto right = valid_rect(a.right);
  // Both sides must be usable, or neither is stored.
  if (!left || !right) return;
  bool changed = false;
  (void)with_state([&](BrowserState& s) -> Result<void> {
    // A layout that arrives after the split was closed changes nothing.
    if (!s.split) return {};
    // Compared before the new values are stored; afterwards nothing would differ. A repeated
    // layout therefore costs no view sync.
    changed = !s.split_shown || !s.shown || s.left_rect != left || s.right_rect != right;
    s.left_rect = left;
    s.right_rect = right;
    s.split_shown = true;
    s.shown = true;
    s.open = true;
    return {};
  });
  if (changed) sync_tab_views();
}

}  // namespace tamlix::browser
