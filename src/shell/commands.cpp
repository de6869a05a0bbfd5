#include "shell/commands.hpp"

#include "core/commands.hpp"
#include "dispatch/commands.hpp"
#include "hq/commands.hpp"
#include "lists/commands.hpp"
#include "lists/queue_kick.hpp"
#include "org/commands.hpp"
#include "projects/commands.hpp"
#include "window/commands.hpp"

namespace tamlix::shell {

core::CommandTable collect_commands() {
  core::CommandTable table;
  core::register_core_commands(table);
  dispatch::register_dispatch_commands(table);
  hq::register_hq_commands(table);
  // Hiring a team files its first request on the queue and kicks the drainer.
  hq::register_hire_command(table, [](const std::filesystem::path& hq, const std::string& text) -> Result<bool> {
    return TAMLIX_TRY(lists::kick_drainer(hq, text, "request", {})).has_value();
  });
  lists::register_lists_commands(table);
  window::register_window_commands(table);
  projects::register_projects_commands(table);
  org::register_org_commands(table);
  return table;
}

}  // namespace tamlix::shell
