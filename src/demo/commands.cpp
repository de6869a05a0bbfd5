#include "demo/commands.hpp"

#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/summon.hpp"
#include "core/text.hpp"
#include "demo/demo_launch.hpp"
#include "demo/demo_start.hpp"
#include "popup_voice/summon.hpp"

namespace tamlix::demo {
namespace {

struct SeedArgs {
  std::vector<std::string> folders;
};
TAMLIX_ARGS(SeedArgs, (folders, req));

Result<void> launch_from_page() {
  auto data = TAMLIX_TRY(core::app_config_dir());
  auto home = TAMLIX_TRY(core::owner_home_dir());
  return launch_demo(data, home, true);
}

}  // namespace

using core::Runs;

void register_demo_commands(core::CommandTable& table, DemoCommandSteps steps) {
  // Both read the agents' session stores or run the memory script: the pool.
  table.add<core::NoArgs>("scan_agent_history", [](const core::NoArgs&) { return scan_agent_history(); }, Runs::pool);
  table.add<SeedArgs>(
      "seed_archivist", [seed = std::move(steps.seed)](const SeedArgs& a) { return seed_archivist(a.folders, seed); },
      Runs::pool);
  // Lays the demo out and may wait up to 3 s for an old demo copy to end.
  table.add<core::NoArgs>("demo_launch", [](const core::NoArgs&) { return launch_from_page(); }, Runs::pool);
  table.add<core::NoArgs>("demo_state", [](const core::NoArgs&) { return demo_state(); }, Runs::main);
  table.add<core::NoArgs>(
      "demo_leave",
      [quit = std::move(steps.quit)](const core::NoArgs&) -> Result<void> {
        TAMLIX_TRY(demo_leave_files());
        if (quit) quit(0);
        return {};
      },
      Runs::main);
  table.add<core::NoArgs>(
      "tour_summon",
      [](const core::NoArgs&) -> Result<void> {
        popup_voice::show_for_summon(core::SummonRequest{"tour", "", core::unix_now_secs(), std::nullopt, std::nullopt});
        return {};
      },
      Runs::main);
}

}  // namespace tamlix::demo
