#pragma once
// Her face on the phone: the looping clips of the window (face/<state>.mp4)
// from the embedded assets, whole or by byte range.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "phone/link.hpp"

namespace tamlix::phone {

// What a Range header asks of a clip of `size` bytes: the whole clip (no
// header, another unit, several ranges, anything that does not read), one
// part (first and last byte, both included), or nothing it holds.
struct WholeClip {};
struct ClipPart {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
struct OutsideClip {};
using ClipRange = std::variant<WholeClip, ClipPart, OutsideClip>;
ClipRange clip_range(std::optional<std::string_view> header, std::uint64_t size);

// GET face/<state>.mp4 (the path below the link's prefix).
void serve_face_video(PhoneReply& reply, const Headers& headers, std::string_view path);

}  // namespace tamlix::phone
