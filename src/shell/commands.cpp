#include "shell/commands.hpp"

#include "dispatch/commands.hpp"
#include "dispatch/queue_commands.hpp"
#include "window/commands.hpp"

namespace tamlix::shell {

dispatch::CommandTable collect_commands() {
  dispatch::CommandTable table;
  dispatch::register_core_commands(table);
  dispatch::register_dispatch_commands(table);
  window::register_window_commands(table);
  return table;
}

}  // namespace tamlix::shell
