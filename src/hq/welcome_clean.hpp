#pragma once
// Cleaning the welcome page for the main window, which can call every
// command: the setup section is parsed as HTML and written out again from an
// allow-list of elements and attributes, so nothing active survives; the
// page's style sheet keeps only rules that load nothing from outside.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamlix::hq {

struct CleanSection {
  std::string html;       // the section, rebuilt from the allowed parts
  std::size_t steps = 0;  // its article elements
};

// The first section element whose first attribute is id="setup", cleaned;
// none when the page has no such section.
std::optional<CleanSection> clean_welcome_section(std::string_view page);

// The text of every style element of the page, one newline after each, with
// @import and @font-face rules gone, ":root" made ":host" and every url()
// other than a raster image's data address made "none".
std::string clean_welcome_css(std::string_view page);

// A link target the deck may keep: http, https or mailto, judged after white
// space and control characters are removed; the value to write, or none.
std::optional<std::string> allowed_link(std::string_view value);

}  // namespace tamlix::hq
