#pragma once
// When the owner last pressed and let go of a key anywhere on the desktop.
// The window run's key watchers (its own windows, and the raw keys of the
// whole desktop) note each key as they hear it; any thread may ask.
#include <optional>

namespace tamlix::platform {

enum class KeyMove { down, up };

// A key went down or came up now.
void note_key(KeyMove move);

// Seconds since the last key went down (or came up); none before the first.
std::optional<double> seconds_since_key(KeyMove move);

// A mouse button went down now: a click, or a turn of the wheel.
enum class PointerMove { click, wheel };
void note_pointer(PointerMove move);
std::optional<double> seconds_since_pointer(PointerMove move);

}  // namespace tamlix::platform
