#pragma once
// The keys of a previewed page: Escape and "f" typed in the page reach the
// drawer that shows it (Escape leaves full-window mode or closes it, "f"
// fills the window), as they would if the drawer itself had the keyboard.
#include <string>
#include <string_view>

namespace tamlix::page_tools {

// The script's source. In a frame it posts {tamlixPreviewKey: key} to the
// page around it; as a page of its own (a drawer tab) it hands the key to
// the program's "tamlixPreviewKey" message handler, and only on the local
// pages the drawer previews (its own file pages and the local site servers'),
// so that no web site loses its own Escape or "f".
std::string_view preview_keys_source();

// What a previewed page gets appended: a line break and the script's element.
std::string preview_key_script();

}  // namespace tamlix::page_tools
