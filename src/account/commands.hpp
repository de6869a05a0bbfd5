#pragma once
// The account, support and update commands of the pages.
#include "core/command_table.hpp"

namespace tamlix::account {

void register_account_commands(core::CommandTable& table);

}  // namespace tamlix::account
