#include "reports/view_commands.hpp"

#include "core/command_table.hpp"
#include "reports/pause.hpp"

namespace tamlix::reports {

using core::Runs;

void register_report_view_commands(core::CommandTable& table) {
  // Each runs a child or reads a file, so none runs on the main thread.
  table.add<ReadPausedArgs>("read_paused", read_paused, Runs::pool);
  table.add<SetPausedArgs>("set_paused", set_paused, Runs::pool);
}

}  // namespace tamlix::reports
