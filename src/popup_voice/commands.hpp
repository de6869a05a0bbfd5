#pragma once
#include "core/command_table.hpp"

namespace tamlix::popup_voice {

void register_popup_voice_commands(core::CommandTable& table);

}  // namespace tamlix::popup_voice
