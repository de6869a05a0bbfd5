#pragma once
// The commands the runs area answers: a finished task's view, log, the
// rail's summaries, Keep and Cut and its results' previews; the finished and
// live work; the run records and their timeline.
namespace tamlix::core {
class CommandTable;
}

namespace tamlix::runs {

void register_runs_commands(core::CommandTable& table);

}  // namespace tamlix::runs
