#pragma once
// Every address that reaches a drawer tab passes here first: typed or asked
// for text becomes the one web address a tab may load (or a sentence saying
// why not), and an address chosen for a tab is routed: an installed app's to
// its own page, plain http to https, a company store's to the work build's
// request, and a protected site into a protected tab.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_state.hpp"
#include "core/result.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

// The sentence of an address that went to an installed app's page: answered
// as an error although nothing failed; pages stay quiet on it.
inline constexpr std::string_view kAppNotATab = "apps open on their own page, not in the browser";

// Texts that go to the URL parser as typed (and are then refused unless they are web addresses).
inline constexpr std::array<std::string_view, 10> kSchemePrefixes = {
    "javascript:", "data:", "file:", "about:", "mailto:", "blob:", "tamlix-ui:", "asset:", "zorvpreview:", "vbscript:"};
// The labels before ".localhost" that name the program's own hosts.
inline constexpr std::array<std::string_view, 6> kAppHostLabels = {"tamlix-ui", "ipc",       "asset",
                                                                    "zorvpreview", "zorvstore", "zorvapp"};

// The web address for typed or requested text, or the refusal.
Result<core::WebUrl> address_to_url(std::string_view text);

// The tab's view built for an address that passed address_to_url, at the
// caller's rectangle; kAppNotATab when it went to an app's page instead.
Result<void> route_tab_address(std::uint32_t tab, const core::WebUrl& url, const Rect& rect);

bool is_local_host(std::string_view host);
// The https form of a plain-http address, unless its host is local or kept on http.
std::optional<core::WebUrl> secure_origin(const core::WebUrl& url);
// The owner asked for this host over plain http: it is never upgraded this run.
void keep_http_host(const core::WebUrl& url);
bool is_app_host(const core::WebUrl& url);

// The folders (and single files) local pages were opened from, oldest first.
std::vector<std::filesystem::path> page_folders();
// Adds the path unless it is listed; with `trim`, drops the oldest entry when
// the list then holds 33 or more.
void add_page_folder(const std::filesystem::path& path, bool trim);
void reset_page_folders();

// Reloads the tab's page; a YouTube video is loaded again at the second.
void reload_at(std::uint32_t tab, std::string_view url, std::uint64_t seconds);
// The address reload_at loads for a YouTube watch page, or none for any other.
std::optional<std::string> watch_at(std::string_view url, std::uint64_t seconds);

// A Google sign-in cookie (SID, HSID, __Secure-1PSIDTS and their kind) of google.com.
bool google_sign_in_cookie(std::string_view domain, std::string_view name);

}  // namespace tamlix::browser
