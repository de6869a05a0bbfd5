#include "platform/x_desktop.hpp"

#include <dlfcn.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/sync.h>

#include "platform/library_symbol.hpp"

namespace tamlix::platform {

namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One connection for the whole process; every call holds the lock, since
// Xlib is not set up for threads here.
struct XDesktop {
  std::mutex lock;
  bool tried = false;
  Display* display = nullptr;
  Window root = 0;

  Atom (*intern_atom)(Display*, const char*, Bool) = nullptr;
  int (*get_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
                      unsigned char**) = nullptr;
  int (*x_free)(void*) = nullptr;
  Status (*send_event)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*x_flush)(Display*) = nullptr;
  int (*query_keymap)(Display*, char[32]) = nullptr;
  int (*get_input_focus)(Display*, Window*, int*) = nullptr;
  int (*set_input_focus)(Display*, Window, int, Time) = nullptr;
  Status (*get_window_attributes)(Display*, Window, XWindowAttributes*) = nullptr;
  int (*x_sync)(Display*, Bool) = nullptr;
  Bool (*query_extension)(Display*, const char*, int*, int*, int*) = nullptr;

  // The server's combined idle time.
  XScreenSaverInfo* saver_info = nullptr;
  Status (*saver_query)(Display*, Drawable, XScreenSaverInfo*) = nullptr;

  // Per-device idle counters and the device list that says which are physical.
  Bool (*sync_initialize)(Display*, int*, int*) = nullptr;
  XSyncSystemCounter* (*sync_list_counters)(Display*, int*) = nullptr;
  void (*sync_free_counters)(XSyncSystemCounter*) = nullptr;
  Status (*sync_query_counter)(Display*, XSyncCounter, XSyncValue*) = nullptr;
  XIDeviceInfo* (*xi_query_device)(Display*, int, int*) = nullptr;
  void (*xi_free_device_info)(XIDeviceInfo*) = nullptr;
  bool has_xinput = false;
  bool has_sync = false;

  bool open() {
    if (tried) return display != nullptr;
    tried = true;
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    auto open_display = library_symbol<Display* (*)(const char*)>(x11, "XOpenDisplay");
    auto root_window = library_symbol<Window (*)(Display*)>(x11, "XDefaultRootWindow");
    auto set_error_handler = library_symbol<XErrorHandler (*)(XErrorHandler)>(x11, "XSetErrorHandler");
    intern_atom = library_symbol<decltype(intern_atom)>(x11, "XInternAtom");
    get_property = library_symbol<decltype(get_property)>(x11, "XGetWindowProperty");
    x_free = library_symbol<decltype(x_free)>(x11, "XFree");
    send_event = library_symbol<decltype(send_event)>(x11, "XSendEvent");
    x_flush = library_symbol<decltype(x_flush)>(x11, "XFlush");
    query_extension = library_symbol<decltype(query_extension)>(x11, "XQueryExtension");
    query_keymap = library_symbol<decltype(query_keymap)>(x11, "XQueryKeymap");
    get_input_focus = library_symbol<decltype(get_input_focus)>(x11, "XGetInputFocus");
    set_input_focus = library_symbol<decltype(set_input_focus)>(x11, "XSetInputFocus");
    get_window_attributes = library_symbol<decltype(get_window_attributes)>(x11, "XGetWindowAttributes");
    x_sync = library_symbol<decltype(x_sync)>(x11, "XSync");
    if (!open_display || !root_window || !set_error_handler || !intern_atom || !get_property || !x_free ||
        !send_event || !x_flush || !query_extension)
      return false;
    // A window that went away between two questions must not end the process.
    set_error_handler(ignore_x_error);
    display = open_display(nullptr);
    if (!display) return false;
    root = root_window(display);

    void* xss = ::dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    auto saver_extension = library_symbol<Bool (*)(Display*, int*, int*)>(xss, "XScreenSaverQueryExtension");
    auto saver_alloc = library_symbol<XScreenSaverInfo* (*)()>(xss, "XScreenSaverAllocInfo");
    saver_query = library_symbol<decltype(saver_query)>(xss, "XScreenSaverQueryInfo");
    int event_base = 0, error_base = 0;
    if (saver_extension && saver_alloc && saver_query && saver_extension(display, &event_base, &error_base))
      saver_info = saver_alloc();

    void* xext = ::dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    sync_initialize = library_symbol<decltype(sync_initialize)>(xext, "XSyncInitialize");
    sync_list_counters = library_symbol<decltype(sync_list_counters)>(xext, "XSyncListSystemCounters");
    sync_free_counters = library_symbol<decltype(sync_free_counters)>(xext, "XSyncFreeSystemCounterList");
    sync_query_counter = library_symbol<decltype(sync_query_counter)>(xext, "XSyncQueryCounter");
    int major = 0, minor = 0;
    has_sync = sync_initialize && sync_list_counters && sync_free_counters && sync_query_counter &&
               sync_initialize(display, &major, &minor);
    void* xi = ::dlopen("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
    xi_query_device = library_symbol<decltype(xi_query_device)>(xi, "XIQueryDevice");
    xi_free_device_info = library_symbol<decltype(xi_free_device_info)>(xi, "XIFreeDeviceInfo");
    int opcode = 0;
    has_xinput = xi_query_device && xi_free_device_info &&
                 query_extension(display, "XInputExtension", &opcode, &event_base, &error_base);
    return true;
  }

  // The first 32-bit item of a window property of the given type.
  std::optional<unsigned long> cardinal(Window window, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = intern_atom(display, name, True);
    if (property == None) return std::nullopt;
    if (get_property(display, window, property, 0, 1, False, type, &actual, &format, &items, &after, &data) !=
        Success)
      return std::nullopt;
    std::optional<unsigned long> value;
    if (data && actual == type && format == 32 && items >= 1) value = *reinterpret_cast<unsigned long*>(data);
    if (data) x_free(data);
    return value;
  }

  // The smallest idle time of the physical devices, in milliseconds.
  std::optional<std::uint64_t> physical_idle_ms() {
    if (!has_sync || !has_xinput) return std::nullopt;
    int device_count = 0;
    XIDeviceInfo* devices = xi_query_device(display, XIAllDevices, &device_count);
    if (!devices) return std::nullopt;
    int counter_count = 0;
    XSyncSystemCounter* counters = sync_list_counters(display, &counter_count);
    std::optional<std::uint64_t> least;
    for (int d = 0; d < device_count; ++d) {
      const XIDeviceInfo& device = devices[d];
      const bool slave = device.use == XISlavePointer || device.use == XISlaveKeyboard || device.use == XIFloatingSlave;
      if (!slave || !device.name || std::strstr(device.name, "XTEST")) continue;
      const std::string wanted = "DEVICEIDLETIME " + std::to_string(device.deviceid);
      for (int c = 0; counters && c < counter_count; ++c) {
        if (!counters[c].name || wanted != counters[c].name) continue;
        XSyncValue value{};
        if (!sync_query_counter(display, counters[c].counter, &value)) continue;
        const std::uint64_t ms =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(value.hi)) << 32) | static_cast<std::uint64_t>(value.lo);
        if (!least || ms < *least) least = ms;
      }
    }
    if (counters) sync_free_counters(counters);
    xi_free_device_info(devices);
    return least;
  }
};

