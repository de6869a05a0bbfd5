#pragma once
// The picture codec the core's picture helpers use in the window run.

namespace tamlix::window::gtk {

// Installs decoding and JPEG encoding through gdk-pixbuf (safe on any thread).
void install_picture_codec();

}  // namespace tamlix::window::gtk
