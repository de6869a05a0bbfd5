#pragma once
// Picture in Picture for drawer tabs: the owner's settings in pip.json,
// handed to every tab, and the head button that pops a video out or back.
#include <filesystem>

#include "core/json.hpp"
#include "page_tools/pip_text.hpp"

namespace tamlix::browser {

// pip.json of the folder; the defaults when it is missing, unreadable or invalid.
page_tools::PipSettings read_pip_settings(const std::filesystem::path& config_folder);
// The settings of the data folder now (the defaults without one).
page_tools::PipSettings current_pip_settings();

// The commands. A saved delay is a whole hundred from 0 to 2000.
Result<page_tools::PipSettings> browser_pip_settings();
Result<page_tools::PipSettings> browser_pip_set(page_tools::PipSettings settings);
Result<core::json::Json> browser_pip_toggle();

std::uint32_t saved_delay(std::uint32_t asked);

}  // namespace tamlix::browser
