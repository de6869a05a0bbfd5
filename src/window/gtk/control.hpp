#pragma once
// Window control from anywhere in the program: reading a page's address,
// raising the main window, moving its page to a route.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/result.hpp"

namespace tamlix::window::gtk {

// The web view's current address, read on the main thread within 3 seconds.
std::optional<std::string> webview_url(WebKitWebView* view);
// The same for the web view with this label.
std::optional<std::string> webview_url_of(const std::string& label);

// Un-minimises, shows and focuses the main window; failures are ignored.
void raise_main_window();

// Raises the main window and sends its page to the route.
Result<void> navigate_main(const std::string& route);

// The private front-process call of the other system: never available here.
struct FrontProcessCall {
  bool available = false;
  void* address = nullptr;
};
FrontProcessCall front_process_call();

}  // namespace tamlix::window::gtk
