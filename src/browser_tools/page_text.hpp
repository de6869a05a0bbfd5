#pragma once
// The read_page answer text: the page's own words fenced as data, then its
// numbered controls.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tamlix::browser_tools {

std::string read_page_text(const core::json::Json& answer, bool text_only, std::string_view first_line);

// The read answer narrowed to the lines (and controls) that say the words.
void narrow_to_words(core::json::Json& answer, std::string_view words);

}  // namespace tamlix::browser_tools
