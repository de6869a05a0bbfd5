#pragma once
// How an app asks to be shown, made whole once: every size bounded, every
// default filled in, backdrop colours checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/state_words.hpp"

namespace tamlix::apps {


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
core::json::Json resolve_screens(const core::json::Json* web);

// What the agents' app-QA tool set on one app, for the life of the process.
struct QaOverride {
  bool narrow = false;  // a phone-wide viewport
  int width = 390;
  std::string theme;
  bool offline = false;  // cut off the network
};

// The tool's writes; an app without an entry has no override.
void set_qa_override(const std::string& id, QaOverride override_);
void clear_qa_override(const std::string& id);
std::optional<QaOverride> qa_override(const std::string& id);

// The view's rectangle, narrowed to the override's width and 844 high when the app is set narrow.
core::Rect qa_viewport_bounds(const std::string& id, core::Rect rect);

// Whether app QA has cut the app off the network.
bool qa_offline(const std::string& id);

}  // namespace tamlix::apps
