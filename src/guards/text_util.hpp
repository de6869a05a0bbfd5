#pragma once
// Text steps the guards share beyond core/text.hpp: lines and ASCII case.
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tamlix::guards {

// Lines split at "\n", each without a final "\r"; nothing after a last line feed.
std::vector<std::string_view> split_lines(std::string_view s);

using core::ascii_lower;

bool is_ascii_alnum(char c);

}  // namespace tamlix::guards
