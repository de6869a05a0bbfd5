#pragma once
// System-wide key combinations through keybinder (X11 key grabs).
#include <functional>
#include <string>

#include "core/result.hpp"

namespace tamlix::platform {

// Readies the grabs; fails where the display is not X11.
Result<void> init_global_keys();

// Grabs the combination (GTK accelerator text, "<Alt>space") for the whole
// desktop. Fails when another program holds it or the text is not a key.
Result<void> bind_global_key(const std::string& accelerator, std::function<void()> on_press);

void unbind_global_key(const std::string& accelerator);

}  // namespace tamlix::platform
