#pragma once
#include "core/command_table.hpp"
#include "submission/prepare.hpp"

namespace tamlix::submission {

// The commands of the Submit sheet and the developer settings.
// `origin` says whether an installed app may be sent at all.
void register_submission_commands(core::CommandTable& table, OriginCheck origin = {});

}  // namespace tamlix::submission
