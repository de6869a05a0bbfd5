#pragma once
#include <functional>
// The web views the window makes. Our own pages (main, popup) live in a web
// context of their own that serves our schemes and keeps its website data in
// the data folder; views of outside pages live in another context that knows
// none of our schemes, keeps nothing, and can never be steered to our pages.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "core/handoff.hpp"
#include "core/result.hpp"

namespace tamlix::window::gtk {

// What a finished page script answered: its text when a string, "null" for
// anything else, or the error's message (`failed` when WebKit gave none).
// Takes the value and the error over.
Result<std::string> script_value_text(JSCValue* value, GError* error, const char* failed);

// Main thread: runs the script in the view and sends its answer (as
// script_value_text gives it) to the channel when it finishes.
void evaluate_into(WebKitWebView* view, const std::string& script,
                   std::shared_ptr<core::AnswerChannel<Result<std::string>>> channel, const char* failed);
// Main thread: evaluates the script in the view's top frame in the agents'
// own script world ("tamlix-agent": the page's scripts can neither see nor
// change it) and hands `done` the string it returns, WebKit's error, or "the
// page answered nothing" for any other value.
void evaluate_in_agent_world(WebKitWebView* view, const std::string& script,
                             std::function<void(Result<std::string>)> done);
// The same in the named world; none: the page's own.
void evaluate_in_world(WebKitWebView* view, const std::string& script, const char* world,
                       std::function<void(Result<std::string>)> done);

// Makes the two contexts (once, on the main thread, before any page loads):
// our pages' website data goes to `data_dir`/webkit/data and its cache to
// `data_dir`/webkit/cache; with no data folder it is kept in memory only.
void make_contexts(const std::filesystem::path* data_dir);

// A web view for one of our pages, labelled, with the page API and the page-load hook.
WebKitWebView* new_page_view(const std::string& label);

// A web view for an outside page, labelled: no page API, and a navigation to
// one of our schemes is refused.
WebKitWebView* new_outside_view(const std::string& label);

}  // namespace tamlix::window::gtk
