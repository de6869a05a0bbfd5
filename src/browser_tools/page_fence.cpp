#include "browser_tools/page_fence.hpp"

#include <re2/re2.h>

#include "core/text.hpp"

namespace tamlix::browser_tools {

std::string neutralise_markers(std::string_view text) {
  // A marker's name in any letter case, after "<", blanks, an optional "/" and blanks.
  static const RE2 marker(R"((?i)<((?:\s|\p{Z})*/?(?:\s|\p{Z})*(?:dovrin-actions|page-content)))");
  std::string out(text);
  RE2::GlobalReplace(&out, marker, "\xE2\x80\xB9\\1");
  return out;
}

std::string page_content_wrap(std::string_view text) {
  return "<page-content>\n" + neutralise_markers(text) + "\n</page-content>";
}

std::string short_label(std::string_view text) {
  std::string line = neutralise_markers(core::split_words(text));
  if (core::char_count(line) > 300) line = core::first_chars(line, 300) + "…";
  return line;
}

}  // namespace tamlix::browser_tools
