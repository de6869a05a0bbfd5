#pragma once
// Reading a drawer tab's page by script: a script's answer parsed as JSON,
// and the snapshot of the tab on screen that a turn and the drawer's own
// reading take. The five sign-in hosts, whose pages are never shared.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::browser_tools {


// The sign-in pages of other sites: never protected tabs, never shared.
inline constexpr std::array<std::string_view, 5> kSignInHosts = {
    "accounts.google.com", "login.microsoftonline.com", "login.live.com", "login.microsoft.com", "appleid.apple.com"};

// A page script's answer text as JSON: "the page's answer is not JSON: {}".
Result<core::json::Json> parse_page_answer(const std::string& text);

// The script's answer in the tab's top frame in the agents' own script world,
// parsed as JSON: "nothing is open in that tab", "the page did not answer in
// time (it may be loading)", "the page's answer is not JSON: {}".
Result<core::json::Json> agent_page_json(std::uint32_t tab, const std::string& script, std::chrono::milliseconds wait);

// The script's answer in the tab's top frame, parsed as JSON: "nothing is
// open in that tab", "the page did not answer in time (it may be loading)",
// "the page's answer is not JSON: {}".
Result<core::json::Json> page_json(std::uint32_t tab, const std::string& script, std::chrono::milliseconds wait);

struct PageMedia {
  std::uint64_t current = 0;   // whole seconds
  std::uint64_t duration = 0;  // whole seconds
  bool paused = false;
};
TAMLIX_RECORD_NAMED(PageMedia, "Media", (current), (duration), (paused));

struct PageVideo {
  std::string title;
  std::string channel;
  std::string description;
};
TAMLIX_RECORD_NAMED(PageVideo, "Video", (title), (channel), (description));

struct PageSnapshot {
  std::string url;
  std::string title;
  std::string selection;
  std::string description;
  std::optional<PageMedia> media;
  std::optional<PageVideo> video;
  std::string text;
};
TAMLIX_RECORD(PageSnapshot, (url), (title), (selection), (description), (media, opt), (video, opt), (text));

// The snapshot of the tab on screen, read by the snapshot script within 1.5 s:
// "nothing is open in the browser", "the page's answer is not a snapshot: {}".
Result<PageSnapshot> page_snapshot();

// Whether a tab is saved and shown only by its site's root: a protected tab,
// or an http or https page whose host is protected or lies within a sign-in host.
bool sign_in_host(bool protected_tab, std::string_view url, bool (*protected_host)(std::string_view host));

}  // namespace tamlix::browser_tools
