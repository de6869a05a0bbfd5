#pragma once
// The drawer's part of the window run's set-up, in its order: the protected
// sites, the previews folder, the site-notification thread and choices, the
// tabs of last time, and the hooks through which the rest of the program
// reaches the drawer.
#include <filesystem>

namespace tamlix::browser {

void start_drawer(const std::filesystem::path& data_folder);

// The hooks other areas call (open a page in the drawer, show a tab, the tabs).
void fill_drawer_hooks();

}  // namespace tamlix::browser
