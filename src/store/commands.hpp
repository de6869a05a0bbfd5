#pragma once
// The commands the App Store client answers.
#include "core/command_table.hpp"
#include "store/agents_store.hpp"

namespace tamlix::store {

// stores_get, stores_set_url, stores_pick, stores_remove_company.
void register_store_commands(core::CommandTable& table);

// store_catalog, store_install, store_remove, store_settle, store_set_relay.
void register_agents_store_commands(core::CommandTable& table, SharedAgentsAccess agents);

}  // namespace tamlix::store
