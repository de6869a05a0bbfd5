#include "reports/board_commands.hpp"

#include "reports/page_path.hpp"
#include "reports/status_file.hpp"

namespace tamlix::reports {

Result<core::JsonText> read_status(const ReadStatusArgs& args) {
  const auto file = TAMLIX_TRY(confine_page_path(args.path));
  const auto board = TAMLIX_TRY(read_status_file(file));
  return core::JsonText{TAMLIX_TRY(status_board_json(board))};
}

void register_board_commands(core::CommandTable& table) {
  table.add<ReadStatusArgs>("read_status", read_status, core::Runs::pool);
}

}  // namespace tamlix::reports
