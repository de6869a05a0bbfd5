#include "collab/commands.hpp"

#include "collab/hub_address.hpp"
#include "core/data_dir.hpp"

namespace tamlix::collab {

void register_collab_commands(core::CommandTable& table) {
  // Four existence tests, answered while the panel draws: on the main thread.
  table.add<core::NoArgs>(
      "collab_hub_suggestion", [](const core::NoArgs&) { return collab_hub_suggestion(core::home_dir()); },
      core::Runs::main);
}

}  // namespace tamlix::collab
