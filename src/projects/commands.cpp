#include "projects/commands.hpp"

#include <string>

#include "core/data_dir.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"
#include "projects/join_project.hpp"
#include "projects/folders.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {
namespace {

struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

struct CollabJoinArgs {
  std::string code;
  std::optional<std::string> hubHere;
  std::optional<std::string> invite;
};
TAMLIX_ARGS(CollabJoinArgs, (code, req), (hubHere, opt), (invite, opt));

Result<core::JsonText> collab_join(const CollabJoinArgs& a) {
  const std::filesystem::path data = TAMLIX_TRY(core::app_config_dir());
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(std::nullopt));
  auto joined = TAMLIX_TRY(join_shared_project(data, core::home_dir(), hq, a.code, a.hubHere, a.invite));
  return core::JsonText{joined.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

void register_projects_commands(core::CommandTable& table) {
  // A stat may wait on a slow or sleeping disk.
  table.add<PathArgs>("path_exists", [](const PathArgs& a) { return path_exists(a.path); }, core::Runs::pool);
  table.add<PathArgs>("read_registry", [](const PathArgs& a) { return read_registry(a.path); }, core::Runs::pool);
  // Clones a hub: git may run for many minutes.
  table.add<CollabJoinArgs>("collab_join", collab_join, core::Runs::pool);
}

}  // namespace tamlix::projects
