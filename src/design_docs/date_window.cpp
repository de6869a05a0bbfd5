/*
 * Parses the text and compares its instant with both bounds; text that does not parse gives false.
 */
#include "design_docs/date_window.hpp"

#include "core/text.hpp"

namespace tamlix::design_docs {

bool in_date_window(std::int64_t start_ms, std::int64_t end_ms, std::string_view text) {
  const auto at = core::parse_rfc3339_ms(text);
  return at && *at >= start_ms && *at <= end_ms;
}

}  // namespace tamlix::design_docs
