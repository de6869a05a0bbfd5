#pragma once
// Mail links a reply or a page may hand to the owner's mail program.
#include <string_view>

namespace tamlix::core {

// "mailto:", at most 2048 bytes, no white space and no control character, and
// an address part (up to the first "?") with a name before an "@" and a
// domain after it that holds a dot and neither starts nor ends with one.
bool is_valid_mailto(std::string_view address);

}  // namespace tamlix::core
