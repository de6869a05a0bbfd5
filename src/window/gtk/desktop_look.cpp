/*
 * Works out whether the desktop is dark from the portal's answer and the GTK theme, and tells the
 * pages when the combined answer flips. Both change handlers take the old answer before they write
 * their part of the state, then pass it to tell_pages, which compares it with the new one.
 */
#include "window/gtk/desktop_look.hpp"

#include <gtk/gtk.h>

#include <string>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "platform/gtk/desktop_look.hpp"

namespace tamlix::window::gtk {
namespace {

// Written and read on the main thread only.
platform::DesktopLook portal_look = platform::DesktopLook::unknown;
bool theme_dark = false;
bool prefer_dark_at_start = false;

bool theme_name_dark() {
  gchar* name = nullptr;
  // g_object_get hands over a copy of the string, hence the g_free. A theme called Adwaita-dark
  // counts as dark, whatever its letter case.
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  const bool dark = name != nullptr && core::ascii_lower(name).find("dark") != std::string::npos;
  g_free(name);
  return dark;
}

bool desktop_dark() {
  if (portal_look != platform::DesktopLook::unknown) return portal_look == platform::DesktopLook::dark;
  return theme_dark;
}

void tell_pages(bool before) {
  const bool now = desktop_dark();
  if (now == before) return;
  core::debug_linef("desktop look: now {}", now ? "dark" : "light");
  if (auto told = core::emit("tamlix://desktop-look", desktop_look_answer()); !told)
    core::debug_linef("desktop look: the pages were not told: {}", told.error());
}

void on_theme_name(GObject*, GParamSpec*, gpointer) {
  const bool before = desktop_dark();
  // GTK's dark switch is not read again here, since by now it may hold this program's own choice;
  // the value saved at the start stands in.
  theme_dark = prefer_dark_at_start || theme_name_dark();
  tell_pages(before);
}

}  // namespace

void follow_desktop_look() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean prefer = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, nullptr);
  prefer_dark_at_start = prefer != FALSE;
  theme_dark = prefer_dark_at_start || theme_name_dark();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_name), nullptr);
  platform::watch_desktop_look([](platform::DesktopLook look) {
    const bool before = desktop_dark();
    portal_look = look;
    tell_pages(before);
  });
}

nlohmann::ordered_json desktop_look_answer() {
  nlohmann::ordered_json answer;
  answer["dark"] = desktop_dark();
  answer["from"] = portal_look != platform::DesktopLook::unknown ? "portal" : "theme";
  return answer;
}

}  // namespace tamlix::window::gtk
