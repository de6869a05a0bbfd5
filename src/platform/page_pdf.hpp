#pragma once
// A local web page printed to one long PDF page that reads well on a phone:
// opened 640 points wide in a window of its own that is never shown, grown to
// its full height, its lazy pictures fetched and animations finished, then
// printed by WebKit. The window module does the work and installs it here.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::platform {

struct PagePdfPort {
  // The PDF's bytes, or why there are none; blocks the caller, one page at a time.
  std::function<Result<std::string>(const std::filesystem::path& page)> render_page_pdf;
};
void install_page_pdf(PagePdfPort port);

// The PDF of the page, or the refusal ("there is no window in this run" without one).
Result<std::string> render_page_pdf(const std::filesystem::path& page);

// The render window's height for the page's answer: 900 for anything but a
// number, else kept within 300 to 30000.
int render_height(std::string_view answer);

// The bytes when they are a PDF, else "the page did not render as a PDF".
Result<std::string> checked_pdf(std::string bytes);

}  // namespace tamlix::platform
