#include "upkeep/commands.hpp"

#include "upkeep/plan_limits.hpp"
#include "upkeep/usage.hpp"

namespace tamlix::upkeep {

using core::Runs;

void register_upkeep_commands(core::CommandTable& table) {
  // Both read run records and streams, the plan limits Codex's logs too.
  table.add<ReadUsageArgs>("read_usage", read_usage, Runs::pool);
  table.add<core::NoArgs>("read_plan_limits", [](const core::NoArgs&) { return read_plan_limits(); }, Runs::pool);
}

}  // namespace tamlix::upkeep
