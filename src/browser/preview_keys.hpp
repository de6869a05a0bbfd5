#pragma once
// The keys a previewed page hands to the drawer that shows it: its key
// script (a tab script of every unprotected tab) posts Escape or "f", and
// the drawer's pages act on them as on their own keys.
#include <cstdint>
#include <string_view>

namespace tamlix::browser {

// Main thread: the key from the tab's page. Only a tab that shows one of the
// local pages the drawer previews (a file of this computer or a page of a
// local site server) is listened to, not a web site posting the message
// itself.
void preview_key_pressed(std::uint32_t tab, std::string_view key);

}  // namespace tamlix::browser
