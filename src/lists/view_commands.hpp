#pragma once
// The page commands of the Activity screen and the Overview's finished runs.
namespace tamlix::core {
class CommandTable;
}

namespace tamlix::lists {

void register_list_view_commands(core::CommandTable& table);

}  // namespace tamlix::lists
