/*
 * Binds the organisation pages' command names to the functions that do the work. Each handler
 * takes parsed arguments, looks up the folders it needs at call time and passes the result or
 * error straight back. Work on files, git or the network is registered for the pool, while the
 * share sheet commands run on the main thread.
 */
#include "org/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"
#include "org/org_chart.hpp"
#include "org/share_out.hpp"
#include "org/share_sheet.hpp"
#include "org/shared_agents.hpp"

namespace tamlix::org {
namespace {

struct ShareSheetArgs {
  std::string url;
  std::optional<std::string> title;
  core::Rect rect;
};
TAMLIX_ARGS(ShareSheetArgs, (url, req), (title, opt), (rect, req));

// An absent knows or askers leaves the stored list as it is, while an empty list that is present
// replaces it. Both are ignored when on is false.
struct SharedOutSetArgs {
  std::string kind;
  std::string key;
  bool on = false;
  std::optional<std::vector<std::string>> knows;
  std::optional<std::vector<std::string>> askers;
};
TAMLIX_ARGS(SharedOutSetArgs, (kind, req), (key, req), (on, req), (knows, opt), (askers, opt));

// Without a target, publishing pushes to the remote already recorded, or creates a GitHub
// repository when there is none. The word "github" asks for a new repository, and other text is
// taken as a git address.
struct SharedOutPublishArgs {
  std::string name;
  std::optional<std::string> to;
};
TAMLIX_ARGS(SharedOutPublishArgs, (name, req), (to, opt));

struct AddArgs {
  std::string url;
};
TAMLIX_ARGS(AddArgs, (url, req));

struct RemoveArgs {
  std::string name;
};
TAMLIX_ARGS(RemoveArgs, (name, req));

// The home folder is passed along with the data folder, and a failed folder lookup returns before
// any cloning starts.
Result<SharedAgent> add(const AddArgs& a) {
  auto dirs = TAMLIX_TRY(core::command_home_dir());
  return clone_shared_agent(dirs.data_dir, dirs.home, a.url, context::own_text_reader());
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
  // Only a chart in HQ or the data folder, never through a link.
  table.add<core::PathArgs>(
      "read_org",
      [](const core::PathArgs& a) -> Result<std::optional<OrgData>> { return read_org(TAMLIX_TRY(core::page_file(a.path))); },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "share_sheet_available", [](const core::NoArgs&) { return share_sheet_available(); }, core::Runs::main);
  table.add<ShareSheetArgs>(
      "share_sheet", [](const ShareSheetArgs& a) { return share_sheet(a.url); }, core::Runs::main);

  // Cloning and listing run git; removing deletes a whole clone.
  table.add<AddArgs>("shared_agents_add", add, core::Runs::pool);
  table.add<core::NoArgs>("shared_agents_list", list, core::Runs::pool);
  table.add<RemoveArgs>("shared_agents_remove", remove, core::Runs::pool);

  table.add<core::NoArgs>(
      "shared_out_list",
      [](const core::NoArgs&) -> Result<SharedOutListing> {
        // The state is built anew for each call, so a changed HQ root in the settings takes effect
        // at the next command.
        auto state = TAMLIX_TRY(shared_out_state());
        return shared_out_listing(state.data_dir, state.hq);
      },
      core::Runs::pool);
  table.add<SharedOutSetArgs>(
      "shared_out_set",
      [](const SharedOutSetArgs& a) -> Result<std::vector<ShareableItem>> {
        // The reply is the full list of rows after the change, so the page needs no second call to
        // show it.
        auto state = TAMLIX_TRY(shared_out_state());
        return shared_out_set(state, a.kind, a.key, a.on, a.knows, a.askers);
      },
      core::Runs::pool);
  table.add<SharedOutPublishArgs>(
      "shared_out_publish",
      [](const SharedOutPublishArgs& a) -> Result<std::vector<ShareableItem>> {
        auto state = TAMLIX_TRY(shared_out_state());
        return shared_out_publish(state, a.name, a.to);
      },
      core::Runs::pool);
}

}  // namespace tamlix::org
