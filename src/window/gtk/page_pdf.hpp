#pragma once
// Local pages printed to PDF with WebKit's print operation, in a window of
// their own that is never shown.
#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tamlix::window::gtk {

// The window port's page-to-PDF render (any thread but the main one).
Result<std::string> render_page_to_pdf(const std::filesystem::path& page);

}  // namespace tamlix::window::gtk
