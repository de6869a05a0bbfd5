#pragma once
// The commands the projects area answers.
#include "core/command_table.hpp"

namespace tamlix::projects {

// path_exists.
void register_projects_commands(core::CommandTable& table);

}  // namespace tamlix::projects
