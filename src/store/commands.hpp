#pragma once
// The commands the App Store client answers.
#include "core/command_table.hpp"

namespace tamlix::store {

// stores_get, stores_set_url, stores_pick, stores_remove_company.
void register_store_commands(core::CommandTable& table);

}  // namespace tamlix::store
