#pragma once
// The page commands of a finished task: its view, its log, the rail's
// summaries, Keep and Cut, and the previews of its results.
namespace tamlix::core {
class CommandTable;
}

namespace tamlix::runs {

void register_task_commands(core::CommandTable& table);

}  // namespace tamlix::runs
