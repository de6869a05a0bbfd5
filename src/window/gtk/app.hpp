#pragma once
// The window application's own state: its windows and web views by label,
// the main thread and the way other threads reach it, and event delivery to
// the pages.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/window_port.hpp"
#include "window/engine.hpp"
#include "window/glass.hpp"

namespace tamlix::window::gtk {

// What the start-up handed the module at its entry (it outlives the run).
void keep_engine_needs(const EngineNeeds& needs);
const EngineNeeds& engine_needs();

// Called once, on the thread that will run the event loop.
void mark_main_thread();
bool is_main_thread();

// Runs the step at once when called on the main thread, else queues it to the
// event loop. False when the loop has ended; a queued step that never runs is
// destroyed unrun.
bool post_to_main(std::function<void()> step);

// Runs the step on the main thread and waits at most `limit` for its answer.
template <typename T>
std::optional<T> read_on_main(std::function<T()> read, std::chrono::milliseconds limit);

// The event loop stops taking work (the program is ending).
void mark_loop_ended();

// A window of ours and its page; it leaves the list when it is destroyed.
void add_window(const std::string& label, GtkWindow* window, WebKitWebView* view);
GtkWindow* find_window(std::string_view label);
// Its state (fullscreen, on every desktop...), none before it is shown.
GdkWindowState window_state(GtkWindow* window);
// The main window's stage: the overlay its page stands on, where the drawer's
// tabs and installed apps' views are laid (nullptr without a main window).
GtkOverlay* main_stage();
// Puts a view laid on the stage at a rectangle of the page, in its points.
void place_on_stage(GtkWidget* widget, double x, double y, double width, double height);
// A web view of ours inside another window (a drawer tab, an app's view over
// the stage): find_window never answers it, and it leaves the list when it is
// destroyed.
void add_child_view(const std::string& label, WebKitWebView* view);
WebKitWebView* find_webview(std::string_view label);
std::vector<std::string> webview_labels();
// The labels of the views that live inside a window (the drawer's tabs, apps' views over the stage).
std::vector<std::string> child_view_labels();
// Both: every web view of ours, in a window of its own or inside one.
std::vector<std::string> every_webview_label();
// The label of a web view of ours, or "".
std::string label_of(WebKitWebView* view);

// The glass the main window got at set-up (kept once).
void keep_glass_backend(GlassBackend backend);
GlassBackend kept_glass_backend();

// Delivers an event to the page of one window, when it is one of our own
// pages (main thread or not).
Result<void> emit_to_window(std::string_view label, const std::string& name, const std::string& payload_json);

// Delivers an event to our own pages: every window's, or the main window's.
Result<void> emit_to_pages(const std::string& name, const std::string& payload_json, core::EventTarget target);

}  // namespace tamlix::window::gtk

#include "window/gtk/app_impl.hpp"
