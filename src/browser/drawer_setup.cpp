/*
 * Connects the drawer to the rest of the program at start-up and queues pages that other parts ask
 * it to show. start_drawer loads the stored data, then installs the hooks and the page watch.
 * After that a page can come in through open_for_him, which brings the drawer forward, or
 * queue_page_quietly, which leaves the window alone; both draw tickets from one counter.
 */
#include "browser/drawer_setup.hpp"

#include <atomic>

#include "browser/addresses.hpp"
#include "browser/browser_guard.hpp"
#include "browser/browser_notify.hpp"
#include "browser/drawer_commands.hpp"
#include "browser/fenced_pages.hpp"
#include "browser/saved_tabs.hpp"
#include "browser/tab_views.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "page_watch/page_watch.hpp"
#include "window/pages.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

// Atomic because pages may be queued from several threads. fetch_add returns the value before the
// addition, so the first ticket is 1 and no two queued pages share one.
std::atomic<std::uint64_t> next_ticket{1};

// Queues the address for the drawer page and brings the drawer before him:
// her own tab in front takes it, his gets a new tab beside it; a page that
// shows the drawer already shows it there, any other page goes to hers.
// Both wait while he types.
Result<core::DrawerOpen> open_for_him(const std::string& address, bool new_tab) {
  std::string url;
  // A blank address leaves url empty: the drawer is then only marked open and nothing is queued,
  // though the answer still carries a ticket.
  if (!core::trim_text(address).empty()) url = TAMLIX_TRY(address_to_url(address)).text();
  const std::uint64_t ticket = next_ticket.fetch_add(1);
  TAMLIX_TRY(with_state([&](BrowserState& s) -> Result<void> {
    if (url.empty()) {
      s.open = true;
      return {};
    }
    const Tab* active = s.active ? find_tab(s, *s.active) : nullptr;
    s.pending.push_back(PendingOpen{url, new_tab || active == nullptr || !active->byHer, ticket});
    return {};
  }));
  // Comes after the queue is filled, so the page is already waiting when the drawer appears.
  if (window::her_page_shown().load() || window::browser_page_shown().load())
    TAMLIX_TRY(core::show_drawer_from_any_thread());
  else
    TAMLIX_TRY(core::raise_main_at_from_any_thread("#/dovrin"));
  return core::DrawerOpen{url, ticket};
}

}  // namespace

void fill_drawer_hooks() {
  core::fill_drawer_handoff_hooks([](core::DrawerHandoffHooks& h) {
    h.open_tab = [](const std::string& text) -> Result<void> {
      const core::WebUrl url = TAMLIX_TRY(address_to_url(text));
      TAMLIX_TRY(open_tab(url, std::nullopt));
      return {};
    };
    h.snapshot = [] {
      std::vector<core::DrawerTab> tabs;
      for (const Tab& t : browser_snapshot().tabs) tabs.push_back({t.id, t.her});
      return tabs;
    };
    h.screen_tab = browser_state_lookup;
    h.turn_tab = browser_tools::turn_tab;
    h.show_tab = [](std::uint32_t tab) { return show_tab(tab); };
    h.open_in_drawer = open_for_him;
  });
}

bool queue_page_quietly(const std::string& url) {
  // Asks for a new tab each time, so a page queued this way does not ask to replace what a tab
  // already shows.
  push_pending_open(PendingOpen{url, true, next_ticket.fetch_add(1)});
  if (window::her_page_shown().load() || window::browser_page_shown().load()) {
    (void)core::emit("dovrin://browse", core::json::Json(nullptr), core::EventTarget::main_window);
    return true;
  }
  core::debug_linef("browser: {} waits for her page (he is elsewhere; a report turn never moves the window)", url);
  return false;
}

void watch_drawer_tabs() {
  page_watch::install_page_watch_drawer({
      .shown_tab_ids = tabs_on_screen,
      .tab_is_shown = tab_on_screen,
      .tab_exists = core::tab_view_exists,
      .tab_trouble = tab_trouble,
      .set_tab_trouble = set_tab_trouble,
      .reload_tab = core::reload_tab_view,
  });
}

void start_drawer(const fs::path& data) {
  load_protected_sites(data);
  // Must come before anything that writes or checks a preview page: until it is set, previews_path
  // finds nothing and the page writers fail.
  set_previews_folder(data / "previews");
  // A thread that does not start costs only the site notifications; the rest of the set-up goes
  // on.
  if (auto started = core::start_detached("site-notify", site_notify_loop); !started)
    core::debug_linef("site notify: could not start ({}); no site notifications this run", started.error());
  load_site_notifications(data);
  restore_saved_tabs(data);
  fill_drawer_hooks();
  watch_drawer_tabs();
}

}  // namespace tamlix::browser
