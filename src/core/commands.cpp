#include "core/commands.hpp"

#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/settings_commands.hpp"

namespace tamlix::core {
namespace {

struct SetSettingsArgs {
  Settings settings;
};
TAMLIX_ARGS(SetSettingsArgs, (settings, req));

}  // namespace

void register_core_commands(CommandTable& table) {
  table.add<NoArgs>("get_settings", get_settings, Runs::main);
  // The pages read a path written from the home folder ("~/...") as the full path the core gives.
  table.add<NoArgs>("home_folder", [](const NoArgs&) -> Result<std::string> { return lossy_utf8(home_dir().native()); },
                    Runs::main);
  // The save waits for the settings lock and the disk.
  table.add<SetSettingsArgs>("set_settings", [](const SetSettingsArgs& a) { return set_settings(a.settings); },
                             Runs::pool);
}

}  // namespace tamlix::core
