#pragma once
// The text caret in our pages stops blinking as GTK's own fields do.

namespace tamlix::window::gtk {

// GTK's fields stop blinking their caret after the desktop's
// gtk-cursor-blink-timeout (10 s unless set) without a key or a click and
// show it steady; WebKit's pages blink for as long as a field has the focus,
// and each blink is a rendering update of the whole page. From the first call
// on, that long after the last key or click in any of our windows the blink
// is made so slow that the caret stands still; the next key or click gives
// the desktop's own blink back. Nothing changes where the desktop turned
// blinking off or never stops it. Called on the main thread; once is enough.
void rest_carets_like_gtk();

// For the rig: whether the caret rests now, and the blink it gives back.
struct CaretRest {
  bool watching = false;
  bool resting = false;
  int blink_ms = 0;
  unsigned woken = 0;  // how often input gave the blink back
};
CaretRest caret_rest_state();

}  // namespace tamlix::window::gtk
