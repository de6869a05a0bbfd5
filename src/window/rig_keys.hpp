#pragma once
// Key codes of recording scripts (the other system's virtual key numbers) and
// the X key symbols they stand for here, in one table.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamlix::window {

// X key symbol values (the same numbers GDK's key values use).
inline constexpr std::uint32_t keysym_void = 0xffffff;

// The key symbol of one script key code, or none for a code with no key here.
std::optional<std::uint32_t> keysym_of_code(std::uint16_t keycode);

// The key symbol a key event carries: a named key (Return, arrows, F-keys,
// modifiers...) from the table; otherwise the first character of `chars`;
// otherwise the table's character, upper case with shift for letters.
std::uint32_t key_symbol_for(std::uint16_t keycode, std::string_view chars, bool shift);

// Whether the symbol is a modifier key (Shift, Control, Alt, Super, Caps Lock).
bool is_modifier_symbol(std::uint32_t keysym);

// The key symbol of one Unicode character.
std::uint32_t keysym_of_char(char32_t c);

}  // namespace tamlix::window
