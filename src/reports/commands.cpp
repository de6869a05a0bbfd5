#include "reports/commands.hpp"

#include "core/page_paths.hpp"
#include "reports/design_check.hpp"
#include "reports/note_readers.hpp"
#include "reports/overnight.hpp"
#include "reports/pause.hpp"
#include "reports/read_marks.hpp"
#include "reports/registry.hpp"
#include "reports/status_file.hpp"

namespace tamlix::reports {

Result<core::JsonText> read_status(const ReadStatusArgs& args) {
  const core::FileBelow file = TAMLIX_TRY(core::page_file(args.path));
  const auto board = TAMLIX_TRY(read_status_file(file));
  return core::JsonText{TAMLIX_TRY(status_board_json(board))};
}

void register_reports_commands(core::CommandTable& table) {
  table.add<ReadStatusArgs>("read_status", read_status, core::Runs::pool);
  table.add<SetProjectStatusArgs>(
      "set_project_status", [](const SetProjectStatusArgs& a) { return set_project_status(a); }, core::Runs::pool);
  // Each runs a child or reads a file, so none runs on the main thread.
  table.add<ReadPausedArgs>("read_paused", read_paused, core::Runs::pool);
  table.add<SetPausedArgs>("set_paused", set_paused, core::Runs::pool);
  table.add<NotePathArgs>("read_status_note", read_status_note, core::Runs::pool);
  table.add<NotePathArgs>("read_dovrin_note", read_dovrin_note, core::Runs::pool);
  table.add<TextTailArgs>("read_text_tail", read_text_tail, core::Runs::pool);
  table.add<core::NoArgs>("read_zorv_conf", read_zorv_conf, core::Runs::pool);
  table.add<ReadMarkSetArgs>("read_mark_set", read_mark_set, core::Runs::pool);
  table.add<DesignCheckArgs>("design_mcp_check", design_mcp_check, core::Runs::pool);
  // One small file, which the card waits for: answered on the main thread.
  table.add<DeclineArgs>("design_mcp_decline", design_mcp_decline, core::Runs::main);
  // Builds an environment and runs the brains' programs: minutes, on the pool.
  table.add<InstallArgs>("design_mcp_install", design_mcp_install, core::Runs::pool);
  table.add<ReadOvernightArgs>("read_overnight", read_overnight_command, core::Runs::pool);
}

}  // namespace tamlix::reports
