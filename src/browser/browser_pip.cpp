#include "browser/browser_pip.hpp"

#include <algorithm>

#include "browser/browser_state.hpp"
#include "browser_tools/page_read.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/tab_port.hpp"

namespace tamlix::browser {

namespace fs = std::filesystem;
using page_tools::PipSettings;

PipSettings read_pip_settings(const fs::path& config_folder) {
  auto text = core::read_file_or_empty(config_folder / "pip.json");
  if (!text || text->empty()) return {};
  return core::json::read_text<PipSettings>(*text).value_or(PipSettings{});
}

PipSettings current_pip_settings() {
  auto folder = core::app_config_dir();
  return folder ? read_pip_settings(*folder) : PipSettings{};
}

std::uint32_t saved_delay(std::uint32_t asked) {
  const std::uint32_t capped = std::min<std::uint32_t>(asked, 2000);
  return std::min<std::uint32_t>((capped + 50) / 100 * 100, 2000);
}

Result<PipSettings> browser_pip_settings() { return read_pip_settings(TAMLIX_TRY(core::app_config_dir())); }

Result<PipSettings> browser_pip_set(PipSettings settings) {
  settings.delayMs = saved_delay(settings.delayMs);
  const fs::path folder = TAMLIX_TRY(core::app_config_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", core::path_text(folder), ec.message()));
  TAMLIX_TRY(core::write_file_atomic(folder / "pip.json", core::json::write_pretty(settings)));
  const std::string script =
      "window.__tamlixPip && window.__tamlixPip.configure(" + page_tools::pip_settings_json(settings) + ")";
  for (const Tab& t : browser_snapshot().tabs)
    if (core::tab_view_exists(t.id)) eval_quietly(t.id, script);
  return settings;
}

Result<core::json::Json> browser_pip_toggle() {
  const BrowserState s = browser_snapshot();
  if (!s.active) return fail("nothing is open in the browser");
  return browser_tools::page_json(*s.active,
                                  "JSON.stringify(window.__tamlixPip ? window.__tamlixPip.toggle() : {did:'none'})",
                                  std::chrono::milliseconds(1500));
}

}  // namespace tamlix::browser
