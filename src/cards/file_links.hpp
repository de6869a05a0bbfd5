#pragma once
// Her reply's Markdown links to local files, rewritten as inline code spans
// holding the clean full path: the windows open a full path given in inline
// code, never a Markdown link to a file.
#include <string>
#include <string_view>

namespace tamlix::cards {

// The reply with every link to a local absolute path written as the path in
// backquotes (keeping the link's words in front when they say more); web
// links, images, fenced blocks and inline code are left as written.
std::string file_links_as_code(std::string_view text);
// What the windows are given of her reply text: file links as code.
inline std::string route_links(std::string_view text) { return file_links_as_code(text); }
// The path without a "#L12", "#L3-L9" or "#L4C2" anchor and without up to two ":12" suffixes.
std::string strip_line_anchor(std::string_view path);

}  // namespace tamlix::cards
