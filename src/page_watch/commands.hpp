#pragma once
// The page watch's page commands: the pages' probe answers and notes, the
// hand-back after a relaunch, and the owner's answers to a tab's trouble bar.
#include "core/command_table.hpp"

namespace tamlix::page_watch {

void register_page_watch_commands(core::CommandTable& table);

}  // namespace tamlix::page_watch
