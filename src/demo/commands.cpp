#include "demo/commands.hpp"

namespace tamlix::demo {
namespace {

struct SeedArgs {
  std::vector<std::string> folders;
};
TAMLIX_ARGS(SeedArgs, (folders, req));

}  // namespace

using core::Runs;

void register_demo_commands(core::CommandTable& table, DemoCommandSteps steps) {
  // Both read the agents' session stores or run the memory script: the pool.
  table.add<core::NoArgs>("scan_agent_history", [](const core::NoArgs&) { return scan_agent_history(); }, Runs::pool);
  table.add<SeedArgs>(
      "seed_archivist", [seed = std::move(steps.seed)](const SeedArgs& a) { return seed_archivist(a.folders, seed); },
      Runs::pool);
}

}  // namespace tamlix::demo
