#include "platform/picture_codec.hpp"

#include "platform/port_slot.hpp"

namespace tamlix::platform {

void install_picture_codec(PictureCodecPort port) { port_slot<PictureCodecPort>().install(std::move(port)); }

std::optional<PictureSize> measure_picture(std::string_view bytes) {
  const PictureCodecPort port = port_slot<PictureCodecPort>().current();
  if (!port.measure) return std::nullopt;
  return port.measure(bytes);
}

std::optional<std::string> picture_to_jpeg(std::string_view bytes, PictureSize size, int quality) {
  const PictureCodecPort port = port_slot<PictureCodecPort>().current();
  if (!port.to_jpeg) return std::nullopt;
  return port.to_jpeg(bytes, size, quality);
}

}  // namespace tamlix::platform
