#include "core/commands.hpp"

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
  // The save waits for the settings lock and the disk.
  table.add<SetSettingsArgs>("set_settings", [](const SetSettingsArgs& a) { return set_settings(a.settings); },
                             Runs::pool);
}

}  // namespace tamlix::core
