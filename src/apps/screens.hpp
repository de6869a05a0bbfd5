#pragma once
// How an app asks to be shown, made whole once: every size bounded, every
// default filled in, backdrop colours checked.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::apps {

using core::json::Json;

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Colour&) const = default;
};

// "#" and exactly six hexadecimal digits, either case; none otherwise.
std::optional<Colour> parse_hex_colour(std::string_view text);

// The manifest's "web" value resolved into mobile, desktop, background and
// backgrounds; null when there is no web object.
Json resolve_screens(const Json* web);

}  // namespace tamlix::apps
