#pragma once
// Pictures of the web for app pages and cards: what a picture's bytes are,
// the picture a web page names as its own, and a smaller copy of a big one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/window_port.hpp"

namespace tamlix::calendar {

// The content type from the first bytes ("image/jpeg", "image/png", "image/gif",
// "image/webp", ...), or none when they are no picture this program knows.
std::optional<std::string> image_mime_sniff(std::string_view bytes);

// The address in the page's "og:image", "og:image:url", "twitter:image" or
// "twitter:image:src" meta tag, in that order of preference; none without one.
std::optional<std::string> page_image_url(std::string_view html);

// Width and height from a PNG, GIF, WebP or JPEG header; none for other
// bytes, a header cut short or a size of 0.
std::optional<core::PictureSize> picture_header_size(std::string_view bytes);

struct Picture {
  std::string type;
  std::string bytes;
};

// A smaller JPEG of the picture, or none (it stays as it is): scaled to 900
// pixels on its longer side when that is longer, else re-encoded when the file
// is over 900,000 bytes. The folder and number are kept for callers that
// pass them; the work is done in memory by the window run's picture codec,
// so a run without one shrinks nothing.
std::optional<Picture> shrink_picture(std::string_view bytes, const std::filesystem::path& folder,
                                      std::uint64_t number);

}  // namespace tamlix::calendar
