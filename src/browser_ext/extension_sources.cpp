/*
 * Answers questions about Chrome Web Store extensions: which id an address names, and which parts
 * of a manifest won't work in the drawer. The functions share no state and can be called in any
 * order. Only installed_name touches the disk, through read_extension_manifest; the others work on
 * the text or JSON they are given.
 */
#include "browser_ext/extension_sources.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "browser_ext/extension_list.hpp"
#include "core/text.hpp"

namespace tamlix::browser_ext {

using core::json::Json;

namespace {

constexpr std::string_view kStoreHost = "chromewebstore.google.com";
constexpr std::string_view kOldStoreHost = "chrome.google.com";

// What a Chrome extension may ask for and still have in the drawer.
constexpr std::array<std::string_view, 20> kWorkingPermissions = {
    "activeTab", "alarms", "clipboardWrite", "contextMenus", "cookies", "declarativeNetRequest",
    "declarativeNetRequestFeedback", "declarativeNetRequestWithHostAccess", "menus", "scripting", "storage", "tabs",
    "unlimitedStorage", "webNavigation", "webRequest", "background", "clipboardRead", "geolocation", "idle",
    "notifications"};

// Chrome writes an extension id as 32 letters from a to p, one for each hex digit.
bool is_store_id(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

}  // namespace

std::optional<std::string> store_id_from_url(std::string_view text) {
  text = core::trim_text(text);
  if (is_store_id(text)) return std::string(text);
  if (text.starts_with("https://")) text.remove_prefix(8);
  else if (text.starts_with("http://")) text.remove_prefix(7);
  else return std::nullopt;
  // The query and fragment go first, so that a slash or an id inside them is not taken for part of
  // the path.
  text = text.substr(0, text.find_first_of("?#"));
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host = core::ascii_lower(text.substr(0, slash));
  std::string_view path = text.substr(slash + 1);
  if (host == kStoreHost && path.starts_with("detail/")) path.remove_prefix(7);
  else if (host == kOldStoreHost && path.starts_with("webstore/detail/")) path.remove_prefix(16);
  else return std::nullopt;
  // The readable name before the id is optional, so each piece is tried: in
  // "detail/some-name/<id>" the name fails the test and the next piece is returned. Anything after
  // the id is ignored.
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    const std::string_view piece = path.substr(0, end);
    if (is_store_id(piece)) return std::string(piece);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::vector<std::string> store_limits(const Json& manifest) {
  std::vector<std::string> limits;
  if (!manifest.is_object()) return limits;
  std::vector<std::string> asked;
  for (const char* key : {"permissions", "optional_permissions"})
    if (auto it = manifest.find(key); it != manifest.end() && it->is_array())
      for (const Json& p : *it)
        if (p.is_string()) asked.push_back(p.get<std::string>());
  if (std::find(asked.begin(), asked.end(), "nativeMessaging") != asked.end())
    limits.emplace_back(
        "it talks to a desktop app (native messaging), which only a browser can start: whatever needs that app "
        "won't work");
  // A set, so a permission asked for under both keys is named once and the names come out sorted.
  // nativeMessaging is kept out because it already has its own sentence above.
  std::set<std::string> chrome_only;
  for (const std::string& p : asked)
    if (p != "nativeMessaging" &&
        std::find(kWorkingPermissions.begin(), kWorkingPermissions.end(), p) == kWorkingPermissions.end())
      chrome_only.insert(p);
  if (!chrome_only.empty()) {
    std::string names;
    for (const std::string& p : chrome_only) names += (names.empty() ? "" : ", ") + p;
    limits.push_back(fmt::format("Chrome-only parts won't work here: {}", names));
  }
  if (manifest.contains("side_panel")) limits.emplace_back("its side panel has nowhere to open in the drawer");
  if (manifest.contains("chrome_url_overrides"))
    limits.emplace_back("it replaces Chrome's new tab or history page, which the drawer doesn't have");
  if (manifest.contains("devtools_page")) limits.emplace_back("its developer-tools panel needs Chrome's DevTools");
  if (manifest.contains("omnibox")) limits.emplace_back("its address-bar keyword isn't wired to the drawer's address bar");
  return limits;
}

std::string installed_name(const std::optional<std::filesystem::path>& folder) {
  // No folder and an unreadable manifest both give an empty name. The enabled flag passed below
  // has no effect on the name.
  if (!folder) return {};
  auto info = read_extension_manifest(*folder, true);
  return info ? info->name : std::string();
}

// Adds the quotes and escapes what is inside, so a name with quotes or line breaks stays on one
// line in a message.
std::string json_string_literal(std::string_view text) { return Json(std::string(text)).dump(); }

}  // namespace tamlix::browser_ext
