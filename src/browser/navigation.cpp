/*
 * Answers the web views' questions about where a tab or pop-up may go and, where an answer calls
 * for another action, passes the work to a detached worker or a delayed window call. Mouse-downs
 * arrive through window_click and are kept as one time stamp per key; requests for a new window or
 * an outside app spend that stamp, so one click pays for one of them. Form posts into new windows
 * leave a similar short-lived mark. Both tables have their own lock, and the pop-up functions use
 * the same load rules as the tabs, with click key 0 and the complement of the pop-up number as
 * mark key.
 */
#include "browser/navigation.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "browser/addresses.hpp"
#include "browser/browser_guard.hpp"
#include "browser/browser_state.hpp"
#include "browser/file_pages.hpp"
#include "browser/tab_views.hpp"
#include "browser_tools/page_read.hpp"
#include "core/app_log.hpp"
#include "core/mail_links.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/url_query.hpp"
#include "dispatch/origin_gate.hpp"
#include "guards/work_build.hpp"
#include "page_tools/preview_path.hpp"
#include "platform/opener.hpp"
#include "apps/deep_links.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kClickWindowMs = 5000;
// Kept longer than the 5000 ms window, so pruning by another key's click cannot remove a click
// that still counts.
constexpr std::uint64_t kClickKeptMs = 6500;

// Pairs of key and Unix milliseconds; note_click removes the key's old record first, so a key has
// at most one.
struct Clicks {
  std::mutex lock;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> records;
};
Clicks& clicks() {
  // Allocated once and not freed, so a handler that runs during program exit still finds a live
  // mutex.
  static auto* c = new Clicks();
  return *c;
}

// Keyed by tab id, or by ~n for pop-up n. The times come from the steady clock, so setting the
// system clock does not change a mark's age.
struct FrameMarks {
  std::mutex lock;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> marks;
};
FrameMarks& frame_marks() {
  static auto* f = new FrameMarks();
  return *f;
}

std::atomic<std::uint32_t> popup_counter{1};

// Addresses such as about:blank have no host, so the log line names the scheme instead.
std::string host_or_scheme(const core::WebUrl& url) { return url.host.empty() ? url.scheme : url.host; }

// The path of a file address if some page folder lets a tab read it.
bool file_may_load(const fs::path& path) {
  // A listed entry grants itself, and a listed folder also grants what lies below it. An entry
  // that is a plain file gives nothing beyond its own path.
  for (const fs::path& listed : page_folders()) {
    if (core::same_path(path, listed)) return true;
    auto rest = core::path_below(path, listed);
    std::error_code ec;
    if (!rest || rest->empty() || !fs::is_directory(listed, ec)) continue;
    if (!page_tools::resolve_page_path(listed, rest->generic_string())) continue;
    // canonical resolves symbolic links and fails for a missing file. Requiring the result to
    // equal the path refuses a file reached through a link, which could lie outside the listed
    // folder.
    const fs::path real = fs::canonical(path, ec);
    if (!ec && core::same_path(real, path)) return true;
  }
  return false;
}

// Work a handler hands off; the handler itself never waits for it.
void hand_off(std::function<void()> job) {
  // If the thread cannot start, the job is dropped and only logged; the caller has already given
  // its answer.
  if (auto started = core::start_detached("", std::move(job)); !started)
    core::debug_linef("browser: could not start a worker ({})", started.error());
}

// Takes both strings by value because the job outlives the caller. The log gets the description,
// not the address.
void open_with_app(std::string url, std::string what) {
  hand_off([url = std::move(url), what = std::move(what)] {
    auto opened = platform::open_with_default_app(url);
    core::debug_linef("browser: handed {} ({})", what, opened ? "opened" : "failed");
  });
}

}  // namespace

