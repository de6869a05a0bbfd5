#pragma once
// Page text on its way to the assistant: the openings of her action block and
// of the page-content fence made harmless, so that a page can forge neither,
// and the fence itself around page text.
#include <string>
#include <string_view>

namespace tamlix::browser_tools {

// Every "<" that opens or closes a dovrin-actions or page-content marker (any
// letter case, blanks after "<" or "</") written "‹"; nothing else changes.
std::string neutralise_markers(std::string_view text);

// "<page-content>\n{}\n</page-content>" around the neutralised text.
std::string page_content_wrap(std::string_view text);

// A page-given text as one line: white space collapsed, markers neutralised,
// at most 300 characters and "…".
std::string short_label(std::string_view text);

}  // namespace tamlix::browser_tools
