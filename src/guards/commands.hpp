#pragma once
// The commands of the guards: the permission gate and the permissions view.
#include "core/command_table.hpp"
#include "guards/permission_gate.hpp"
#include "guards/permissions_view.hpp"

namespace tamlix::guards {

// What the guards' commands take from the areas above them.
struct GuardsCommandNeeds {
  // Always on a gate question: adds its folder to HQ's grants.
  FolderGrant grant_folder;
  HqFolderOps hq_folders;
};

void register_guards_commands(core::CommandTable& table, GuardsCommandNeeds needs);

}  // namespace tamlix::guards
