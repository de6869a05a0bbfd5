#include "lists/view_commands.hpp"

#include "core/command_table.hpp"
#include "lists/activity.hpp"

namespace tamlix::lists {

void register_list_view_commands(core::CommandTable& table) {
  // It reads HQ's files, so it never runs on the main thread.
  table.add<ReadActivityArgs>("read_activity", read_activity, core::Runs::pool);
}

}  // namespace tamlix::lists
