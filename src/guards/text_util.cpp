/*
 * Cuts text into lines and tests single bytes for ASCII letters and digits whatever the locale;
 * the lines are views into the caller's text, which must outlive them.
 */
#include "guards/text_util.hpp"

namespace tamlix::guards {

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t eol = s.find('\n', start);
    std::string_view line = s.substr(start, (eol == std::string_view::npos ? s.size() : eol) - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (eol == std::string_view::npos) break;
    start = eol + 1;
  }
  return lines;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace tamlix::guards
