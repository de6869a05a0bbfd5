#include "upkeep/commands.hpp"

#include "upkeep/filevault.hpp"
#include "upkeep/plan_limits.hpp"
#include "upkeep/usage.hpp"

namespace tamlix::upkeep {
namespace {

struct StorageFreeArgs {
  std::vector<std::string> ids;
};
TAMLIX_ARGS(StorageFreeArgs, (ids, req));

}  // namespace

using core::Runs;

void register_upkeep_commands(core::CommandTable& table, ProjectFolders project_folders) {
  // Both read run records and streams, the plan limits Codex's logs too.
  table.add<ReadUsageArgs>("read_usage", read_usage, Runs::pool);
  table.add<core::NoArgs>("read_plan_limits", [](const core::NoArgs&) { return read_plan_limits(); }, Runs::pool);
  // Walking HQ and measuring folders can take a minute; removing them too.
  table.add<core::NoArgs>(
      "storage_scan", [folders = std::move(project_folders)](const core::NoArgs&) { return storage_scan(folders); },
      Runs::pool);
  // Reads sysfs for the disk that holds HQ.
  table.add<core::NoArgs>(
      "filevault_status", [](const core::NoArgs&) -> Result<std::string> { return read_filevault_state(); },
      Runs::pool);
  table.add<StorageFreeArgs>(
      "storage_free", [](const StorageFreeArgs& a) -> Result<FreeAnswer> { return free_storage(a.ids); }, Runs::pool);
}

}  // namespace tamlix::upkeep
