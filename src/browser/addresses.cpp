/*
 * Turns typed text into an address a drawer tab may load, then sends that address to a tab, an
 * app's page or a store listing. address_to_url decides what the text means and refuses what a tab
 * may not show; route_tab_address takes its result, upgrades http, applies the work build's
 * replacement and settles protection before the view is built. Two lists last for the whole
 * process, each behind its own mutex: the hosts kept on http, which secure_origin consults, and
 * the folders local pages came from. A host stays on http only if keep_http_host ran before the
 * routing.
 */
#include "browser/addresses.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "browser/browser_guard.hpp"
#include "browser/file_pages.hpp"
#include "browser/tab_scripts.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/handoff.hpp"
#include "core/paths.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/url_query.hpp"
#include "core/window_port.hpp"
#include "dispatch/origin_gate.hpp"
#include "guards/work_build.hpp"
#include "apps/deep_links.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;

namespace {

// Holds bare hosts without ports, so keeping a host on http covers its other ports too.
struct HttpHosts {
  std::mutex lock;
  std::vector<std::string> hosts;
};
// Allocated once and not freed, so a thread still running at exit can't touch a destroyed mutex.
HttpHosts& kept_http_hosts() {
  static auto* h = new HttpHosts();
  return *h;
}

struct PageFolders {
  std::mutex lock;
  std::vector<fs::path> list;
};
PageFolders& folders() {
  static auto* f = new PageFolders();
  return *f;
}

// The text as a Google search: ASCII letters, digits and "-._~" kept, a space
// as "+", every other byte as "%XX".
std::string web_search(std::string_view text) {
  // Encoding comes first: a typed "+" is already "%2B" and a typed "%20" is "%2520", so only real
  // spaces turn into "+".
  return "https://www.google.com/search?q=" + core::replace_all(core::percent_encode(text), "%20", "+");
}

// A form query's text of one name or value.
std::string form_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (core::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += c;
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

bool has_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (core::is_unicode_space(core::next_utf8_char(text, i))) return true;
  return false;
}

// Runs `step` on the main thread and waits (briefly) for its answer.
Result<void> on_main(std::function<Result<void>()> step) {
  // The closure holds its own channel and step, so a step that starts after the three seconds can
  // still run and answer; the timeout doesn't cancel it.
  auto channel = core::make_answer_channel<Result<void>>();
  TAMLIX_TRY(core::post_to_main_thread([channel, step = std::move(step)] { channel->send(step()); }));
  auto answer = channel->wait_for(std::chrono::seconds(3));
  if (!answer) return fail("the main window did not answer");
  return std::move(*answer);
}

}  // namespace

Result<core::WebUrl> address_to_url(std::string_view text) {
  const std::string_view t = core::trim_text(text);
  // App addresses leave here, ahead of the check below that refuses the program's own hosts;
  // route_tab_address then sends them to the app's page.
  if (auto parsed = core::parse_web_url(t); parsed && dispatch::app_url(t)) return std::move(*parsed);

  auto local = TAMLIX_TRY(local_url(text, core::home_dir()));
  if (local) return TAMLIX_TRY(core::parse_web_url(*local));

  if (t.empty()) return fail("no address");
  if (t.size() > 4096) return fail("that address is too long");
  const std::string lower = core::ascii_lower(t);
  std::string candidate;
  // A scheme is looked for before spaces, so "javascript: a b" goes to the parser and is refused
  // instead of becoming a search.
  const bool typed_scheme = lower.find("://") != std::string::npos ||
                            std::any_of(kSchemePrefixes.begin(), kSchemePrefixes.end(),
                                        [&](std::string_view p) { return lower.starts_with(p); });
  if (typed_scheme) {
    candidate = std::string(t);
  } else if (has_space(t)) {
    candidate = web_search(t);
  } else if (t.find('.') != std::string_view::npos || lower.starts_with("localhost")) {
    // "example.com" gets https, while "localhost:3000" gets http, as local servers often have no
    // certificate. "cats" has neither a dot nor that start and is searched for.
    const bool plain = t.size() >= 9 && (lower.starts_with("localhost") || lower.starts_with("127.0.0.1"));
    candidate = (plain ? "http://" : "https://") + std::string(t);
  } else {
    candidate = web_search(t);
  }
  auto url = core::parse_web_url(candidate);
  if (!url) return fail(fmt::format("not a web address: {}", url.error()));
  // The checks read the parsed address, so they judge the host that would load and not the text as
  // typed.
  if (url->scheme == "https" || url->scheme == "http") {
    if (is_app_host(*url)) return fail("that address is part of Tamlix itself, not a web page");
    if (url->host.empty()) return fail("that address has no host");
  } else {
    return fail(fmt::format("the browser only opens web addresses, not {}:", url->scheme));
  }
  if (guards::is_company_host(url->text()) && guards::work_build_keys().empty())
    return fail("Company stores open in Tamlix for work.");
  return std::move(*url);
}

