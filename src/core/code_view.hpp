#pragma once
// Markdown shown as HTML: the file viewer's renderer, also used for the
// documents of a project's page. Raw HTML in the text is shown as text, and
// links keep only web, mail and relative addresses, so a document can never
// run script in the page that shows it.
#include <string>
#include <string_view>

namespace tamlix::core {

// An HTML fragment of the Markdown text: headings, paragraphs, lists, quotes,
// fenced code, rules, tables, and inline code, emphasis and links. A leading
// metadata block (between two "---" lines) is shown as fixed-width text.
// The same text always gives the same HTML.
std::string markdown_html(std::string_view text);

}  // namespace tamlix::core
