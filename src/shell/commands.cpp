#include "shell/commands.hpp"

#include "dispatch/commands.hpp"
#include "dispatch/queue_commands.hpp"
#include "shell/window_chime.hpp"
#include "shell/window_rename.hpp"
#include "shell/window_stay_awake.hpp"

namespace tamlix::shell {

using dispatch::Call;

void register_shell_commands(dispatch::CommandTable& table) {
  table.add_sync("play_chime", [](const Call&) { return dispatch::answer_result(play_chime_sound()); });
  table.add_sync("stay_awake_state", [](const Call&) -> Result<std::string> {
    return dispatch::json_answer(stay_awake_state());
  });
  table.add_async("request_rename", [](const Call& call) -> Result<std::string> {
    auto hq = call.arg<std::string>("hqRoot");
    if (!hq) return fail(hq.error());
    auto path = call.arg<std::string>("path");
    if (!path) return fail(path.error());
    auto old_name = call.arg<std::string>("oldName");
    if (!old_name) return fail(old_name.error());
    auto new_name = call.arg<std::string>("newName");
    if (!new_name) return fail(new_name.error());
    auto root = dispatch::page_hq_root(*hq);
    if (!root) return fail(root.error());
    return dispatch::answer_result(append_rename_request(*root, *path, *old_name, *new_name));
  });
}

dispatch::CommandTable collect_commands() {
  dispatch::CommandTable table;
  dispatch::register_core_commands(table);
  dispatch::register_dispatch_commands(table);
  register_shell_commands(table);
  return table;
}

}  // namespace tamlix::shell
