#pragma once
// Opening an address for the conversation's side: the browser drawer of the
// main window shows a page the assistant suggested beside the conversation.
#include <string>

#include "core/result.hpp"

namespace tamlix::popup_voice {

// Opens the address in the drawer and brings the main window forward on her
// page; while he types, that waits (at most 20 s, then the drawer takes the
// address without the window coming forward). The error is the drawer's.
Result<void> open_in_drawer(const std::string& address, bool new_tab);

}  // namespace tamlix::popup_voice
