#pragma once
// The picture codec the core's picture helpers use in the window run:
// decoding and JPEG encoding through gdk-pixbuf (safe on any thread).
#include <optional>
#include <string>
#include <string_view>

#include "core/window_port.hpp"

namespace tamlix::window::gtk {

std::optional<core::PictureSize> measure_picture(std::string_view bytes);
std::optional<std::string> picture_to_jpeg(std::string_view bytes, core::PictureSize size, int quality);

}  // namespace tamlix::window::gtk
