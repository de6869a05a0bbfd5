#include "window/commands.hpp"

#include "core/window_port.hpp"
#include "lists/hq_root.hpp"
#include "window/chime.hpp"
#include "window/rename.hpp"
#include "window/stay_awake.hpp"

namespace tamlix::window {
namespace {

using core::NoArgs;
using core::Runs;

struct RenameArgs {
  std::string hq_root;
  std::string path;
  std::string old_name;
  std::string new_name;
};
TAMLIX_ARGS(RenameArgs, (hq_root, req), (path, req), (old_name, req), (new_name, req));

}  // namespace

void register_window_commands(core::CommandTable& table) {
  table.add<NoArgs>("play_chime", play_chime_sound, Runs::main);
  table.add<NoArgs>("stay_awake_state", stay_awake_state, Runs::main);
  // Waits for the main thread's reading, so never on the main thread itself.
  table.add<NoArgs>(
      "main_in_front",
      [] {
        const auto reading = core::read_main_window();
        return reading && core::main_window_in_front(*reading);
      },
      Runs::pool);
  table.add<RenameArgs>(
      "request_rename",
      [](const RenameArgs& a) -> Result<void> {
        auto root = TAMLIX_TRY(core::page_hq_root(a.hq_root));
        return append_rename_request(root, a.path, a.old_name, a.new_name);
      },
      Runs::pool);
}

}  // namespace tamlix::window
