#pragma once
// The tabs' web views kept in step with the records: a tab's view is made
// when it first has an address and is on screen, the views that belong on
// screen are placed and shown and every other one is hidden, and closing a
// tab clears what every part keeps for it. Also the short jobs the views'
// handlers hand to worker threads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_state.hpp"
#include "core/tab_port.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

// A new tab for the address beside `opener` (on its side), on screen.
Result<std::uint32_t> open_tab(const core::WebUrl& url, std::optional<std::uint32_t> opener);
Result<void> show_tab(std::uint32_t id);
Result<void> close_drawer_tab(std::uint32_t id);
// Emits the state only when the text changed.
void set_tab_trouble(std::uint32_t id, std::string_view text);
// "back", "forward", "reload", "stop" or "focus" in the tab (the active one without an id).
Result<void> tab_history_step(std::optional<std::uint32_t> id, std::string_view action);
Result<void> place_webview(std::uint32_t tab, const Rect& rect);
void sync_tab_views();
// Every view hidden and parked; `close` also closes the drawer, `brief` says
// it comes back in a moment (a video waits before it pops out).
void hide_drawer_views(bool close, bool brief);

// The tab's page reported a new title (and its address then).
void note_tab_title(std::uint32_t tab, std::string_view title, std::string_view view_address);
using LoadPhase = core::TabLoadPhase;
// The tab's main frame moved on; `address` is what its view shows now.
void note_tab_load(std::uint32_t tab, LoadPhase phase, std::string_view address);

// The tab's view went without being closed (its window went): the next sync makes it again.
void note_tab_view_gone(std::uint32_t tab);

// ---- Worker jobs (each runs on a short-lived thread a handler started) ----

// Makes the side of split view the one he is using; false when it already was
// (or the view is not split).
bool focus_side(std::uint8_t side);
void note_side_click(std::uint8_t side);
void send_tab_to(std::uint32_t tab, const std::string& url);
void move_to_protected_tab(std::uint32_t tab, const core::WebUrl& url, const std::optional<std::string>& back);
void open_protected_beside(std::uint32_t tab, const core::WebUrl& url, bool keep);
void open_tab_beside(std::uint32_t opener, const core::WebUrl& url);
void close_download_tab(std::uint32_t tab);

// Picture in Picture: tabs whose video went with WebKit's graphics process
// while they were off screen, to load again at a second when shown.
void note_pending_reload(std::uint32_t tab, std::uint64_t second);
std::optional<std::uint64_t> take_pending_reload(std::uint32_t tab);

// Told when a tab closes (each part that keeps something per tab registers itself).
void on_tab_closed(std::function<void(std::uint32_t tab)> listener);

}  // namespace tamlix::browser