Result<void> route_tab_address(std::uint32_t tab, const core::WebUrl& given, const Rect& rect) {
  if (auto app = dispatch::app_url(given.text())) {
    const std::string route = fmt::format("#/app/{}", *app);
    // If the window can't be raised, that error is returned in place of kAppNotATab.
    TAMLIX_TRY(on_main([route] { return core::raise_main_at(route); }));
    return fail(std::string(kAppNotATab));
  }
  if (auto app = store::store_page_app_id(given)) {
    apps::show_listing(*app, false);
    return fail(std::string(kAppNotATab));
  }
  // The upgrade comes before the work build's replacement, and protection is judged after both, on
  // the address that will really load.
  core::WebUrl url = secure_origin(given).value_or(given);
  if (auto replaced = TAMLIX_TRY(guards::work_build_store_request(url.text())))
    url = TAMLIX_TRY(core::parse_web_url(*replaced));
  bool protect = is_protected_url(url);
  if (!protect) {
    // Protection sticks to a tab: one that is already protected stays so when it moves on to an
    // ordinary site.
    const BrowserState s = browser_snapshot();
    const Tab* t = find_tab(s, tab);
    protect = t && t->protected_tab;
  }
  if (protect) {
    (void)with_state([&](BrowserState& s) -> Result<void> {
      // Marked before the view is built. The tab is looked up again because it may have closed
      // since the snapshot; then nothing is marked.
      if (Tab* t = find_tab(s, tab)) t->protected_tab = true;
      return {};
    });
  }
  return drawer_init_scripts(tab, url, rect, protect);
}

bool is_local_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  const std::string h = core::ascii_lower(host);
  if (h == "localhost" || h.ends_with(".localhost") || h == "::1") return true;
  if (h.size() >= 6 && h.ends_with(".local")) return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, h.c_str(), v4) != 1) return false;
  return v4[0] == 10 || v4[0] == 127 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168) ||
         (v4[0] == 169 && v4[1] == 254) || (v4[0] == 100 && (v4[1] & 0xC0) == 64);
}

std::optional<core::WebUrl> secure_origin(const core::WebUrl& url) {
  if (url.scheme != "http" || url.host.empty() || is_local_host(url.host)) return std::nullopt;
  {
    auto& kept = kept_http_hosts();
    std::lock_guard lock(kept.lock);
    if (std::find(kept.hosts.begin(), kept.hosts.end(), url.host) != kept.hosts.end()) return std::nullopt;
  }
  core::WebUrl secure = url;
  secure.scheme = "https";
  if (secure.port == 443) secure.port.reset();
  return secure;
}

void keep_http_host(const core::WebUrl& url) {
  if (url.scheme != "http" || url.host.empty()) return;
  auto& kept = kept_http_hosts();
  std::lock_guard lock(kept.lock);
  if (std::find(kept.hosts.begin(), kept.hosts.end(), url.host) == kept.hosts.end()) kept.hosts.push_back(url.host);
}

