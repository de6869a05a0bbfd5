#pragma once
// The browser drawer's tab views in the main window: child web views laid
// over the main page on its stage, made, placed, shown, hidden,
// driven and closed on the main thread for the drawer's logic (which reaches
// them through the tab-view port), with their handlers wired to the drawer's
// decisions. Ordinary tabs share one persistent website data store in the
// data folder; protected tabs and their pop-ups keep theirs in memory only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "core/tab_port.hpp"

namespace tamlix::window::gtk {


// The tab-view port, its views' handlers wired to the drawer's side of the
// engine's needs; tab views keep their website data under
// `data_dir`/webkit/drawer.
core::TabViewPort drawer_view_port(const std::filesystem::path* data_dir);

}  // namespace tamlix::window::gtk
