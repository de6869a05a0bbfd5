/*
 * Writes the Picture in Picture settings as JSON text and reads them back, with the defaults
 * standing in for whatever cannot be read.
 */
#include "browser_pip/pip_settings.hpp"

#include <algorithm>

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::browser_pip {

namespace fs = std::filesystem;

std::string pip_settings_value(const PipSettings& settings) { return core::json::write_compact(settings); }

std::string pip_settings_json(const PipSettings& settings) {
  return core::replace_all(pip_settings_value(settings), "<", "\\u003c");
}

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
  // Adding 50 before the whole division rounds to the nearest hundred: 149 gives 100, 150 gives
  // 200. Capping first keeps a huge number from overflowing in that addition.
  return std::min<std::uint32_t>((capped + 50) / 100 * 100, 2000);
}

}  // namespace tamlix::browser_pip
