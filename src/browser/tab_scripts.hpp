#pragma once
// A drawer tab's web view made with its page scripts: what a bare web view
// inside a program lacks (notifications, passkey prompts, links that open new
// tabs, picture in picture, a first frame while loading, a file field the
// page opens from a script that an attachment can fill, the keys of a local
// page it previews) and the handles the drawer calls into the page
// (window.__tamlixNotify, __tamlixHealth, __tamlixPip). A protected tab gets only the passkey and new-tab scripts.
#include <cstdint>
#include <vector>

#include "browser/browser_state.hpp"
#include "core/tab_port.hpp"
#include "core/web_url.hpp"

namespace tamlix::browser {

// The document-start scripts of a tab, in the order they are added.
std::vector<core::TabScript> tab_page_scripts(bool protected_tab);

// Builds the tab's view at the rectangle and marks its record as having one.
Result<void> drawer_init_scripts(std::uint32_t tab, const core::WebUrl& url, const Rect& rect, bool protected_tab);

}  // namespace tamlix::browser
