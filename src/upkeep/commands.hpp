#pragma once
// The page commands of usage, limits and upkeep.
#include "core/command_table.hpp"
#include "upkeep/disk_care.hpp"

namespace tamlix::upkeep {

// The storage report measures the folders of HQ's registered projects, which
// an area above this one reads from the registry.
void register_upkeep_commands(core::CommandTable& table, ProjectFolders project_folders);

}  // namespace tamlix::upkeep
