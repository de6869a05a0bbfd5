/*
 * Puts together the page scripts of a drawer tab and has the tab port build the view with them.
 * The protected flag decides which scripts go in; the picture in picture settings and site choices
 * are read anew at each call. The record is marked as having a view only after the build succeeds.
 */
#include "browser/tab_scripts.hpp"

#include "browser/browser_notify.hpp"
#include "browser/browser_pip.hpp"
#include "browser_tools/page_scripts.hpp"
#include "core/app_log.hpp"
#include "core/text.hpp"
#include "page_tools/preview_keys.hpp"
#include "browser_pip/pip_settings.hpp"

namespace tamlix::browser {

std::vector<core::TabScript> tab_page_scripts(bool protected_tab) {
  using browser_tools::page_script;
  std::vector<core::TabScript> scripts;
  if (!protected_tab) {
    // The settings are assigned ahead of the script in one source, so they are set when it runs.
    const std::string prelude = "window.__tamlixPipSettings = " + browser_pip::pip_settings_json(browser_pip::current_pip_settings()) + ";\n";
    scripts.push_back({prelude + page_script("pip"), true});
    scripts.push_back({page_script("first-frame"), true});
    // The view gets the site choices as they stand at this call, written into the script's text.
    scripts.push_back({core::replace_all(page_script("notify"), "var choices = __PERMS__;",
                                         "var choices = " + site_choices_json() + ";"),
                       false});
    scripts.push_back({page_script("health"), false});
    scripts.push_back({page_script("file-picker"), false});
    // Escape and "f" in a local page it previews reach the drawer.
    scripts.push_back({std::string(page_tools::preview_keys_source()), false});
  }
  scripts.push_back({page_script("passkey"), true});
  scripts.push_back({page_script("new-tab"), true});
  return scripts;
}

Result<void> drawer_init_scripts(std::uint32_t tab, const core::WebUrl& url, const Rect& rect, bool protected_tab) {
  core::TabViewBuild build;
  build.tab = tab;
  build.url = url.text();
  build.x = rect.x;
  build.y = rect.y;
  build.width = rect.width;
  build.height = rect.height;
  build.protected_tab = protected_tab;
  build.scripts = tab_page_scripts(protected_tab);
  // A failed build returns here with has_view untouched, so a later sync can try again.
  TAMLIX_TRY(core::build_tab_view(build));
  if (protected_tab)
    core::debug_linef(
        "browser: tab {} is a protected tab (memory-only storage, no app scripts but the passkey one, no extensions)",
        tab);
  (void)with_state([&](BrowserState& s) -> Result<void> {
    if (Tab* t = find_tab(s, tab)) t->has_view = true;
    return {};
  });
  return {};
}

}  // namespace tamlix::browser
