/*
 * Connects the projects area's functions to the command table. The argument structs mark each
 * field as required (req) or optional (opt). Small wrappers work out the home folder and HQ root
 * that a function needs, and register_projects_commands binds each name to its handler. A call
 * goes from the table to a wrapper or lambda, then to the projects function, and a failed
 * TAMLIX_TRY on the way ends it with that error.
 */
#include "projects/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "collab/guard.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "core/page_paths.hpp"
#include "projects/activity.hpp"
#include "projects/folders.hpp"
#include "projects/join_project.hpp"
#include "projects/project_brain.hpp"
#include "projects/project_profile.hpp"
#include "projects/recent_projects.hpp"
#include "projects/registry_rows.hpp"

namespace tamlix::projects {
namespace {

struct GitActivityArgs {
  std::string path;
  std::uint32_t since_days = 0;
};
TAMLIX_ARGS(GitActivityArgs, (path, req), (since_days, req));

// hq_root is handed to hq_root_for as it came, present or not; the other wrappers here pass
// nullopt, so their callers can't name a root.
struct HqLayoutArgs {
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(HqLayoutArgs, (hq_root, opt));

// Without a slug, or with one that can't be a file name, read_project_brain takes the knowledge
// file's key from the last part of dir.
struct ProjectBrainArgs {
  std::string dir;
  std::optional<std::string> slug;
};
TAMLIX_ARGS(ProjectBrainArgs, (dir, req), (slug, opt));

Result<HqLayout> hq_layout_command(const HqLayoutArgs& a) {
  const std::string hq = TAMLIX_TRY(core::hq_root_for(a.hq_root));
  return hq_layout(hq);
}

Result<std::vector<HqProject>> read_hq_projects_command() {
  const auto home = TAMLIX_TRY(core::owner_home_dir());
  const std::string hq = TAMLIX_TRY(core::hq_root_for(std::nullopt));
  return read_hq_projects(hq, home);
}

Result<ProjectBrain> read_project_brain_command(const ProjectBrainArgs& a) {
  const auto home = TAMLIX_TRY(core::owner_home_dir());
  const std::string hq = TAMLIX_TRY(core::hq_root_for(std::nullopt));
  return read_project_brain(hq, home, a.dir, a.slug);
}

struct ProfileArgs {
  std::string dir;
};
TAMLIX_ARGS(ProfileArgs, (dir, req));

// A hubHere that isn't blank replaces the hub address carried in the code, for a shared folder
// that sits elsewhere on this computer. The invite id is used after a successful join, to delete
// that invite.
struct CollabJoinArgs {
  std::string code;
  std::optional<std::string> hubHere;
  std::optional<std::string> invite;
};
TAMLIX_ARGS(CollabJoinArgs, (code, req), (hubHere, opt), (invite, opt));

Result<core::JsonText> collab_join(const CollabJoinArgs& a) {
  const collab::CollabCtx ctx = TAMLIX_TRY(collab::collab_ctx(std::nullopt));
  const std::filesystem::path hq = TAMLIX_TRY(core::command_hq_root(std::nullopt));
  auto joined = TAMLIX_TRY(set_up_project_git(ctx.data, ctx.home, hq, a.code, a.hubHere, a.invite));
  // Indent -1 keeps the JSON on one line. The replace handler writes U+FFFD for invalid UTF-8,
  // where the library's default would throw out of the command.
  return core::JsonText{joined.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace

void register_projects_commands(core::CommandTable& table, SitePage site_page) {
  // Every one of these reads the disk (and git_activity waits on git), so
  // none runs on the main thread.
  table.add<core::PathArgs>("path_exists", [](const core::PathArgs& a) { return path_exists(a.path); }, core::Runs::pool);
  // Only a registry in HQ or the data folder, never through a link.
  table.add<core::PathArgs>(
      "read_registry",
      [](const core::PathArgs& a) -> Result<std::vector<reports::RegistrySection>> {
        // The path passes page_file first, so read_registry receives the path that check returned;
        // a refusal becomes the command's error.
        return read_registry(TAMLIX_TRY(core::page_file(a.path)));
      },
      core::Runs::pool);
  table.add<GitActivityArgs>(
      "git_activity", [](const GitActivityArgs& a) { return git_activity(a.path, a.since_days); }, core::Runs::pool);
  table.add<HqLayoutArgs>("hq_layout", hq_layout_command, core::Runs::pool);
  table.add<core::NoArgs>("read_hq_projects", read_hq_projects_command, core::Runs::pool);
  table.add<ProjectBrainArgs>("read_project_brain", read_project_brain_command, core::Runs::pool);
  // Clones a hub: git may run for many minutes.
  table.add<CollabJoinArgs>("collab_join", collab_join, core::Runs::pool);
  // Both read many of HQ's files on every 5-second poll of the window.
  table.add<HqRootArgs>("read_recent_projects", read_recent_projects, core::Runs::pool);
  table.add<HqRootArgs>("read_project_index", read_project_index, core::Runs::pool);
  // Walks the folder and reads session logs for up to about two seconds.
  table.add<ProfileArgs>(
      "project_profile",
      [site_page = std::move(site_page)](const ProfileArgs& a) -> Result<ProjectProfile> {
        // The folders are resolved again on each call, while site_page is moved into the handler
        // once at registration and stays with it.
        auto folders = TAMLIX_TRY(core::resolve_hq_root());
        auto hq = TAMLIX_TRY(core::hq_root_for(std::nullopt));
        return project_profile_of(folders.data_dir, folders.home, hq, a.dir, site_page);
      },
      core::Runs::pool);
}

}  // namespace tamlix::projects