// The order matters: the app's own addresses are refused before the http and https rule could
// accept them. Schemes without a rule here, such as data, blob and mailto, end in false.
bool tab_may_load(const core::WebUrl& url) {
  if (dispatch::app_url(url.text())) return false;
  if (url.scheme == "http" || url.scheme == "https") return !is_app_host(url);
  if (url.scheme == "about") return url.path == "blank" || url.path == "srcdoc";
  if (url.scheme == "file" || url.scheme == kFilePageScheme) {
    // Both file schemes are turned into a file: address first, so the same page folder check
    // judges them.
    auto file = file_url_of_page(url);
    auto path = file ? core::file_url_path(*file) : std::nullopt;
    return path && file_may_load(*path);
  }
  return false;
}

bool is_signal_host(const core::WebUrl& url) { return url.scheme == "https" && url.host == kSignalHost; }

// For an /open address the first "u" pair decides: if its link is unusable the answer is none,
// even when a later "u" would do. Only http and https links pass, so a page cannot use the signal
// to open a local file.
std::optional<core::WebUrl> new_tab_signal(const core::WebUrl& url) {
  if (!is_signal_host(url) || url.path != "/open" || !url.query) return std::nullopt;
  core::QueryPairReader reader{*url.query};
  while (auto pair = core::next_query_pair(reader)) {
    if (pair->first != "u") continue;
    auto link = core::parse_web_url(pair->second);
    if (!link || (link->scheme != "http" && link->scheme != "https") || !tab_may_load(*link)) return std::nullopt;
    return std::move(*link);
  }
  return std::nullopt;
}

bool is_mailto(const core::WebUrl& url) { return url.scheme == "mailto" && core::is_valid_mailto(url.text()); }

// Leaves out all but the scheme, since a data: address holds a whole document; about: keeps its
// short path, as in "about:blank".
std::string scheme_label(const core::WebUrl& url) {
  if (url.scheme == "about") return "about:" + url.path;
  return url.scheme + ":";
}

std::string file_page_address(const core::WebUrl& file_url) {
  core::WebUrl page = file_url;
  page.scheme = std::string(kFilePageScheme);
  page.has_authority = true;
  page.host.clear();
  return page.text();
}

// After the scheme is swapped the text is parsed again, so the parser judges it as a file:
// address; if it rejects it, the answer is none.
std::optional<core::WebUrl> file_url_of_page(const core::WebUrl& url) {
  if (url.scheme == "file") return url;
  if (url.scheme != kFilePageScheme) return std::nullopt;
  core::WebUrl file = url;
  file.scheme = "file";
  auto again = core::parse_web_url(file.text());
  if (!again) return std::nullopt;
  return std::move(*again);
}

// A formatted view of notes.md is reported by its page in the previews folder, and this returns
// the address of notes.md instead. Other pages of the file scheme become plain file: addresses;
// text that does not parse, or has another scheme, comes back unchanged.
std::string shown_address(std::string_view view_address) {
  auto url = core::parse_web_url(view_address);
  if (!url) return std::string(view_address);
  if (url->scheme == kFilePageScheme)
    if (auto file = file_url_of_page(*url)) {
      if (auto path = core::file_url_path(*file))
        if (auto source = formatted_view_source(*path))
          if (auto named = core::file_url_of(*source)) return *named;
      return file->text();
    }
  return std::string(view_address);
}

// ---- Clicks ----

void note_click(std::uint32_t key) {
  auto& c = clicks();
  std::lock_guard lock(c.lock);
  const std::uint64_t now = core::now_unix_ms();
  // The test r.second <= now guards the unsigned subtraction, which would wrap for a stamp later
  // than now, as after the clock is set back. A click at 1000 is kept at 7500 (age 6500) and
  // dropped at 7501.
  std::erase_if(c.records, [&](const auto& r) { return r.first == key || (r.second <= now && now - r.second > kClickKeptMs); });
  c.records.emplace_back(key, now);
}

// Asking for more than kClickKeptMs is unreliable, because note_click may have pruned older
// records by then.
bool clicked_within(std::uint32_t key, std::uint64_t ms) {
  auto& c = clicks();
  std::lock_guard lock(c.lock);
  const std::uint64_t now = core::now_unix_ms();
  return std::any_of(c.records.begin(), c.records.end(),
                     [&](const auto& r) { return r.first == key && r.second <= now && now - r.second <= ms; });
}

