#pragma once
// The width and height of a picture from the first bytes of its file, for
// PNG, GIF, BMP, JPEG, WebP and SVG, without decoding it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tamlix::design_docs {

using PixelSize = std::pair<std::uint32_t, std::uint32_t>;

// `ext` in lower case without the dot; `head` the start of the file. Nothing
// when the type is another or the header does not hold what it should.
std::optional<PixelSize> image_size(std::string_view ext, std::string_view head);

// An SVG's canvas from its opening tag: width and height, else the viewBox.
std::optional<PixelSize> svg_canvas_size(std::string_view text);

}  // namespace tamlix::design_docs
