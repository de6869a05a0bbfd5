/*
 * Fills a command table with the small report views' handlers, each entry tying a command's name
 * string to the struct its arguments arrive in and the function that answers it.
 */
#include "reports/view_commands.hpp"

#include "core/command_table.hpp"
#include "reports/design_check.hpp"
#include "reports/note_readers.hpp"
#include "reports/overnight.hpp"
#include "reports/pause.hpp"
#include "reports/read_marks.hpp"

namespace tamlix::reports {

using core::Runs;

void register_report_view_commands(core::CommandTable& table) {
  // Each runs a child or reads a file, so none runs on the main thread.
  table.add<ReadPausedArgs>("read_paused", read_paused, Runs::pool);
  table.add<SetPausedArgs>("set_paused", set_paused, Runs::pool);
  table.add<NotePathArgs>("read_status_note", read_status_note, Runs::pool);
  // Shares NotePathArgs with read_status_note, so the name string alone tells the two apart.
  table.add<NotePathArgs>("read_dovrin_note", read_dovrin_note, Runs::pool);
  table.add<TextTailArgs>("read_text_tail", read_text_tail, Runs::pool);
  // Takes no input, hence core::NoArgs in place of an argument struct.
  table.add<core::NoArgs>("read_zorv_conf", read_zorv_conf, Runs::pool);
  table.add<ReadMarkSetArgs>("read_mark_set", read_mark_set, Runs::pool);
  table.add<DesignCheckArgs>("design_mcp_check", design_mcp_check, Runs::pool);
  table.add<ReadOvernightArgs>("read_overnight", read_overnight_command, Runs::pool);
}

}  // namespace tamlix::reports
