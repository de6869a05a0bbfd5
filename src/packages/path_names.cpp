/*
 * Rebuilds one path segment character by character, then tidies the dashes this leaves.
 */
#include "packages/path_names.hpp"

#include "core/text.hpp"

namespace tamlix::packages {

std::string safe_path_segment(std::string_view segment) {
  while (segment.starts_with('.')) segment.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < segment.size();) {
    const std::size_t start = i;
    core::next_utf8_char(segment, i);
    const char c = segment[start];
    if (i == start + 1 && (core::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_')) {
      out += c;
    } else if (!out.ends_with('-')) {
      out += '-';
    }
  }
  while (out.ends_with('-')) out.pop_back();
  // "my  app (1).txt" has become "my-app-1-.txt" by here, and this makes it "my-app-1.txt".
  out = core::replace_all(std::move(out), "-.", ".");
  return out.empty() ? "file" : out;
}

}  // namespace tamlix::packages
