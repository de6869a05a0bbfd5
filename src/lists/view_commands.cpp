#include "lists/view_commands.hpp"

#include "core/command_table.hpp"
#include "lists/activity.hpp"
#include "lists/finished_runs.hpp"

namespace tamlix::lists {

void register_list_view_commands(core::CommandTable& table) {
  // Both read HQ's files, so neither runs on the main thread.
  table.add<ReadActivityArgs>("read_activity", read_activity, core::Runs::pool);
  table.add<ReadFinishedRunsArgs>("read_finished_runs", read_finished_runs, core::Runs::pool);
}

}  // namespace tamlix::lists
