#pragma once
// The desktop's light or dark look as Linux gives it: the XDG desktop
// portal's org.freedesktop.appearance color-scheme on the session bus, read
// once and followed as it changes.

#include <cstdint>
#include <functional>

namespace tamlix::platform {

enum class DesktopLook { unknown, dark, light };

// The portal's color-scheme value: 1 prefers dark, 2 prefers light, 0 (no
// preference) and anything else say nothing.
DesktopLook color_scheme_look(std::uint32_t value);

// Reads the portal's color-scheme and watches its changes, on the calling
// thread's main context (it never blocks it). `seen` hears the first answer
// (unknown when there is no portal or no session bus) and each change after.
void watch_desktop_look(std::function<void(DesktopLook)> seen);

}  // namespace tamlix::platform
