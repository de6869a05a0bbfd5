#pragma once
// Reading the plainest pieces of text files: whole decimal numbers, lines,
// and words outside parentheses.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::core {

// The whole text as a decimal number of 32 bits: digits only, no sign, no
// blanks; none when empty or too large.
std::optional<std::uint32_t> parse_u32(std::string_view text);

// The lines without their "\n" or "\r\n"; no empty last line after a final
// break, and none at all for an empty text.
std::vector<std::string_view> text_lines(std::string_view text);

// The text with its parenthesised stretches left out, nesting counted; a
// stray ")" stays.
std::string without_parentheses(std::string_view text);

}  // namespace tamlix::core
