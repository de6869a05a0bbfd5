/*
 * Filters a key sent by a tab's page by key and by the tab's present address, then passes it to
 * the main window as an event.
 */
#include "browser/preview_keys.hpp"

#include <string>

#include "browser/browser_state.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/web_url.hpp"
#include "site_server/site_server.hpp"

namespace tamlix::browser {

namespace {

bool previewed_page(std::string_view address) {
  const auto url = core::parse_web_url(address);
  if (!url) return false;
  return url->scheme == "file" || site_server::site_url_path(*url).has_value();
}

}  // namespace

void preview_key_pressed(std::uint32_t tab, std::string_view key) {
  // The name is compared exactly, so a capital "F" is dropped.
  if (key != "Escape" && key != "f") return;
  std::string address;
  {
    const BrowserState s = browser_snapshot();
    const Tab* t = find_tab(s, tab);
    if (t == nullptr) return;
    // The address comes from the drawer's own record, not from the message; a tab already gone
    // ends the call above.
    address = t->url;
  }
  if (!previewed_page(address)) {
    core::debug_linef("browser: tab {} sent a preview key from a page the drawer does not preview; ignored", tab);
    return;
  }
  core::debug_linef("browser: tab {} preview key {}", tab, key);
  core::emit_or_log("dovrin://preview-key", {{"key", key}, {"tab", tab}}, core::EventTarget::main_window);
}

}  // namespace tamlix::browser
