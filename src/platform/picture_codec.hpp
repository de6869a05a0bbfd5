#pragma once
// Decoding and re-encoding pictures: the window module has the codecs
// (gdk-pixbuf) and installs them here; other runs have none.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::platform {

struct PictureSize {
  int width = 0;
  int height = 0;
};

struct PictureCodecPort {
  std::function<std::optional<PictureSize>(std::string_view bytes)> measure;
  // A JPEG of the picture at that size and quality (0–100), or none.
  std::function<std::optional<std::string>(std::string_view bytes, PictureSize size, int quality)> to_jpeg;
};
void install_picture_codec(PictureCodecPort port);

// What the installed codec says; none without one.
std::optional<PictureSize> measure_picture(std::string_view bytes);
std::optional<std::string> picture_to_jpeg(std::string_view bytes, PictureSize size, int quality);

}  // namespace tamlix::platform
