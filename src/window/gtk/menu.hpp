#pragma once
// The application menu. GTK has no menu bar of its own, so the menu lives
// behind a button in the main window's title bar, with the usual About and
// Quit around the program's own items.
#include <gtk/gtk.h>

namespace tamlix::window::gtk {

// The main window's title bar with its (still empty) menu button.
void install_title_bar(GtkWindow* window);

// Builds the menu and puts it behind the button: the last step of set-up.
void build_app_menu();

}  // namespace tamlix::window::gtk