// The check and the removal happen under one lock, so two requests cannot both spend the same
// click. A click at 10000 still counts at 15000 but not at 15001.
bool click_allows_new_window(std::uint32_t key) {
  auto& c = clicks();
  std::lock_guard lock(c.lock);
  const std::uint64_t now = core::now_unix_ms();
  const bool found = std::any_of(c.records.begin(), c.records.end(), [&](const auto& r) {
    return r.first == key && r.second <= now && now - r.second <= kClickWindowMs;
  });
  if (found) std::erase_if(c.records, [&](const auto& r) { return r.first == key; });
  return found;
}

void forget_clicks() {
  auto& c = clicks();
  std::lock_guard lock(c.lock);
  c.records.clear();
}

// Does two separate things: credits the click to the tab under the point, and in split view moves
// the focus to the side that was clicked. A click on a side but outside its page only moves the
// focus.
void window_click(bool in_main_window, double x, double y) {
  if (!in_main_window) {
    note_click(0);
    return;
  }
  const BrowserState s = browser_snapshot();
  if (!s.open) return;
  // The right and bottom edges are excluded: with x 0 and width 400, 399 is inside and 400 belongs
  // to the neighbour.
  auto inside = [&](const Rect& r) { return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height; };
  for (const TabPlace& place : visible_tab_views(s))
    if (inside(place.rect)) {
      note_click(place.tab);
      break;
    }
  if (!s.split) return;
  const std::optional<Rect> sides[] = {s.left_rect, s.right_rect};
  for (std::uint8_t side = 0; side < 2; ++side) {
    if (!sides[side] || !inside(*sides[side])) continue;
    // Skipped when the side already has the focus, so ordinary clicks in a page start no worker.
    if (side != s.focus) hand_off([side] { note_side_click(side); });
    return;
  }
}

// ---- Decisions ----

bool pre_request_policy(std::uint32_t tab, std::string_view address) {
  // The checks run in order, and the first that applies takes the request over: https upgrade,
  // company store, protected site. An address that does not parse is left alone.
  auto url = core::parse_web_url(address);
  if (!url) return false;
  if (auto secure = secure_origin(*url)) {
    core::debug_linef("browser: tab {}: http → https for {} before the request", tab, url->host);
    hand_off([tab, to = secure->text()] { send_tab_to(tab, to); });
    return true;
  }
  // Three outcomes: an error means the address is refused and nothing is loaded instead, an empty
  // value means no company store, and a value is the address to load in its place.
  auto store = guards::work_build_store_request(url->text());
  if (!store) {
    core::debug_linef("browser: tab {}: refused a company store's address ({})", tab, store.error());
    return true;
  }
  if (*store) {
    core::debug_linef("browser: tab {}: {} is a company store; opening it as this work build", tab, url->host);
    hand_off([tab, to = **store] { send_tab_to(tab, to); });
    return true;
  }
  const BrowserState s = browser_snapshot();
  const Tab* t = find_tab(s, tab);
  // A tab that is already protected is let through; without that test its own request would be
  // moved to a protected tab again.
  if (t && !t->protected_tab && is_protected_url(*url)) {
    core::debug_linef("browser: tab {}: {} is a protected site; opening it in a protected tab before the request", tab,
                      url->host);
    hand_off([tab, to = *url, keep = t->loaded] { open_protected_beside(tab, to, keep); });
    return true;
  }
  return false;
}

namespace {

// A store share link opens the app's listing on the App Store page, never a store page in a tab.
void open_store_listing(std::uint32_t tab, const std::string& app) {
  core::debug_linef("browser: tab {}: a store share link, opening {} in the App Store", tab, app);
  hand_off([app] { apps::show_listing(app, false); });
}

}  // namespace

