#pragma once
// The command bridge between our pages and the core. A page's invoke POSTs
// to the private scheme tamlix-ipc://localhost/<command>; the request gives
// the core the real Origin header, the raw body and the calling web view, and
// the core's answer goes back as the response.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tamlix::window::gtk {

// The page API: window.ipc.invoke(command, args[, {headers}]) answers the
// command's value or rejects with its sentence; window.ipc.listen(event,
// handler) hears the core's events and answers a function that stops
// listening. The core keeps each page's events in order and nudges the page
// (window.__tamlixDeliver()), which takes all that wait in one request.
extern const std::string_view command_bridge_script;

// Registers the scheme with the web context (secure, CORS-enabled, answering
// our own page origin only) and tells the command handler our page origins.
// Call once, on the main thread, before any page loads.
void install_command_bridge(WebKitWebContext* context);

// Whether the web view shows one of our own pages (not an app's view, a
// checkout page or a drawer tab on some site): the only web views the core's
// events may reach. Main thread.
bool shows_own_page(WebKitWebView* view);

// Keeps an event for one of our pages and nudges the page to take it. Main thread.
void queue_page_event(WebKitWebView* view, const std::string& name, const std::string& payload_json);

// Drops what a page did not take, as a new document comes. Main thread.
void forget_page_events(WebKitWebView* view);

// Adds the page API to a content manager, for the top frame of our own pages
// only: drawer tabs and app views never get it.
void add_command_bridge_script(WebKitUserContentManager* manager);

}  // namespace tamlix::window::gtk
