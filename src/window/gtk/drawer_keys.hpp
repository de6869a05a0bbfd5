#pragma once
// The keyboard between the assistant's page and the drawer's tabs: a guard
// that keeps a drawer page from taking the keyboard on its own, the owner's
// click that lifts it, and the page's shortcuts while a tab has the keys.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tamlix::window::gtk {

// The main page's view, recorded once at set-up.
void record_main_page_view(WebKitWebView* view);
// The guard on the main window and the key and click monitors, which tell
// the drawer what he pressed and clicked.
void install_drawer_keys();

// The drawer registers each tab's view here for as long as it shows it.
void add_drawer_view(GtkWidget* view);
void remove_drawer_view(GtkWidget* view);
bool is_drawer_view(GtkWidget* widget);

// True unless the page holds the keyboard (and always off the main thread).
bool page_lacks_keyboard();
// A drawer tab may take the keyboard from the page (his click, or the tab's "focus").
void release_page_keyboard();

// Commands of the page.
bool drawer_has_keyboard();
nlohmann::ordered_json page_take_keyboard(const std::string& caller_label);
bool page_claim_keyboard(const std::string& caller_label);

void find_in_drawer(const std::string& action);
void search_from_drawer();

}  // namespace tamlix::window::gtk
