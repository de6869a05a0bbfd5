/*
 * Makes a window see-through or tinted, sets the program's dark or light appearance, and reports
 * the result. `apply_glass` reads the material: "none" clears the window and may lay a tint, while
 * other materials end in an opaque background, because no native glass can be attached here. The
 * tint hangs on the window as object data, which the two draw handlers and the diagnostics look up
 * by key. `set_window_appearance` handles later theme changes, posting its widget work to the main
 * thread.
 */
#include "window/gtk/glass.hpp"

#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "core/threads.hpp"
#include "window/gtk/app.hpp"

namespace tamlix::window::gtk {
namespace {

const GdkRGBA solid_colour{20 / 255.0, 22 / 255.0, 24 / 255.0, 1.0};

// Runs ahead of GTK's own drawing of the window, and returning FALSE lets that drawing go on, so
// the child widgets land on top of the tint.
gboolean paint_tint(GtkWidget* widget, cairo_t* cr, gpointer) {
  auto* tint = static_cast<Tint*>(g_object_get_data(G_OBJECT(widget), "tamlix-tint"));
  if (tint == nullptr) return FALSE;
  cairo_save(cr);
  // SOURCE replaces pixels instead of blending, so the tint's alpha becomes the window's own: 0.4
  // leaves it 40% opaque whatever was there before.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, tint->red, tint->green, tint->blue, tint->alpha);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean paint_clear(GtkWidget* widget, cairo_t* cr, gpointer) {
  // A tinted window is left to `paint_tint`. Handlers run in the order connected, so a window
  // tinted first and cleared later would otherwise lose its tint here.
  if (g_object_get_data(G_OBJECT(widget), "tamlix-tint") != nullptr) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// GDK allocates the string, so it is copied before being freed.
std::string rgba_text(const GdkRGBA& c) {
  gchar* text = gdk_rgba_to_string(&c);
  std::string out = text;
  g_free(text);
  return out;
}

// Writes one line per widget, parents first, indented two spaces a level. The root is depth 0 and
// the walk stops after depth 4, so five levels at most are listed.
void dump_widget_tree(std::string& text, GtkWidget* widget, int depth, int index) {
  if (depth > 4) return;
  std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  text += fmt::format("{}[z={}] {} frame=({},{} {}x{}) alpha={:.3f} hidden={} appPaintable={}\n", indent, index,
                      G_OBJECT_TYPE_NAME(widget), a.x, a.y, a.width, a.height, gtk_widget_get_opacity(widget),
                      !gtk_widget_get_visible(widget), gtk_widget_get_app_paintable(widget));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    int i = 0;
    for (GList* c = children; c != nullptr; c = c->next) dump_widget_tree(text, GTK_WIDGET(c->data), depth + 1, i++);
    // Frees the list alone; the widgets still belong to their container.
    g_list_free(children);
  }
}

}  // namespace

// Always fails, which is what sends `apply_glass` to its solid background.
Result<void> attach_effect_view(GtkWindow*, std::int64_t, bool) {
  return fail("this desktop draws no glass behind windows");
}

void clear_window_backgrounds(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(window);
  // Alpha needs a visual that has it. GTK uses the visual when it creates the window's surface, so
  // this belongs before the window is realized. With no such visual the window keeps its present
  // one.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)); rgba != nullptr)
    gtk_widget_set_visual(widget, rgba);
  gtk_widget_set_app_paintable(widget, TRUE);
  // The marker keeps repeated calls from connecting the draw handler again.
  if (g_object_get_data(G_OBJECT(window), "tamlix-clear") == nullptr) {
    g_object_set_data(G_OBJECT(window), "tamlix-clear", GINT_TO_POINTER(1));
    g_signal_connect(widget, "draw", G_CALLBACK(paint_clear), nullptr);
  }
  if (view != nullptr) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  apply_window_appearance(window, true);
}

// Can be called again to change the tint: the handler reads the stored value at each draw, so a
// later call only swaps the value and queues a redraw.
void apply_native_depth_tint(GtkWindow* window, const Tint& tint) {
  GtkWidget* widget = GTK_WIDGET(window);
  // Must be read before the new tint is stored, or it would always be false and the handler would
  // never be connected.
  bool first = g_object_get_data(G_OBJECT(window), "tamlix-tint") == nullptr;
  // The window owns this copy; storing another tint or destroying the window deletes it.
  g_object_set_data_full(G_OBJECT(window), "tamlix-tint", new Tint(tint),
                         [](gpointer p) { delete static_cast<Tint*>(p); });
  gtk_widget_set_app_paintable(widget, TRUE);
  if (first) g_signal_connect(widget, "draw", G_CALLBACK(paint_tint), nullptr);
  gtk_widget_queue_draw(widget);
}

void apply_window_appearance(GtkWindow*, bool dark) {
  // GTK 3 takes one appearance for the whole program. Setting it reloads the
  // whole theme, some 30 ms of the main thread, even to the value it has.
  const bool want_dark = appearance_is_dark(dark, [] { return read_glass_override("appearance"); });
  GtkSettings* settings = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if ((now != FALSE) == want_dark) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", want_dark ? TRUE : FALSE, nullptr);
}

// Only "none" gets as far as the diagnostics and the watcher, and it reports `vibrancy`. Any other
// material returns `solid` early.
GlassBackend apply_glass(GtkWindow* window, WebKitWebView* view) {
  GlassMaterial material = glass_material();
  core::debug_linef("material={}", material.name);
  GlassBackend result = GlassBackend::vibrancy;
  if (material.name == "none") {
    clear_window_backgrounds(window, view);
    if (auto tint = glass_tint()) apply_native_depth_tint(window, *tint);
  } else if (auto attached = attach_effect_view(window, material.code, false); !attached) {
    // No glass: an opaque dark window, and the page paints its own background.
    if (view != nullptr) webkit_web_view_set_background_color(view, &solid_colour);
    return GlassBackend::solid;
  }
  write_glass_diagnostics(window, view);
  if (auto initial = read_glass_override("material")) {
    auto diag = read_glass_override("diag");
    // The watch file sits beside the diagnostics file: "/tmp/glass" gives "/tmp/glass.watch".
    // Without a diagnostics path there is none.
    GlassWatch watch{*initial, diag ? std::optional<std::filesystem::path>(*diag + ".watch") : std::nullopt,
                     [](std::int64_t, std::function<void(std::int64_t)>) {
                       // The closure finds no glass view on this desktop and reads nothing back.
                       return post_to_main([] {});
                     }};
    if (auto started = core::start_detached("glass-watch", [watch] { glass_watcher(watch); }); !started)
      core::debug_linef("glass watcher: could not start ({})", started.error());
  }
  return result;
}

void write_glass_diagnostics(GtkWindow* window, WebKitWebView* view) {
  auto diag = read_glass_override("diag");
  if (!diag) return;
  std::string text = glass_diagnostics_head(glass_material(), effect_alpha(), glass_tint());
  std::string path = *diag;
  // The heading is built on the calling thread, but widgets may only be read on the main thread,
  // so the rest is added there to the closure's own copy of the text.
  post_to_main([window, view, path, text]() mutable {
    if (window == nullptr) {
      text += "ns_window() was null\n";
    } else {
      GtkWidget* widget = GTK_WIDGET(window);
      GdkVisual* visual = gtk_widget_get_visual(widget);
      // Judged by the visual's depth: 32 bits leaves room for alpha, while a 24-bit visual counts
      // as opaque.
      bool opaque = visual == nullptr || gdk_visual_get_depth(visual) != 32;
      text += fmt::format("window {} isOpaque={} alphaValue={:.3f} hasShadow={} backgroundColor={}\n",
                          G_OBJECT_TYPE_NAME(window), opaque, gtk_widget_get_opacity(widget), false,
                          gtk_widget_get_app_paintable(widget) ? "clear" : "theme");
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      text += fmt::format("window effectiveAppearance={}\n", dark ? "dark" : "light");
      auto* tint = static_cast<Tint*>(g_object_get_data(G_OBJECT(window), "tamlix-tint"));
      text += fmt::format("glass applied: vealpha={} tint={}\n", "absent",
                          tint != nullptr ? fmt::format("rgba({:.3f},{:.3f},{:.3f},{:.3f})", tint->red, tint->green,
                                                        tint->blue, tint->alpha)
                                          : std::string("absent"));
      if (view != nullptr) {
        GdkRGBA background;
        webkit_web_view_get_background_color(view, &background);
        text += fmt::format("WebKitWebView isOpaque={} underPageBackgroundColor={}\n", background.alpha >= 1.0,
                            rgba_text(background));
      }
      text += "contentView tree (indent = depth; z = index in subviews, higher = drawn later = visually above):\n";
      if (GtkWidget* content = gtk_bin_get_child(GTK_BIN(window))) dump_widget_tree(text, content, 0, 0);
      else text += "contentView was nil\n";
    }
    // Each report replaces the one before.
    std::ofstream out(path, std::ios::trunc);
    if (out) out << text;
  });
}

std::string glass_backend_command() { return glass_backend_word(kept_glass_backend()); }

nlohmann::ordered_json set_window_appearance(const std::string& caller_label, const std::string& theme) {
  bool dark = theme_is_dark(theme);
  set_current_theme_dark(dark);
  // Installed apps' windows, views and drawer tabs take the background their
  // manifest gives for the theme. GTK 3 has one appearance for the whole
  // program, which the calling window's sets below.
  std::vector<core::AppLook> looks;
  // Without this hook the list stays empty and the loop below still runs.
  if (engine_needs().apps.looks) looks = engine_needs().apps.looks(dark);
  GtkWindow* window = find_window(caller_label);
  post_to_main([window, dark, looks = std::move(looks)] {
    for (const std::string& label : every_webview_label()) {
      WebKitWebView* view = find_webview(label);
      if (view == nullptr) continue;
      const char* uri = webkit_web_view_get_uri(view);
      GdkRGBA colour{};
      // A view keeps its background when none is given for it or the colour does not parse.
      if (const auto background = app_background_for(label, uri != nullptr ? uri : "", looks);
          background && gdk_rgba_parse(&colour, background->c_str()))
        webkit_web_view_set_background_color(view, &colour);
    }
    // An unknown caller label still lets the views above be recoloured; only the program's
    // appearance stays as it was.
    if (window == nullptr) return;
    apply_window_appearance(window, dark);
    gtk_widget_queue_draw(GTK_WIDGET(window));
  });
  write_glass_diagnostics(window, find_webview(caller_label));
  return nullptr;
}

// Gives a path only on the main thread, with the GNOME background schema installed and a picture
// URI that names a local file.
std::optional<std::string> desktop_picture_path() {
  if (!is_main_thread()) return std::nullopt;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return std::nullopt;
  // Looked up first because `g_settings_new` aborts the program when the schema is missing. The
  // reference serves only as that test, so it is dropped at once.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE);
  if (schema == nullptr) return std::nullopt;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.gnome.desktop.background");
  gchar* uri = g_settings_get_string(settings, "picture-uri");
  g_object_unref(settings);
  std::optional<std::string> path;
  if (uri != nullptr) {
    if (gchar* file = g_filename_from_uri(uri, nullptr, nullptr)) {
      path = file;
      g_free(file);
    }
    g_free(uri);
  }
  return path;
}

}  // namespace tamlix::window::gtk
