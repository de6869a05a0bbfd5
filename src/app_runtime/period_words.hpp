#pragma once
// A subscription's renewal period in words: "P1M" is "month", "P3M" "3 months".
#include <string>
#include <string_view>

namespace tamlix::app_runtime {

// An optional "P", a count and a unit letter (D, W, M, Y); any other text
// comes back as written.
std::string period_words(std::string_view period);

}  // namespace tamlix::app_runtime
