#pragma once
// The drawer's part of the window run's set-up, in its order: the protected
// sites, the previews folder, the site-notification thread and choices, the
// tabs of last time, and the hooks through which the rest of the program
// reaches the drawer.
#include <filesystem>
#include <string>

namespace tamlix::browser {

void start_drawer(const std::filesystem::path& data_folder);

// The hooks other areas call (open a page in the drawer, show a tab, the tabs).
void fill_drawer_hooks();

// Hands the page watch the drawer's tabs: which are on screen, their trouble, their reload.
void watch_drawer_tabs();

// A page opened for the owner while he may be elsewhere (a report turn's):
// queued for the drawer without moving the window, and taken at once when a
// page with the drawer is on screen. Whether it was taken now.
bool queue_page_quietly(const std::string& url);

}  // namespace tamlix::browser
