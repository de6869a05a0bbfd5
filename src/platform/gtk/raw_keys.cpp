#include "platform/gtk/raw_keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <glib-unix.h>

#include <fmt/format.h>

namespace tamlix::platform {
namespace {

// Its own connection, so GDK's event handling never sees these events.
Display* display = nullptr;
int xi_opcode = 0;
guint source_id = 0;
std::function<void(const RawInput&)>* current = nullptr;

gboolean on_readable(gint, GIOCondition, gpointer) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode || !XGetEventData(display, cookie)) continue;
    auto* raw = static_cast<XIRawEvent*>(cookie->data);
    RawInput input{RawInput::Kind::key_press, 0, static_cast<std::uint32_t>(raw->time)};
    bool known = true;
    switch (cookie->evtype) {
      case XI_RawKeyPress: input.kind = RawInput::Kind::key_press; break;
      case XI_RawKeyRelease: input.kind = RawInput::Kind::key_release; break;
      case XI_RawButtonPress: input.kind = RawInput::Kind::button_press; break;
      default: known = false;
    }
    if (known && input.kind != RawInput::Kind::button_press)
      input.keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw->detail), 0, 0);
    else if (known)
      input.button = static_cast<unsigned>(raw->detail);
    XFreeEventData(display, cookie);
    if (known && current != nullptr && *current) (*current)(input);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> watch_raw_input(std::function<void(const RawInput&)> handler) {
  if (display == nullptr) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return fail("no X11 display to watch");
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &xi_opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success) {
      XCloseDisplay(d);
      return fail("the X server has no XInput 2");
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);
    display = d;
    source_id = g_unix_fd_add(ConnectionNumber(d), G_IO_IN, on_readable, nullptr);
  }
  delete current;
  current = new std::function<void(const RawInput&)>(std::move(handler));
  return {};
}

}  // namespace tamlix::platform
