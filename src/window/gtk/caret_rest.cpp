/*
 * Stretches GTK's gtk-cursor-blink-time once input has been quiet for the timeout, and puts the
 * desktop's value back on the next key, click or touch. One process-wide state is shared by an
 * event monitor, a one-shot timer and a notify handler on the setting. Input only stamps a time
 * and makes sure a timer runs; the timer decides later whether the quiet was long enough.
 */
#include "window/gtk/caret_rest.hpp"

#include <gtk/gtk.h>

#include "core/app_log.hpp"
#include "window/gtk/event_hub.hpp"

namespace tamlix::window::gtk {
namespace {

// About six days a blink: a caret that stands still, shown.
constexpr int resting_blink_ms = G_MAXINT / 4;

struct Rest {
  GtkSettings* settings = nullptr;
  int blink_ms = 0;         // the desktop's own
  int timeout_secs = 0;
  gint64 last_input = 0;    // monotonic, µs
  guint timer = 0;
  bool resting = false;
  bool setting = false;     // our own change of the setting is under way
  unsigned woken = 0;
};

Rest& rest() {
  static auto* own = new Rest();
  return *own;
}

// The notify handler runs inside g_object_set, so the flag has to be up around it: without it
// on_blink_changed would store the resting blink as the desktop's own.
void set_blink(int ms) {
  Rest& r = rest();
  r.setting = true;
  g_object_set(r.settings, "gtk-cursor-blink-time", ms, nullptr);
  r.setting = false;
}

gboolean on_quiet(gpointer) {
  Rest& r = rest();
  r.timer = 0;
  const gint64 quiet = g_get_monotonic_time() - r.last_input;
  const gint64 wanted = static_cast<gint64>(r.timeout_secs) * G_USEC_PER_SEC;
  if (quiet < wanted) {
    // Input came after the timer was set, so wait only for the remainder: 6 s of quiet against a
    // 10 s timeout gives 4001 ms. The extra 1 covers the division's rounding down.
    r.timer = g_timeout_add(static_cast<guint>((wanted - quiet) / 1000 + 1), on_quiet, nullptr);
    return G_SOURCE_REMOVE;
  }
  r.resting = true;
  set_blink(resting_blink_ms);
  return G_SOURCE_REMOVE;
}

void heard_input() {
  Rest& r = rest();
  r.last_input = g_get_monotonic_time();
  if (r.resting) {
    r.resting = false;
    ++r.woken;
    set_blink(r.blink_ms);
  }
  // A running timer is left alone, since on_quiet reads the newest stamp when it fires.
  if (r.timer == 0)
    r.timer = g_timeout_add_seconds(static_cast<guint>(r.timeout_secs), on_quiet, nullptr);
}

// The desktop changed its blink while we rest: that is the blink to give back.
void on_blink_changed(GObject*, GParamSpec*, gpointer) {
  Rest& r = rest();
  if (r.setting) return;
  int ms = 0;
  g_object_get(r.settings, "gtk-cursor-blink-time", &ms, nullptr);
  r.blink_ms = ms;
  if (r.resting) set_blink(resting_blink_ms);
}

}  // namespace

CaretRest caret_rest_state() {
  const Rest& r = rest();
  return CaretRest{r.settings != nullptr, r.resting, r.blink_ms, r.woken};
}

void rest_carets_like_gtk() {
  Rest& r = rest();
  if (r.settings != nullptr) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean blinks = FALSE;
  g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &r.blink_ms, "gtk-cursor-blink-timeout",
               &r.timeout_secs, nullptr);
  // GTK's largest timeout means "never stop".
  if (!blinks || r.timeout_secs <= 0 || r.timeout_secs == G_MAXINT) {
    core::debug_linef("caret rest: off (blink {}, timeout {} s)", blinks != FALSE, r.timeout_secs);
    return;
  }
  // Set only past the checks above: after an early return it is still null, and a later call looks
  // again.
  r.settings = settings;
  g_signal_connect(settings, "notify::gtk-cursor-blink-time", G_CALLBACK(on_blink_changed), nullptr);
  add_event_monitor([](GdkEvent* event) {
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) heard_input();
    return true;
  });
  // Counts the start as input, so the caret comes to rest even if no key ever follows.
  heard_input();
}

}  // namespace tamlix::window::gtk
