#pragma once
// An installed app in a window of its own ("vapp-<id>"), and its help pages
// opened on its page in the main window.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_runtime/app_views.hpp"
#include "core/app_view_port.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

struct AppWindowSize {
  double width = 900;
  double height = 640;
  bool resizable = true;
};
// The manifest's window settings with their defaults, sizes held to 200-4096.
AppWindowSize app_window_size(const core::json::Json& window);
// The window's own appearance: the owner's when it names both colours or none,
// else dark exactly when its one colour is dark.
bool window_is_dark(const core::json::Json& window, bool dark);
// Each installed app's background for the theme, as its windows open with it.
std::vector<core::AppLook> app_looks(bool dark);

// Before a new build replaces the app: its own window's page is told to end
// and given up to three seconds for its bridge calls to settle.
void let_app_window_save(std::string_view id);

// Ends the app's view and shows the app in its own window.
Result<void> app_pop_out(const std::filesystem::path& data_dir, std::string_view id);
// Opens one of the app's help pages on its page in the main window.
Result<void> open_app_help(const std::filesystem::path& data_dir, std::string_view id, std::string_view path,
                           const RouteFunction& route);
// The app's first help page.
Result<void> app_docs(const std::filesystem::path& data_dir, std::string_view id, const RouteFunction& route);

}  // namespace tamlix::app_runtime
