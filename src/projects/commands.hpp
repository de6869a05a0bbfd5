#pragma once
// The commands the projects area answers.
#include "core/command_table.hpp"

namespace tamlix::projects {

// path_exists, read_registry, git_activity, hq_layout, read_hq_projects,
// read_project_brain.
void register_projects_commands(core::CommandTable& table);

}  // namespace tamlix::projects
