/*
 * Reads a period such as "P3M" from both ends, dropping a leading "P", mapping the last letter to
 * a unit and keeping what stands between as the count.
 */
#include "app_runtime/period_words.hpp"

#include <fmt/format.h>

namespace tamlix::app_runtime {

std::string period_words(std::string_view period) {
  std::string_view rest = period;
  if (rest.starts_with('P')) rest.remove_prefix(1);
  if (rest.empty()) return std::string(period);
  const char* unit = nullptr;
  switch (rest.back()) {
    case 'D': unit = "day"; break;
    case 'W': unit = "week"; break;
    case 'M': unit = "month"; break;
    case 'Y': unit = "year"; break;
    default: return std::string(period);
  }
  const std::string_view count = rest.substr(0, rest.size() - 1);
  // "PM" and "P1M" both give "month".
  if (count.empty() || count == "1") return unit;
  return fmt::format("{} {}s", count, unit);
}

}  // namespace tamlix::app_runtime
