#pragma once
// The commands the projects area answers.
#include "core/command_table.hpp"
#include "projects/project_profile.hpp"

namespace tamlix::projects {

// path_exists, read_registry, git_activity, hq_layout, read_hq_projects,
// read_project_brain, collab_join, read_recent_projects, read_project_index
// and project_profile, whose site page comes from the links module that
// builds on this one.
void register_projects_commands(core::CommandTable& table, SitePage site_page);

}  // namespace tamlix::projects
