#pragma once
// The commands the app runtime answers: opening an installed app and keeping
// its view over the main window's stage.
#include <string>

#include "core/command_table.hpp"
#include "core/result.hpp"

namespace tamlix::app_runtime {

// apps_open, apps_view_show, apps_view_bounds, apps_view_hide, apps_pop_out, apps_docs.
void register_app_runtime_commands(core::CommandTable& table);

// Brings the main window to the front at the route (any thread but the main one).
Result<void> raise_main_route(const std::string& route);

}  // namespace tamlix::app_runtime