bool is_app_host(const core::WebUrl& url) {
  const std::string host = core::host_of(url);
  if (host.size() < 10 || !host.ends_with(".localhost")) return false;
  // Cuts the 10 characters of ".localhost"; then only the last label counts.
  // "notes.zorvapp.localhost" gives "zorvapp" and matches, "zorvapp.notes.localhost" gives "notes"
  // and doesn't.
  const std::string_view before = std::string_view(host).substr(0, host.size() - 10);
  const std::string_view label = before.substr(before.rfind('.') == std::string_view::npos ? 0 : before.rfind('.') + 1);
  return std::find(kAppHostLabels.begin(), kAppHostLabels.end(), label) != kAppHostLabels.end();
}

std::vector<fs::path> page_folders() {
  auto& f = folders();
  std::lock_guard lock(f.lock);
  return f.list;
}

void add_page_folder(const fs::path& path, bool trim) {
  auto& f = folders();
  std::lock_guard lock(f.lock);
  // A path already listed keeps its old place, so opening it again doesn't make it newer.
  if (std::any_of(f.list.begin(), f.list.end(), [&](const fs::path& p) { return core::same_path(p, path); })) return;
  f.list.push_back(path);
  // Drops one entry at most: a 33rd path leaves 32, but a list grown to 40 without trim is still
  // 40 after a trimmed add.
  if (trim && f.list.size() >= 33) f.list.erase(f.list.begin());
}

// Also forgets the hosts kept on http, so they are upgraded again. Both locks are held together
// here, folders first; other code that needs both must take them in that order.
void reset_page_folders() {
  auto& f = folders();
  std::lock_guard lock(f.lock);
  f.list.clear();
  auto& kept = kept_http_hosts();
  std::lock_guard hosts(kept.lock);
  kept.hosts.clear();
}

std::optional<std::string> watch_at(std::string_view text, std::uint64_t seconds) {
  auto url = core::parse_web_url(text);
  if (!url || url->path != "/watch" || !url->query) return std::nullopt;
  const std::string host = core::host_of(*url);
  // The dot in the suffix keeps out a host such as "notyoutube.com".
  if (host != "youtube.com" && !host.ends_with(".youtube.com")) return std::nullopt;
  std::string query;
  bool has_v = false;
  core::QueryPairReader reader{*url->query};
  while (auto pair = core::next_query_pair_without_t(reader)) {
    has_v = has_v || pair->first == "v";
    query += (query.empty() ? "" : "&") + form_encode(pair->first) + "=" + form_encode(pair->second);
  }
  if (!has_v) return std::nullopt;
  if (seconds > 0) query += fmt::format("{}t={}s", query.empty() ? "" : "&", seconds);
  // "v=abc" at second 90 is now "v=abc&t=90s"; at second 0 no time is added. The result is parsed
  // once more, so a rebuilt address the parser refuses gives none.
  url->query = query;
  auto again = core::parse_web_url(url->text());
  if (!again) return std::nullopt;
  return again->text();
}

bool google_sign_in_cookie(std::string_view domain, std::string_view name) {
  while (domain.starts_with('.')) domain.remove_prefix(1);
  const std::string d = core::ascii_lower(domain);
  if (d != "google.com" && !d.ends_with(".google.com")) return false;
  // "__Secure-1PSIDTS" loses "__Secure-", then "1P", and is matched as "SIDTS". Case matters in
  // the name but not in the domain.
  if (name.starts_with("__Secure-")) name.remove_prefix(9);
  else if (name.starts_with("__Host-")) name.remove_prefix(7);
  if (name.starts_with("1P") || name.starts_with("3P")) name.remove_prefix(2);
  return core::one_of(name, {"SID", "HSID", "SSID", "LSID", "OSID", "GAPS", "SIDTS", "SIDCC", "APISID", "SIDRTS",
                             "SAPISID"});
}

void reload_at(std::uint32_t tab, std::string_view url, std::uint64_t seconds) {
  if (auto at = watch_at(url, seconds)) (void)core::navigate_tab_view(tab, *at);
  else (void)core::reload_tab_view(tab);
}

}  // namespace tamlix::browser
