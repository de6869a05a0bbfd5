#include "platform/gtk/global_keys.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>

#include <map>

#include <fmt/format.h>

namespace tamlix::platform {
namespace {

bool ready = false;
// Main thread only, like keybinder itself.
std::map<std::string, std::function<void()>>& handlers() {
  static auto* h = new std::map<std::string, std::function<void()>>();
  return *h;
}

void on_key(const char* keystring, void*) {
  auto it = handlers().find(keystring);
  if (it != handlers().end() && it->second) it->second();
}

}  // namespace

Result<void> init_global_keys() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return fail("global keys need an X11 display");
  if (!ready) keybinder_init();
  ready = true;
  return {};
}

Result<void> bind_global_key(const std::string& accelerator, std::function<void()> on_press) {
  if (!ready) return fail("global keys are not ready");
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return fail(fmt::format("{} is not a key combination", accelerator));
  unbind_global_key(accelerator);
  if (!keybinder_bind(accelerator.c_str(), on_key, nullptr))
    return fail(fmt::format("another program holds {}", accelerator));
  handlers()[accelerator] = std::move(on_press);
  return {};
}

void unbind_global_key(const std::string& accelerator) {
  if (handlers().erase(accelerator) > 0) keybinder_unbind(accelerator.c_str(), on_key);
}

}  // namespace tamlix::platform
