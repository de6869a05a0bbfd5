#pragma once
// The page command of the Activity screen.
namespace tamlix::core {
class CommandTable;
}

namespace tamlix::lists {

void register_list_view_commands(core::CommandTable& table);

}  // namespace tamlix::lists
