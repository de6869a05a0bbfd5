#pragma once
#include "core/command_table.hpp"

namespace tamlix::submission {

// The commands of the Submit sheet and the developer settings.
void register_submission_commands(core::CommandTable& table);

}  // namespace tamlix::submission
