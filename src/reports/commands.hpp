#pragma once
// The commands the reports area answers: the team board, the pause switch,
// the note and log readers, the owner's dovrin.conf, the read mark, the
// design-tool card check and the overnight feed.
#include "core/command_table.hpp"

namespace tamlix::reports {

struct ReadStatusArgs {
  std::string path;  // the full path of STATUS.json
};
TAMLIX_ARGS(ReadStatusArgs, (path, req));

// The decoded board as one JSON object, or the reader's sentence unchanged.
Result<core::JsonText> read_status(const ReadStatusArgs& args);

void register_reports_commands(core::CommandTable& table);

}  // namespace tamlix::reports
