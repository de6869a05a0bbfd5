#pragma once
// What a drawer tab may load and open, decided before it happens. The web
// views' handlers call these on the main thread and get an answer at once;
// whatever must navigate, open or close a view is started on a worker thread.
// A page gets a new tab, a new window, a mail message or a hand-off to
// another program only within 5 s of the owner's click in that tab.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/tab_port.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

// The host under the reserved ".invalid" domain that the tab scripts
// navigate to for "open this link in a new tab" and "close this pop-up".
inline constexpr std::string_view kSignalHost = "tamlix-tabs.invalid";

// The scheme through which local files reach a tab: its handler serves only
// what the page folders allow.
inline constexpr std::string_view kFilePageScheme = "tamlix-file";

bool tab_may_load(const core::WebUrl& url);
bool is_signal_host(const core::WebUrl& url);
// The link a new-tab signal asks to open.
std::optional<core::WebUrl> new_tab_signal(const core::WebUrl& url);
bool is_mailto(const core::WebUrl& url);
std::string scheme_label(const core::WebUrl& url);

// A "file:" address as the tabs load it ("tamlix-file:///path"), and back.
std::string file_page_address(const core::WebUrl& file_url);
std::optional<core::WebUrl> file_url_of_page(const core::WebUrl& url);
// What a tab's view reports, as the drawer keeps it ("file:" for the file scheme).
std::string shown_address(std::string_view view_address);

// ---- The owner's clicks ----

// Key 0 is a click outside the main window (sign-in pop-ups included).
void note_click(std::uint32_t key);
// A click of that key within the last 5000 ms, used up when there was one.
bool click_allows_new_window(std::uint32_t key);
// A click of that key within the last `ms`, not used up.
bool clicked_within(std::uint32_t key, std::uint64_t ms);
void forget_clicks();

// A mouse-down in one of the program's windows: in the main window at the
// point (main page coordinates), or elsewhere.
void window_click(bool in_main_window, double x, double y);

// ---- Decisions ----

// Before a tab's main-frame request: true when the drawer takes it over.
bool pre_request_policy(std::uint32_t tab, std::string_view address);
// A tab's navigation (any frame): true to let it go ahead.
bool tab_navigation_policy(std::uint32_t tab, const core::WebUrl& url);
// A frame's navigation as the web view reports it: data and blob documents
// may fill frames (the main frame's own start is judged by main_frame_may_show).
bool frame_navigation_policy(std::uint32_t tab, const core::WebUrl& url);
// The main frame began showing the address: false when the tab may not show it.
bool main_frame_may_show(std::uint32_t tab, std::string_view address);

// A page's request for a new window (core/tab_port.hpp says what it answers).
using core::NewWindowAnswer;
NewWindowAnswer tab_new_window_request(std::uint32_t tab, const core::WebUrl& url);

// ---- Sign-in pop-ups ----

bool is_sign_in_address(const core::WebUrl& url);
bool wants_popup(const core::WebUrl& url, bool has_size, bool posted);
// The next pop-up's number (1 first).
std::uint32_t next_popup_number();
std::string popup_label(std::uint32_t n);
using core::PopupKind;
PopupKind popup_kind(const core::WebUrl& url, bool has_size);
std::string_view popup_kind_text(PopupKind kind);
// The window's title for the page's title.
std::string popup_title(PopupKind kind, std::string_view page_title);
// The https address a pop-up's main-frame request goes to instead, if any.
std::optional<std::string> popup_upgrade(std::string_view address);
// A pop-up's navigation: true to let it go ahead.
bool popup_navigation_policy(std::uint32_t n, const core::WebUrl& url);
NewWindowAnswer popup_new_window_request(std::uint32_t n, const core::WebUrl& url);

// A form posted into a new window from a view (a tab's id, or ~n for pop-up n).
void note_frame_time(std::uint32_t key);
// Whether such a post was noted under the key less than 5 s ago (the mark goes).
bool take_frame_time(std::uint32_t key);

}  // namespace tamlix::browser
