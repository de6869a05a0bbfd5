#pragma once
// Opening an address for the conversation's side: the browser drawer of the
// main window shows a page the assistant suggested beside the conversation.
#include <string>

#include "core/result.hpp"

namespace tamlix::popup_voice {

// Opens the address in the browser drawer; the error is the drawer's.
Result<void> open_in_drawer(const std::string& address, bool card_link);

}  // namespace tamlix::popup_voice
