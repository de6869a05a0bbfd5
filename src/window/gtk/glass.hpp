#pragma once
// The windows' look: glass where the desktop has it, the see-through
// backgrounds, the tint, the light or dark appearance, and the diagnostics.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"
#include "window/glass.hpp"

namespace tamlix::window::gtk {

// Puts a glass view behind the window's content. This desktop has no such
// view, so it always answers why.
Result<void> attach_effect_view(GtkWindow* window, std::int64_t material, bool rounded);

// The window and its page see-through, with the dark appearance.
void clear_window_backgrounds(GtkWindow* window, WebKitWebView* view);

// A flat colour layer behind the page.
void apply_native_depth_tint(GtkWindow* window, const Tint& tint);

// Light or dark for the window.
void apply_window_appearance(GtkWindow* window, bool dark);

// Chooses and applies the main window's glass; answers what it got.
GlassBackend apply_glass(GtkWindow* window, WebKitWebView* view);

// Writes the diagnostics file when the override file names one.
void write_glass_diagnostics(GtkWindow* window, WebKitWebView* view);

// Commands: "vibrancy"/"solid"; and re-theming the calling window.
std::string glass_backend_command();
nlohmann::ordered_json set_window_appearance(const std::string& caller_label, const std::string& theme);

// Main thread: the path of the desktop picture, when the desktop says where it is.
std::optional<std::string> desktop_picture_path();

}  // namespace tamlix::window::gtk
