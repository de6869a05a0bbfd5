#include "platform/picture_codec.hpp"

#include <mutex>

namespace tamlix::platform {

namespace {

struct CodecSlot {
  std::mutex lock;
  PictureCodecPort port;
};

CodecSlot& codec_slot() {
  static auto* i = new CodecSlot();
  return *i;
}

PictureCodecPort current() {
  auto& i = codec_slot();
  std::lock_guard hold(i.lock);
  return i.port;
}

}  // namespace

void install_picture_codec(PictureCodecPort port) {
  auto& i = codec_slot();
  std::lock_guard hold(i.lock);
  i.port = std::move(port);
}

std::optional<PictureSize> measure_picture(std::string_view bytes) {
  const PictureCodecPort port = current();
  if (!port.measure) return std::nullopt;
  return port.measure(bytes);
}

std::optional<std::string> picture_to_jpeg(std::string_view bytes, PictureSize size, int quality) {
  const PictureCodecPort port = current();
  if (!port.to_jpeg) return std::nullopt;
  return port.to_jpeg(bytes, size, quality);
}

}  // namespace tamlix::platform
