/*
 * Reads and saves the Picture in Picture settings and asks the active tab to pop its video out or
 * back. A save goes to pip.json before the open tabs, so a failed write leaves them as they were.
 */
#include "browser/browser_pip.hpp"

#include <algorithm>

#include "browser/browser_state.hpp"
#include "browser_tools/page_read.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/tab_port.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;
using browser_pip::PipSettings;

Result<PipSettings> browser_pip_settings() { return browser_pip::read_pip_settings(TAMLIX_TRY(core::app_config_dir())); }

Result<PipSettings> browser_pip_set(PipSettings settings) {
  // Adjusted first, so the file, the tabs and the reply all carry the same delay.
  settings.delayMs = browser_pip::saved_delay(settings.delayMs);
  const fs::path folder = TAMLIX_TRY(core::app_config_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(folder), ec.message()));
  TAMLIX_TRY(core::write_file_atomic(folder / "pip.json", core::json::write_pretty(settings)));
  const std::string script =
      "window.__tamlixPip && window.__tamlixPip.configure(" + browser_pip::pip_settings_json(settings) + ")";
  // A tab can be listed without having a view; it is passed over.
  for (const Tab& t : browser_snapshot().tabs)
    if (core::tab_view_exists(t.id)) eval_quietly(t.id, script);
  return settings;
}

// A page without the script still answers with an object, {did:'none'}. In a split, only the
// active side is asked.
Result<core::json::Json> browser_pip_toggle() {
  const BrowserState s = browser_snapshot();
  if (!s.active) return fail("nothing is open in the browser");
  return browser_tools::page_json(*s.active,
                                  "JSON.stringify(window.__tamlixPip ? window.__tamlixPip.toggle() : {did:'none'})",
                                  std::chrono::milliseconds(1500));
}

}  // namespace tamlix::browser
