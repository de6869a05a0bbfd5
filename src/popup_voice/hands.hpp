#pragma once
// The tests of the owner's hands that the popup's steps wait on.
#include <functional>
#include <optional>

namespace tamlix::popup_voice {

// A key down this recent means he is typing (seconds).
inline constexpr double TYPING_RECENT = 0.9;

// What the tests read: whether a key is down now (none: cannot tell), and
// the seconds since the last key went down and came up.
struct KeyReading {
  std::optional<bool> any_down;
  std::optional<double> since_down;
  std::optional<double> since_up;
};
KeyReading read_keys();

// A key is down now (by the server's key map; where that cannot be read, the
// last key heard going down has not been heard coming up).
bool keys_held(const KeyReading& keys);
bool keys_held();
// A key went down under 0.9 s ago, or keys_held.
bool he_is_typing(const KeyReading& keys);
bool he_is_typing();

}  // namespace tamlix::popup_voice