bool tab_navigation_policy(std::uint32_t tab, const core::WebUrl& url) {
  // Must come before tab_may_load, which judges https addresses by host and could let the signal
  // address load as a page. Whatever the outcome, the signal itself is cancelled.
  if (is_signal_host(url)) {
    auto link = new_tab_signal(url);
    if (!link) {
      core::debug_linef("browser: tab {}: refused a new-tab link", tab);
    } else if (!click_allows_new_window(tab)) {
      core::debug_linef("browser: tab {}: refused a new tab to {} with no click", tab, link->host);
    } else if (auto app = store::store_page_app_id(*link)) {
      open_store_listing(tab, *app);
    } else {
      core::debug_linef("browser: tab {}: a new-window link to {}, opening it as a tab", tab, link->host);
      hand_off([tab, link = *link] { open_tab_beside(tab, link); });
    }
    return false;
  }
  if (auto app = store::store_page_app_id(url)) {
    open_store_listing(tab, *app);
    return false;
  }
  if (tab_may_load(url)) return true;
  const std::string scheme = url.scheme;
  if (scheme == "tamlix" || scheme == "dovrin") {
    // A page never drives the program on its own: only his click lets a deep link through.
    if (!clicked_within(tab, kClickWindowMs))
      core::debug_linef("browser: tab {}: refused a {}: link with no click", tab, scheme);
    else
      core::debug_linef("browser: tab {}: a {}: link; this build has no link router to confirm it with him", tab,
                        scheme);
    return false;
  }
  // Spends the click, so a page cannot start the other app repeatedly from one click.
  if (scheme == "com-okta-authenticator") {
    if (!click_allows_new_window(tab)) {
      core::debug_linef("browser: tab {}: refused a hand-off to {}: with no click", tab, scheme);
      return false;
    }
    open_with_app(url.text(), fmt::format("{}: to its app", scheme));
    return false;
  }
  // The scheme is tested first, so a navigation refused below for another scheme does not cost the
  // click. A mailto link without a click falls through to the refusal.
  if (is_mailto(url) && click_allows_new_window(tab)) {
    open_with_app(url.text(), "mailto: to his mail app");
    return false;
  }
  core::debug_linef("browser: refused a navigation to {}", scheme_label(url));
  return false;
}

// tab_navigation_policy would refuse these two schemes, so they are accepted before it is asked.
bool frame_navigation_policy(std::uint32_t tab, const core::WebUrl& url) {
  if (url.scheme == "data" || url.scheme == "blob") return true;
  return tab_navigation_policy(tab, url);
}

// Refuses just the two schemes that frame_navigation_policy accepts for any frame. An address that
// does not parse is not stopped here.
bool main_frame_may_show(std::uint32_t tab, std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return true;
  if (url->scheme != "data" && url->scheme != "blob") return true;
  core::debug_linef("browser: tab {}: refused a navigation to {}", tab, scheme_label(*url));
  return false;
}

NewWindowAnswer tab_new_window_request(std::uint32_t tab, const core::WebUrl& url) {
  // Taken before any refusal, so a mark from this request cannot be credited to the tab's next
  // one.
  const bool posted = take_frame_time(tab);
  core::debug_linef("browser: tab {} asked for a new window to {}{}", tab, host_or_scheme(url),
                    posted ? " (a form post)" : "");
  // The click is spent here even if tab_may_load then refuses the address.
  if (!click_allows_new_window(tab)) {
    core::debug_linef("browser: tab {}: refused a new window with no click", tab);
    return {};
  }
  if (!tab_may_load(url)) return {};
  return {true, posted};
}

// ---- Sign-in pop-ups ----

bool is_sign_in_address(const core::WebUrl& url) {
  if (url.scheme != "https" && url.scheme != "http") return false;
  for (std::string_view host : browser_tools::kSignInHosts)
    if (core::host_in_domain(url.host, host)) return true;
  // The path rules apply on any host and ignore case: "/login/OAuth2/start" matches by "/oauth",
  // and "/v1/authorize" by its ending.
  const std::string path = core::ascii_lower(url.path);
  return path.starts_with("/__/auth/") || path.find("/oauth") != std::string::npos || path.ends_with("/authorize");
}