XDesktop& desktop() {
  static XDesktop d;
  return d;
}

}  // namespace

std::optional<XWindowId> front_window() {
  XDesktop& d = desktop();
  std::lock_guard guard(d.lock);
  if (!d.open()) return std::nullopt;
  auto window = d.cardinal(d.root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!window || *window == 0) return std::nullopt;
  return static_cast<XWindowId>(*window);
}

std::optional<pid_t> window_pid(XWindowId window) {
  XDesktop& d = desktop();
  std::lock_guard guard(d.lock);
  if (!d.open() || window == 0) return std::nullopt;
  auto pid = d.cardinal(static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
  if (!pid || *pid == 0 || *pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

void set_front_window(XWindowId window) {
  XDesktop& d = desktop();
  std::lock_guard guard(d.lock);
  if (!d.open() || window == 0) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<Window>(window);
  event.xclient.message_type = d.intern_atom(d.display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the request comes from a pager, which window managers honour
  event.xclient.data.l[1] = CurrentTime;
  d.send_event(d.display, d.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  d.x_flush(d.display);
}

std::optional<XWindowId> keyboard_window() {
  if (auto active = front_window()) return active;
  XDesktop& d = desktop();
  std::lock_guard guard(d.lock);
  if (!d.open() || !d.get_input_focus) return std::nullopt;
  Window focus = None;
  int revert = 0;
  d.get_input_focus(d.display, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == d.root) return std::nullopt;
  return static_cast<XWindowId>(focus);
}

bool give_keyboard_to_window(XWindowId window) {
  {
    XDesktop& d = desktop();
    std::lock_guard guard(d.lock);
    if (!d.open() || window == 0 || !d.get_window_attributes || !d.set_input_focus || !d.x_sync) return false;
    XWindowAttributes seen{};
    // A window that went away, or is not on screen, cannot take it.
    if (!d.get_window_attributes(d.display, static_cast<Window>(window), &seen) || seen.map_state != IsViewable)
      return false;
    // A desktop without a window manager hands the keyboard over only this way.
    d.set_input_focus(d.display, static_cast<Window>(window), RevertToParent, CurrentTime);
    d.x_sync(d.display, False);
  }
  set_front_window(window);
  return true;
}

std::optional<bool> any_key_down() {
  XDesktop& d = desktop();
  std::lock_guard guard(d.lock);
  if (!d.open() || !d.query_keymap) return std::nullopt;
  char keys[32] = {};
  d.query_keymap(d.display, keys);
  for (char byte : keys)
    if (byte != 0) return true;
  return false;
}

std::optional<double> seconds_since_input(InputSource source) {
  XDesktop& d = desktop();
  std::lock_guard guard(d.lock);
  if (!d.open()) return std::nullopt;
  if (source == InputSource::hardware)
    if (auto ms = d.physical_idle_ms()) return static_cast<double>(*ms) / 1000.0;
  if (!d.saver_info || !d.saver_query(d.display, d.root, d.saver_info)) return std::nullopt;
  return static_cast<double>(d.saver_info->idle) / 1000.0;
}

}  // namespace tamlix::platform
