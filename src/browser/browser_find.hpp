#pragma once
// Find in page for drawer tabs: a script in the tab counts, highlights and
// steps through the matches of the owner's words (at most 1000).
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace tamlix::browser {

struct Found {
  std::uint32_t count = 0;
  std::int32_t index = -1;
  bool capped = false;
};
TAMLIX_RECORD(Found, (count, req), (index, req), (capped, req));

// The find script for the query (none clears the marks) and a step (its sign).
std::string find_script(const std::optional<std::string>& query, std::int64_t step);
Result<Found> browser_find(const std::optional<std::string>& query, std::int64_t step,
                           const std::optional<std::uint8_t>& pane);
// Whether the last search carried words (the drawer keys step with Ctrl+G then).
bool find_has_query();

}  // namespace tamlix::browser
