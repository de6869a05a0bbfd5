/*
 * Registers the commands that read a status file as JSON and set a project's status, both marked
 * to run on the pool.
 */
#include "reports/board_commands.hpp"

#include "core/page_paths.hpp"
#include "reports/registry.hpp"
#include "reports/status_file.hpp"

namespace tamlix::reports {

Result<core::JsonText> read_status(const ReadStatusArgs& args) {
  // The path goes through page_file first, so the reader gets a FileBelow, not the raw argument.
  const core::FileBelow file = TAMLIX_TRY(core::page_file(args.path));
  const auto board = TAMLIX_TRY(read_status_file(file));
  return core::JsonText{TAMLIX_TRY(status_board_json(board))};
}

void register_board_commands(core::CommandTable& table) {
  table.add<ReadStatusArgs>("read_status", read_status, core::Runs::pool);
  table.add<SetProjectStatusArgs>(
      "set_project_status", [](const SetProjectStatusArgs& a) { return set_project_status(a); }, core::Runs::pool);
}

}  // namespace tamlix::reports
