#pragma once
// A local web page printed to one long PDF page that reads well on a phone:
// opened 640 points wide in a window of its own that is never shown, grown to
// its full height, its lazy pictures fetched and animations finished, then
// printed by WebKit. The window module does the work (core::render_page_pdf);
// these are its rules that need no window.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::platform {

// The render window's height for the page's answer: 900 for anything but a
// number, else kept within 300 to 30000.
int render_height(std::string_view answer);

// The bytes when they are a PDF, else "the page did not render as a PDF".
Result<std::string> checked_pdf(std::string bytes);

}  // namespace tamlix::platform
