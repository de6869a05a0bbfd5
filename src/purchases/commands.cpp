#include "purchases/commands.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app_runtime/folder_apps.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "platform/file_manager.hpp"
#include "purchases/app_share.hpp"
#include "purchases/share_commands.hpp"

namespace tamlix::purchases {
namespace {

namespace fs = std::filesystem;

struct IdArgs {
  std::string id;
};
TAMLIX_ARGS(IdArgs, (id, req));

struct PathArgs {
  std::string path;
};
TAMLIX_ARGS(PathArgs, (path, req));

struct CreateArgs {
  std::string id;
  std::vector<PersonIn> people;
  std::optional<std::int64_t> days;
};
TAMLIX_ARGS(CreateArgs, (id, req), (people, req), (days, opt));

std::optional<std::string> config_home() {
  const char* v = std::getenv("XDG_CONFIG_HOME");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

Result<ShareMade> share_create(const CreateArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const fs::path downloads = downloads_dir(dirs.home, config_home());
  (void)TAMLIX_TRY(app_runtime::resolve_app_copy(dirs.data_dir, dirs.home, a.id));
  return make_share(dirs.data_dir, dirs.home, a.id, a.people, a.days, downloads);
}

Result<void> share_reveal(const PathArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  TAMLIX_TRY(check_share_file(data, a.path));
  return platform::show_in_file_manager(a.path);
}

}  // namespace

void register_purchases_commands(core::CommandTable& table) {
  table.add<IdArgs>(
      "share_info",
      [](const IdArgs& a) -> Result<ShareInfo> { return share_info(TAMLIX_TRY(core::app_config_dir()), a.id); },
      core::Runs::pool);
  // Reads, encrypts and packs a whole build.
  table.add<CreateArgs>("share_create", share_create, core::Runs::pool);
  table.add<PathArgs>("share_reveal", share_reveal, core::Runs::pool);
  table.add<core::NoArgs>(
      "share_my_code", [](const core::NoArgs&) -> Result<std::string> { return share_my_code(TAMLIX_TRY(core::app_config_dir())); },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "apps_developer_mode_and_retry",
      [](const core::NoArgs&) -> Result<std::optional<apps::StoreListing>> {
        const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
        return developer_mode_and_retry(dirs.data_dir, dirs.home);
      },
      core::Runs::pool);
}

}  // namespace tamlix::purchases
