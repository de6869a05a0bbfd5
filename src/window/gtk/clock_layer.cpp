/*
 * Draws the clock's text in a GTK drawing area laid over the main page and turns it once a second.
 * A page's call reaches set_clock_layer, which creates the area if needed, stores the style,
 * writes the time and starts a chain of one-shot timers. Each tick compares the new text with the
 * one shown and queues a redraw only on a difference. All of it shares one process-wide layer,
 * whose timer has to stop whenever the area is hidden or destroyed.
 */
#include "window/gtk/clock_layer.hpp"

#include <algorithm>
#include <ctime>

#include "window/gtk/app.hpp"

namespace tamlix::window::gtk {
namespace {

// Room on the right for a face whose text comes out a little wider than the page's.
constexpr double slack = 6;

// The font description is owned here and freed when replaced; the area belongs to the overlay, and
// the pointer is cleared by its destroy handler.
struct Layer {
  GtkWidget* area = nullptr;
  ClockLayerArgs args;
  std::string text;
  PangoFontDescription* font = nullptr;
  guint timer = 0;
};

Layer& layer() {
  static auto* own = new Layer();
  return *own;
}

// Needs a live area, as the redraw is queued on it. Text equal to the last one ends here, so a
// second that changes nothing visible costs no drawing.
void write_now() {
  Layer& l = layer();
  std::time_t now = static_cast<std::time_t>(g_get_real_time() / G_USEC_PER_SEC);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return;
  std::string text = clock_face_text(l.args, local.tm_hour, local.tm_min, local.tm_sec);
  if (text == l.text) return;
  l.text = std::move(text);
  gtk_widget_queue_draw(l.area);
}

gboolean clock_tick(gpointer);

// Just after the next whole second, as the page's own clock would turn.
void schedule_tick() {
  // At 300 ms into a second the wait is 702 ms, which lands about 2 ms past the turn. Measuring
  // afresh for each tick keeps timer delays from adding up.
  const gint64 into = g_get_real_time() / 1000 % 1000;
  layer().timer = g_timeout_add(static_cast<guint>(1000 - into + 2), clock_tick, nullptr);
}

gboolean clock_tick(gpointer) {
  layer().timer = 0;
  write_now();
  schedule_tick();
  return G_SOURCE_REMOVE;
}

void stop_ticking() {
  Layer& l = layer();
  if (l.timer != 0) g_source_remove(l.timer);
  l.timer = 0;
}

gboolean draw_clock(GtkWidget* widget, cairo_t* cr, gpointer) {
  Layer& l = layer();
  if (l.font == nullptr || l.text.empty()) return FALSE;
  PangoLayout* text = gtk_widget_create_pango_layout(widget, l.text.c_str());
  pango_layout_set_font_description(text, l.font);
  PangoAttrList* attrs = pango_attr_list_new();
  // Tabular figures give digits one width where the font has them, so the text does not shift as
  // the seconds change.
  pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
  pango_layout_set_attributes(text, attrs);
  pango_attr_list_unref(attrs);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(text, &width, &height);
  cairo_set_source_rgba(cr, l.args.r, l.args.g, l.args.b, l.args.a);
  // Centred vertically: text 18 high in an area of 30 starts at 6.
  cairo_move_to(cr, 0, (gtk_widget_get_allocated_height(widget) - height) / 2.0);
  pango_cairo_show_layout(cr, text);
  g_object_unref(text);
  return FALSE;
}

// Runs when the area is destroyed, for instance along with its window. The timer must go first, or
// the next tick would draw on a dead widget; the null pointer makes area_on build a new one.
void on_clock_area_gone(GtkWidget*, gpointer) {
  stop_ticking();
  layer().area = nullptr;
  layer().text.clear();
}

// A new document in the main view (a reload, another page) has not placed
// the clock yet: until it does, the window draws none.
void on_main_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  Layer& l = layer();
  if (event != WEBKIT_LOAD_STARTED || l.area == nullptr) return;
  stop_ticking();
  gtk_widget_hide(l.area);
}

GtkWidget* area_on(GtkOverlay* stage) {
  Layer& l = layer();
  if (l.area != nullptr) return l.area;
  if (WebKitWebView* main = find_webview("main")) g_signal_connect(main, "load-changed", G_CALLBACK(on_main_load), nullptr);
  GtkWidget* area = gtk_drawing_area_new();
  // Drawn into the stage's own window: no window of its own over the page.
  gtk_widget_set_has_window(area, FALSE);
  gtk_widget_set_can_focus(area, FALSE);
  g_signal_connect(area, "draw", G_CALLBACK(draw_clock), nullptr);
  g_signal_connect(area, "destroy", G_CALLBACK(on_clock_area_gone), nullptr);
  gtk_overlay_add_overlay(stage, area);
  // Clicks and pointer moves go through to the page beneath.
  gtk_overlay_set_overlay_pass_through(stage, area, TRUE);
  l.area = area;
  return area;
}

}  // namespace

// Arguments are checked before anything changes, and hiding comes before the stage is looked up,
// so it succeeds with no main window open. Hiding keeps the area for the next call to reuse.
Result<void> set_clock_layer(const std::string& caller_label, const ClockLayerArgs& a) {
  if (caller_label != "main") return fail("only the main window's page has the title bar's clock");
  TAMLIX_TRY(check_clock_layer(a));
  Layer& l = layer();
  if (!a.shown) {
    stop_ticking();
    if (l.area != nullptr) gtk_widget_hide(l.area);
    return {};
  }
  GtkOverlay* stage = main_stage();
  if (stage == nullptr) return fail("the main window is not open");
  GtkWidget* area = area_on(stage);
  // Under every view laid on the stage (the drawer's tabs, apps' views).
  gtk_overlay_reorder_overlay(stage, area, 0);
  l.args = a;
  if (l.font != nullptr) pango_font_description_free(l.font);
  l.font = pango_font_description_new();
  pango_font_description_set_family(l.font, pango_families(a.font).c_str());
  // An absolute size is in device units, not points, so the font resolution does not scale it; 13
  // is stored as 13 * 1024 = 13312.
  pango_font_description_set_absolute_size(l.font, a.size * PANGO_SCALE);
  pango_font_description_set_weight(l.font, static_cast<PangoWeight>(std::clamp(a.weight, 100, 1000)));
  place_on_stage(area, a.x, a.y, a.width + slack, a.height);
  gtk_widget_show(area);
  // Forgetting the old text makes write_now queue a redraw even within the same second, when only
  // the style changed.
  l.text.clear();
  write_now();
  // A restyled clock keeps its running timer. A second chain would overwrite the stored id, and
  // stop_ticking could then end only one of them.
  if (l.timer == 0) schedule_tick();
  return {};
}

core::json::Json clock_layer_report() {
  const Layer& l = layer();
  if (l.area == nullptr || !gtk_widget_get_visible(l.area)) return nullptr;
  core::json::Json out = core::json::Json::object();
  out["text"] = l.text;
  out["x"] = gtk_widget_get_margin_start(l.area);
  out["y"] = gtk_widget_get_margin_top(l.area);
  int w = 0, h = 0;
  gtk_widget_get_size_request(l.area, &w, &h);
  out["width"] = w;
  out["height"] = h;
  out["font"] = pango_font_description_get_family(l.font) != nullptr ? pango_font_description_get_family(l.font) : "";
  // Visible is only the area's own flag; mapped also needs its parents to be on screen.
  out["drawn"] = gtk_widget_get_mapped(l.area) != 0;
  return out;
}

}  // namespace tamlix::window::gtk
