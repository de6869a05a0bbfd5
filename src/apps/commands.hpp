#pragma once
// The commands the installed-apps area answers.
#include <functional>
#include <string>

#include "core/command_table.hpp"

namespace tamlix::apps {

// What shows an app on screen, closed before it is replaced or removed: its
// own window, its drawer tabs and its view, ended with the reason given.
struct AppScreens {
  std::function<void(const std::string& id, const std::string& reason)> close_app;
};

// apps_list, apps_screens, apps_card_face, the prepare and install commands.
void register_apps_commands(core::CommandTable& table, AppScreens screens);

}  // namespace tamlix::apps
