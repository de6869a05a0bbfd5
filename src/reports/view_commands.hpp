#pragma once
// The page commands of HQ's small views: the pause switch, the note and log
// readers, the owner's dovrin.conf, the read mark, the design-tool card check
// and the overnight feed.
namespace tamlix::core {
class CommandTable;
}

namespace tamlix::reports {

void register_report_view_commands(core::CommandTable& table);

}  // namespace tamlix::reports
