/*
 * Turns key and button events from two monitors into inputs for one shared tap machine, and posts
 * an action to the main loop when the machine reports a double tap. The local monitor hears the
 * program's own windows. The global one hears raw X input and feeds nothing while one of those
 * windows is active, so the same key is not counted twice. The action then looks at which window
 * has the focus and picks the page, the pop-up or a summon.
 */
#include "window/gtk/control_tap.hpp"

#include <nlohmann/json.hpp>

#include "core/app_log.hpp"
#include "platform/gtk/raw_keys.hpp"
#include "platform/hands.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/event_hub.hpp"
#include "window/tap.hpp"

namespace tamlix::window::gtk {
namespace {

// Main thread only: both monitors run there.
TapState tap_state;

bool is_modifier(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Control_L: case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R:
    case GDK_KEY_ISO_Level3_Shift:
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R:
    case GDK_KEY_Super_L: case GDK_KEY_Super_R:
      return true;
    default:
      return false;
  }
}

bool is_chosen(TapKey key, guint keyval) {
  switch (key) {
    case TapKey::control: return keyval == GDK_KEY_Control_L || keyval == GDK_KEY_Control_R;
    case TapKey::option:
      // Many layouts send AltGr as ISO_Level3_Shift, so it counts as this key beside the two Alts.
      return keyval == GDK_KEY_Alt_L || keyval == GDK_KEY_Alt_R || keyval == GDK_KEY_ISO_Level3_Shift;
    case TapKey::shift: return keyval == GDK_KEY_Shift_L || keyval == GDK_KEY_Shift_R;
    case TapKey::command: return keyval == GDK_KEY_Super_L || keyval == GDK_KEY_Super_R;
    case TapKey::none: return false;
  }
  return false;
}

// Key presses and releases as the tap machine sees them; nullopt when ignored.
std::optional<TapInput> classify_key(TapKey key, guint keyval, bool press) {
  if (is_chosen(key, keyval)) return press ? TapInput::press : TapInput::release;
  // With control chosen, Ctrl and then C gives press, other, so a shortcut reaches the machine as
  // something different from a bare tap.
  if (press) return TapInput::other;
  if (is_modifier(keyval)) return TapInput::other;  // another modifier let go
  return std::nullopt;                               // a plain key's release is no input
}

bool settings_reads_keys() {
  // An unset callback counts as nobody reading keys.
  const auto& reading = engine_needs().reading_keys;
  return reading && reading();
}

void feed(std::optional<TapInput> input, std::uint32_t time_ms, bool heard_inside) {
  if (!input) return;
  // The machine is fed before the Settings check, so its state follows the real keys and only the
  // resulting action is dropped.
  if (!feed_tap(tap_state, *input, time_ms)) return;
  if (settings_reads_keys()) {
    core::debug_line("double-tap: ignored while Settings reads keys");
    return;
  }
  post_to_main([heard_inside] { double_tap_action(heard_inside); });
}

// Returns true on every path: this monitor listens and takes no event away from the window.
bool local_monitor(GdkEvent* event) {
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE)
    platform::note_key(event->type == GDK_KEY_PRESS ? platform::KeyMove::down : platform::KeyMove::up);
  // Read anew for each event, so a changed choice of key applies at once. The key move above is
  // noted even when no tap key is chosen.
  TapKey key = tap_key();
  if (key == TapKey::none) return true;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      feed(classify_key(key, event->key.keyval, event->type == GDK_KEY_PRESS), event->key.time, true);
      break;
    case GDK_BUTTON_PRESS:
      feed(TapInput::other, event->button.time, true);
      break;
    default:
      break;
  }
  return true;
}

bool any_window_of_ours_active() {
  for (const auto& label : webview_labels())
    if (GtkWindow* w = find_window(label); w != nullptr && gtk_window_is_active(w)) return true;
  return false;
}

// X11 reports wheel steps as buttons 4 to 7, so button 5 is noted as a wheel move and button 1 as
// a click.
void global_monitor(const platform::RawInput& raw) {
  // Raw keys reach the root window whoever has the focus, ours included.
  if (raw.kind != platform::RawInput::Kind::button_press)
    platform::note_key(raw.kind == platform::RawInput::Kind::key_press ? platform::KeyMove::down : platform::KeyMove::up);
  else
    platform::note_pointer(raw.button >= 4 && raw.button <= 7 ? platform::PointerMove::wheel : platform::PointerMove::click);
  TapKey key = tap_key();
  // Inside our windows the local monitor hears the same keys.
  if (key == TapKey::none || any_window_of_ours_active()) return;
  if (raw.kind == platform::RawInput::Kind::button_press) {
    // A click between two taps goes in as other, just as the local monitor does it.
    feed(TapInput::other, raw.time_ms, false);
    return;
  }
  feed(classify_key(key, static_cast<guint>(raw.keysym), raw.kind == platform::RawInput::Kind::key_press), raw.time_ms,
       false);
}

bool window_focused(const char* label) {
  GtkWindow* w = find_window(label);
  return w != nullptr && gtk_window_is_active(w);
}

}  // namespace

void install_local_tap() {
  add_event_monitor(local_monitor);
  core::debug_line("double-tap: heard in every window of Tamlix");
  // Set-up tells the pages, through the hot-key view, that they need not listen.
  (void)set_tap_native();
}

void install_global_tap() {
  if (auto watching = platform::watch_raw_input(global_monitor); !watching)
    core::debug_linef("double-tap: the X server refused the global monitor ({})", watching.error());
  // X11 asks no permission to hear other programs' keys.
  core::debug_linef("double-tap: watching other apps (trusted for Accessibility: {})", true);
}

// The focus is read when this runs, not when the tap was heard, because feed posts the call.
void double_tap_action(bool heard_inside) {
  bool main = window_focused("main");
  bool popup = window_focused("popup");
  core::TapTarget target = double_tap_target(heard_inside, main, popup);
  core::debug_line(double_tap_line(heard_inside, main, popup, target));
  switch (target) {
    case core::TapTarget::main_page: (void)emit_to_window("main", "dovrin://control-control", ""); break;
    case core::TapTarget::popup: (void)emit_to_window("popup", "dovrin://dictation-key", ""); break;
    case core::TapTarget::summon: engine_needs().summon_for_listen("control-tap"); break;
  }
}

nlohmann::ordered_json tap_allow_anywhere() { return nullptr; }

}  // namespace tamlix::window::gtk
