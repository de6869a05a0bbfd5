#pragma once
// The commands the app runtime answers: opening an installed app and keeping
// its view over the main window's stage.
#include "core/command_table.hpp"

namespace tamlix::app_runtime {

// apps_open, apps_view_show, apps_view_bounds, apps_view_hide.
void register_app_runtime_commands(core::CommandTable& table);

}  // namespace tamlix::app_runtime
