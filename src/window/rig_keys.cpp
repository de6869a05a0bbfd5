#include "window/rig_keys.hpp"

#include <glib.h>

#include <utility>

namespace tamlix::window {
namespace {

// Script key code → X key symbol. The Command keys are Control here, as the
// program's own shortcuts take Control where the other system takes Command.
// clang-format off
constexpr std::pair<std::uint16_t, std::uint32_t> key_table[] = {
    // Letters, digits and punctuation of the US layout.
    {0x00, 'a'}, {0x01, 's'}, {0x02, 'd'}, {0x03, 'f'}, {0x04, 'h'}, {0x05, 'g'}, {0x06, 'z'}, {0x07, 'x'},
    {0x08, 'c'}, {0x09, 'v'}, {0x0B, 'b'}, {0x0C, 'q'}, {0x0D, 'w'}, {0x0E, 'e'}, {0x0F, 'r'}, {0x10, 'y'},
    {0x11, 't'}, {0x12, '1'}, {0x13, '2'}, {0x14, '3'}, {0x15, '4'}, {0x16, '6'}, {0x17, '5'}, {0x18, '='},
    {0x19, '9'}, {0x1A, '7'}, {0x1B, '-'}, {0x1C, '8'}, {0x1D, '0'}, {0x1E, ']'}, {0x1F, 'o'}, {0x20, 'u'},
    {0x21, '['}, {0x22, 'i'}, {0x23, 'p'}, {0x25, 'l'}, {0x26, 'j'}, {0x27, '\''}, {0x28, 'k'}, {0x29, ';'},
    {0x2A, '\\'}, {0x2B, ','}, {0x2C, '/'}, {0x2D, 'n'}, {0x2E, 'm'}, {0x2F, '.'}, {0x32, '`'}, {0x31, ' '},
    {0x0A, 0xa7},  // section sign, the ISO key beside the left Shift
    // Keypad.
    {0x41, 0xffae}, {0x43, 0xffaa}, {0x45, 0xffab}, {0x47, 0xff7f}, {0x4B, 0xffaf}, {0x4C, 0xff8d}, {0x4E, 0xffad},
    {0x51, 0xffbd}, {0x52, 0xffb0}, {0x53, 0xffb1}, {0x54, 0xffb2}, {0x55, 0xffb3}, {0x56, 0xffb4}, {0x57, 0xffb5},
    {0x58, 0xffb6}, {0x59, 0xffb7}, {0x5B, 0xffb8}, {0x5C, 0xffb9},
    // Editing and movement.
    {0x24, 0xff0d},  // Return
    {0x30, 0xff09},  // Tab
    {0x33, 0xff08},  // BackSpace (the other system's Delete)
    {0x35, 0xff1b},  // Escape
    {0x72, 0xff6a},  // Help
    {0x73, 0xff50},  // Home
    {0x74, 0xff55},  // Page_Up
    {0x75, 0xffff},  // Delete (forward)
    {0x77, 0xff57},  // End
    {0x79, 0xff56},  // Page_Down
    {0x7B, 0xff51},  // Left
    {0x7C, 0xff53},  // Right
    {0x7D, 0xff54},  // Down
    {0x7E, 0xff52},  // Up
    // Modifiers.
    {0x37, 0xffe3},  // Command → Control_L
    {0x36, 0xffe4},  // right Command → Control_R
    {0x38, 0xffe1},  // Shift_L
    {0x3C, 0xffe2},  // Shift_R
    {0x39, 0xffe5},  // Caps_Lock
    {0x3A, 0xffe9},  // Option → Alt_L
    {0x3D, 0xffea},  // right Option → Alt_R
    {0x3B, 0xffe3},  // Control_L
    {0x3E, 0xffe4},  // Control_R
    // Function keys F1 to F20 (X: 0xffbe + n - 1).
    {0x7A, 0xffbe}, {0x78, 0xffbf}, {0x63, 0xffc0}, {0x76, 0xffc1}, {0x60, 0xffc2}, {0x61, 0xffc3}, {0x62, 0xffc4},
    {0x64, 0xffc5}, {0x65, 0xffc6}, {0x6D, 0xffc7}, {0x67, 0xffc8}, {0x6F, 0xffc9}, {0x69, 0xffca}, {0x6B, 0xffcb},
    {0x71, 0xffcc}, {0x6A, 0xffcd}, {0x40, 0xffce}, {0x4F, 0xffcf}, {0x50, 0xffd0}, {0x5A, 0xffd1},
    // Sound keys.
    {0x48, 0x1008ff13},  // XF86AudioRaiseVolume
    {0x49, 0x1008ff11},  // XF86AudioLowerVolume
    {0x4A, 0x1008ff12},  // XF86AudioMute
    // Keys of Japanese layouts.
    {0x66, 0xff22},  // Eisu → Muhenkan
    {0x68, 0xff23},  // Kana → Henkan
    {0x5D, 0xa5},    // Yen
    {0x5E, '_'},     // underscore key
    {0x5F, 0xffac},  // keypad comma → KP_Separator
    {0x6E, 0xff67},  // context menu → Menu
};
// clang-format on

bool is_named_symbol(std::uint32_t keysym) { return keysym >= 0xff00 || keysym == ' '; }

}  // namespace

std::optional<std::uint32_t> keysym_of_code(std::uint16_t keycode) {
  for (const auto& [code, sym] : key_table)
    if (code == keycode) return sym;
  return std::nullopt;
}

std::uint32_t keysym_of_char(char32_t c) {
  switch (c) {
    case '\r':
    case '\n':
      return 0xff0d;
    case '\t':
      return 0xff09;
    case '\b':
    case 0x7f:
      return 0xff08;
    case 0x1b:
      return 0xff1b;
    default:
      break;
  }
  // Latin-1 characters are their own symbols; every other character is
  // 0x01000000 plus its code point.
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<std::uint32_t>(c);
  if (c < 0x20 || c > 0x10ffff) return keysym_void;
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

std::uint32_t key_symbol_for(std::uint16_t keycode, std::string_view chars, bool shift) {
  auto coded = keysym_of_code(keycode);
  if (coded && is_named_symbol(*coded)) return *coded;
  if (!chars.empty() && g_utf8_validate(chars.data(), static_cast<gssize>(chars.size()), nullptr))
    return keysym_of_char(g_utf8_get_char(chars.data()));
  if (!coded) return keysym_void;
  if (shift && *coded >= 'a' && *coded <= 'z') return *coded - 'a' + 'A';
  return *coded;
}

bool is_modifier_symbol(std::uint32_t keysym) { return keysym >= 0xffe1 && keysym <= 0xffee; }

}  // namespace tamlix::window
