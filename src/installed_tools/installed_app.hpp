#pragma once
// installed_app: the agents' hands on the owner's installed apps as he sees
// them: list them, install a local package, open one in its view, read and
// act on its page with the same page tools as the drawer, in the same agents'
// script world, and try it narrow, light or dark, or offline.
#include <string>

#include "apps/installed.hpp"
#include "apps/screens.hpp"
#include "browser_tools/drawer_ops.hpp"

namespace tamlix::installed_tools {

// How the tool reaches the main window: the route it raises (an app's page)
// and the Allow card; the program's own by default.
struct AppToolPlaces {
  std::function<Result<void>(const std::string& route)> raise_main_at;
  std::chrono::milliseconds ready_wait{40000};
};

Result<std::string> installed_app_tool(const browser_tools::DrawerOps& drawer, const core::json::Json& arguments,
                                       const AppToolPlaces& places);

// The tool as the drawer's surface offers it in the window run: the route is
// raised on the main thread, which answers within 5 s or the main window is
// taken for closed.
Result<std::string> installed_app_call(const browser_tools::DrawerOps& drawer, const core::json::Json& arguments);

// The test setting configure asks for (phone or desktop, light or dark, a
// width, offline), or why it is refused.
Result<apps::QaOverride> qa_setting_of(const core::json::Json& arguments);

// The install action: a local .vapp under the home folder, checked like any
// upload and any package, installed only once the owner allowed it on the card.
Result<apps::Installed> installed_app_qa(const std::filesystem::path& data, const std::filesystem::path& home,
                                         const browser_tools::DrawerOps& drawer, const core::json::Json& arguments);

// The surface of one app's view for the page tools.
browser_tools::DrawerOps app_view_ops(const browser_tools::DrawerOps& drawer, const std::string& id,
                                      const AppToolPlaces& places);

}  // namespace tamlix::installed_tools
