#pragma once
// The collaboration commands this area answers itself.
#include "core/command_table.hpp"

namespace tamlix::collab {

// collab_hub_suggestion.
void register_collab_commands(core::CommandTable& table);

}  // namespace tamlix::collab
