#pragma once
// The commands of the context area: the memory settings and their notice,
// and the ledger chip's passages and Forget.
#include "context/memory_policy.hpp"
#include "core/command_table.hpp"

namespace tamlix::context {

// `start_ingest` is the ledger's first ingest after the setup notice is
// acknowledged; without one, nothing is started.
void register_context_commands(core::CommandTable& table, StartIngest start_ingest = {});

}  // namespace tamlix::context
