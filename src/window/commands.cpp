#include "window/commands.hpp"

#include "dispatch/queue_commands.hpp"
#include "window/chime.hpp"
#include "window/rename.hpp"
#include "window/stay_awake.hpp"

namespace tamlix::window {

using dispatch::Call;

void register_window_commands(dispatch::CommandTable& table) {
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

}  // namespace tamlix::window
