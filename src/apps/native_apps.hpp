#pragma once
// Apps that carry a program of their own beside their pages. No such program
// runs on Linux: a package's native part is never installed here, so these
// answer for records that carry one (made elsewhere) without starting anything.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::apps {

// apps/data/<id>/native/open-with-tamlix: its presence asks for the app to open at start.
std::filesystem::path native_autostart_marker(const std::filesystem::path& data_dir, std::string_view id);

// Writes or removes the marker; "{} isn't a native app" for a web app.
Result<void> set_native_autostart(const std::filesystem::path& data_dir, std::string_view id, bool on);

// Stops the app's own program; an app without one, or whose program is not running, is left as it is.
Result<void> quit_native_app(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tamlix::apps
