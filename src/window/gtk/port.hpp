#pragma once
// The window port this module gives the core: the main thread, the main
// window's facts, opening, closing and steering windows, events to our pages.
#include "core/window_port.hpp"

namespace tamlix::window::gtk {

core::WindowPort window_port();

}  // namespace tamlix::window::gtk
