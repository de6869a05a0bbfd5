/*
 * Posts the raise of the main window to the main loop. A navigation first checks that the window
 * exists, then raises it and emits the route to its page.
 */
#include "window/gtk/control.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "window/gtk/app.hpp"

namespace tamlix::window::gtk {

void raise_main_window() {
  post_to_main([] {
    GtkWindow* main = find_window("main");
    if (main == nullptr) return;
    gtk_window_deiconify(main);
    gtk_widget_show(GTK_WIDGET(main));
    gtk_window_present(main);
  });
}

Result<void> navigate_main(const std::string& route) {
  // The check waits up to three seconds; no answer in that time gives the same error as a missing
  // window.
  auto found = read_on_main<bool>([] { return find_window("main") != nullptr; }, std::chrono::seconds(3));
  if (!found || !*found) return fail("the main window is not open");
  raise_main_window();
  nlohmann::ordered_json payload{{"route", route}};
  if (auto sent = core::emit("dovrin://navigate", payload, core::EventTarget::main_window); !sent)
    return fail(fmt::format("could not emit {}: {}", "dovrin://navigate", sent.error()));
  return {};
}

}  // namespace tamlix::window::gtk
