#pragma once
// Picture in Picture for drawer tabs: the owner's settings in pip.json,
// handed to every tab, and the head button that pops a video out or back.
#include <filesystem>

#include "core/json.hpp"
#include "browser_pip/pip_settings.hpp"

namespace tamlix::browser {


// The commands. A saved delay is a whole hundred from 0 to 2000.
Result<browser_pip::PipSettings> browser_pip_settings();
Result<browser_pip::PipSettings> browser_pip_set(browser_pip::PipSettings settings);
Result<core::json::Json> browser_pip_toggle();

}  // namespace tamlix::browser
