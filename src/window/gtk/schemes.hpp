#pragma once
// The URL schemes the window answers: our own pages, and the three schemes
// whose requests each run on a thread of their own (store, apps, previews).
#include <webkit2/webkit2.h>

namespace tamlix::window::gtk {

// Registers every scheme with the web context, once.
void register_schemes(WebKitWebContext* context);

// Registers zorvapp: alone, for the context of installed apps' views.
void register_app_scheme(WebKitWebContext* context);

}  // namespace tamlix::window::gtk
