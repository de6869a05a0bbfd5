#pragma once
// One Range header of a GET, as a server of whole files reads it: the whole
// file, one part of it, or nothing it holds. A video element asks for its
// file this way, one part at a time.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tamlix::core {

// What a Range header asks of a file of `size` bytes: the whole file (no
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

}  // namespace tamlix::core
