#include "projects/commands.hpp"

#include <string>

#include "core/json.hpp"
#include "projects/folders.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {
namespace {

struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

}  // namespace

void register_projects_commands(core::CommandTable& table) {
  // A stat may wait on a slow or sleeping disk.
  table.add<PathArgs>("path_exists", [](const PathArgs& a) { return path_exists(a.path); }, core::Runs::pool);
  table.add<PathArgs>("read_registry", [](const PathArgs& a) { return read_registry(a.path); }, core::Runs::pool);
}

}  // namespace tamlix::projects
