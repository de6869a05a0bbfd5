#pragma once
// The commands the installed-apps area answers.
#include "core/command_table.hpp"

namespace tamlix::apps {

// apps_list, apps_screens, apps_card_face, the prepare and install commands.
void register_apps_commands(core::CommandTable& table);

}  // namespace tamlix::apps
