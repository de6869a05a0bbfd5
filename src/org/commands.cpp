#include "org/commands.hpp"

#include <string>

#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "org/shared_agents.hpp"

namespace tamlix::org {
namespace {

struct AddArgs {
  std::string url;
};
TAMLIX_ARGS(AddArgs, (url, req));

struct RemoveArgs {
  std::string name;
};
TAMLIX_ARGS(RemoveArgs, (name, req));

Result<SharedAgent> add(const AddArgs& a) {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  return clone_shared_agent(dirs.data_dir, dirs.home, a.url);
}

Result<std::vector<SharedAgent>> list(const core::NoArgs&) {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  return list_shared_agents(dirs.data_dir);
}

Result<void> remove(const RemoveArgs& a) {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  return remove_shared_agent(dirs.data_dir, a.name);
}

}  // namespace

void register_org_commands(core::CommandTable& table) {
  // Cloning and listing run git; removing deletes a whole clone.
  table.add<AddArgs>("shared_agents_add", add, core::Runs::pool);
  table.add<core::NoArgs>("shared_agents_list", list, core::Runs::pool);
  table.add<RemoveArgs>("shared_agents_remove", remove, core::Runs::pool);
}

}  // namespace tamlix::org
