#pragma once
// A page's call of one of the shell's own services ("service|operation"):
// the window permissions decide it for the calling window, then it runs on
// the task pool and answers through the call's responder.
#include "core/command_table.hpp"

namespace tamlix::window {

// `own_page`: the call came from the top document of one of our own pages.
void handle_service_call(core::Call call, bool own_page);

}  // namespace tamlix::window
