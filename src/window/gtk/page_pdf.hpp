#pragma once
// Local pages printed to PDF with WebKit's print operation, in a window of
// their own that is never shown.
namespace tamlix::window::gtk {

// Gives the platform layer the page-to-PDF render.
void install_page_pdf();

}  // namespace tamlix::window::gtk
