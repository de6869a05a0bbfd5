#pragma once
// The team board's page commands.
#include "core/command_table.hpp"

namespace tamlix::reports {

struct ReadStatusArgs {
  std::string path;  // the full path of STATUS.json
};
TAMLIX_ARGS(ReadStatusArgs, (path, req));

// The decoded board as one JSON object, or the reader's sentence unchanged.
Result<core::JsonText> read_status(const ReadStatusArgs& args);

void register_board_commands(core::CommandTable& table);

}  // namespace tamlix::reports
