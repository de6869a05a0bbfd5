#include "apps/commands.hpp"

#include <string>

#include "apps/app_list.hpp"
#include "apps/installed.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/json.hpp"

namespace tamlix::apps {
namespace {

struct IdArgs {
  std::string id;
};
TAMLIX_ARGS(IdArgs, (id, req));

struct TargetArgs {
  std::string target;
};
TAMLIX_ARGS(TargetArgs, (target, req));

Result<Json> apps_list() {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return app_origin_entries(dirs.data_dir, dirs.home);
}

Result<Json> apps_screens(const IdArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  auto app = find_installed_app(data, a.id);
  return app ? app->screens : Json();
}

Result<Json> apps_card_face(const TargetArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  auto face = app_face(data, core::home_dir(), a.target);
  return face ? Json::parse(core::json::write_compact(*face)) : Json();
}

}  // namespace

void register_apps_commands(core::CommandTable& table) {
  // Each reads the apps' files afresh, so none runs on the main thread.
  table.add<core::NoArgs>("apps_list", apps_list, core::Runs::pool);
  table.add<IdArgs>("apps_screens", apps_screens, core::Runs::pool);
  table.add<TargetArgs>("apps_card_face", apps_card_face, core::Runs::pool);
}

}  // namespace tamlix::apps
