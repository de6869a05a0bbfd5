#pragma once
// What the areas answer for the window's views, handed to the window module
// when the run starts: the drawer's side of its tab views, the app runtime's
// side of its views, and the answers of the schemes the areas serve.
#include <functional>
#include <string>

#include "core/app_view_port.hpp"
#include "core/tab_port.hpp"
#include "window/engine.hpp"

namespace tamlix::shell {

// The drawer's decisions and what it hears of its views; a click on one of
// the program's own links in a tab goes to `open_own_link`.
core::TabViewEvents drawer_view_events(std::function<void(const std::string& link)> open_own_link);

core::AppViewEvents app_view_events();

// zorvpreview: a local page with its folder, under the token it was opened with.
void answer_preview_scheme(window::SchemeRequest request, const std::function<void(window::SchemeResponse)>& send);
// zorvstore: the current store's own site, with byte ranges and the keys script.
void answer_store_scheme(window::SchemeRequest request, const std::function<void(window::SchemeResponse)>& send);
// zorvapp: an installed app's files and bridge calls, answered by the app runtime.
void answer_app_scheme(window::SchemeRequest request, const std::function<void(window::SchemeResponse)>& send);

}  // namespace tamlix::shell