// about:blank counts because scripts often open an empty window first and fill or navigate it
// afterwards.
bool wants_popup(const core::WebUrl& url, bool has_size, bool posted) {
  return has_size || posted || is_sign_in_address(url) || (url.scheme == "about" && url.path == "blank");
}

// fetch_add returns the value before the increment, so the first caller gets 1 and concurrent
// callers get different numbers.
std::uint32_t next_popup_number() { return popup_counter.fetch_add(1); }

// popup_navigation_policy rebuilds this label to close or redirect the window, so the window must
// carry exactly this name, whatever its kind.
std::string popup_label(std::uint32_t n) { return fmt::format("browser-signin-{}", n); }

PopupKind popup_kind(const core::WebUrl& url, bool has_size) {
  return has_size || is_sign_in_address(url) ? PopupKind::sign_in : PopupKind::page;
}

std::string_view popup_kind_text(PopupKind kind) { return kind == PopupKind::sign_in ? "sign-in popup" : "page popup"; }

// A title of nothing but white space counts as missing.
std::string popup_title(PopupKind kind, std::string_view page_title) {
  const std::string_view t = core::trim_text(page_title);
  if (!t.empty()) return std::string(t);
  return kind == PopupKind::sign_in ? "Sign in" : "Tamlix";
}

// The same upgrade as the first step of pre_request_policy, but the caller gets the address and
// does the navigation.
std::optional<std::string> popup_upgrade(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  auto secure = secure_origin(*url);
  if (!secure) return std::nullopt;
  return secure->text();
}

bool popup_navigation_policy(std::uint32_t n, const core::WebUrl& url) {
  const std::string label = popup_label(n);
  // Handled before the general signal branch, where new_tab_signal would turn down "/close" for
  // its path. It needs no click.
  if (is_signal_host(url) && url.path == "/close") {
    core::debug_linef("browser: sign-in popup {} closed itself", n);
    (void)core::start_close_window_later(label);
    return false;
  }
  if (is_signal_host(url)) {
    auto link = new_tab_signal(url);
    if (!link) return false;
    // window_click files every click outside the main window under key 0, so the pop-ups share one
    // click record.
    if (!click_allows_new_window(0)) {
      core::debug_linef("browser: sign-in popup {} refused a new window with no click", n);
      return false;
    }
    (void)core::start_open_tab_later(link->text());
    return false;
  }
  // Asked before tab_may_load, which could accept the original store address as ordinary https.
  auto store = guards::work_build_store_request(url.text());
  if (!store) {
    core::debug_linef("browser: sign-in popup {} refused a company store's address ({})", n, store.error());
    return false;
  }
  if (*store) {
    (void)core::start_navigate_window_later(label, **store);
    return false;
  }
  if (tab_may_load(url)) return true;
  core::debug_linef("browser: sign-in popup {} refused a navigation to {}", n, scheme_label(url));
  return false;
}

NewWindowAnswer popup_new_window_request(std::uint32_t n, const core::WebUrl& url) {
  // The complement keeps pop-up marks away from low tab ids: pop-up 1 uses 4294967294.
  const bool posted = take_frame_time(~n);
  if (!click_allows_new_window(0)) {
    core::debug_linef("browser: sign-in popup {} refused a new window with no click", n);
    return {};
  }
  if (!tab_may_load(url)) return {};
  return {true, posted};
}

// Drops marks of 5 s or more, the same limit take_frame_time applies, so marks nobody collected do
// not pile up.
void note_frame_time(std::uint32_t key) {
  auto& f = frame_marks();
  std::lock_guard lock(f.lock);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(f.marks, [&](const auto& m) { return now - m.second >= std::chrono::seconds(5); });
  f.marks[key] = now;
}

// The mark is erased even when it is too old, so a second call for the same post answers false.
bool take_frame_time(std::uint32_t key) {
  auto& f = frame_marks();
  std::lock_guard lock(f.lock);
  auto it = f.marks.find(key);
  if (it == f.marks.end()) return false;
  const bool fresh = std::chrono::steady_clock::now() - it->second < std::chrono::seconds(5);
  f.marks.erase(it);
  return fresh;
}

}  // namespace tamlix::browser
