/*
 * Declares the one call that adds the purchase commands to a table.
 */
#pragma once
#include "core/command_table.hpp"

namespace tamlix::purchases {

void register_purchases_commands(core::CommandTable& table);

}  // namespace tamlix::purchases
