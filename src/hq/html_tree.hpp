#pragma once
// The HTML parser's module (libtamlix-html.so): libxml2 lives in it alone,
// loaded only when a page is to be cleaned. Its one entry parses a page into
// a plain tree that the cleaning reads; nothing of libxml2 leaves it.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/own_modules.hpp"

namespace tamlix::hq {

inline constexpr core::OwnModule kHtmlModule{"libtamlix-html.so", "tamlix_html_stamp", "tamlix_html_parse",
                                             "the HTML parser"};

// Elements and text as the parser built them; comments and processing
// instructions are left out.
struct HtmlNode {
  bool element = false;  // false: text (or a CDATA section)
  std::string name;      // an element's name as parsed
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;  // in order; none: no value
  std::string text;
  std::vector<HtmlNode> children;
};

// The entry: the page read as UTF-8 (whatever charset it names) into the
// document's top nodes, nothing deeper than `max_depth` below them; false
// when it did not parse.
using HtmlParseEntry = bool (*)(const char* page, std::size_t size, int max_depth, std::vector<HtmlNode>* top);

}  // namespace tamlix::hq
