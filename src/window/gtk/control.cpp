#include "window/gtk/control.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/events.hpp"
#include "window/gtk/app.hpp"

namespace tamlix::window::gtk {

namespace {

// The address of the view `pick` gives on the main thread, when it is a whole URI.
std::optional<std::string> uri_on_main(std::function<WebKitWebView*()> pick) {
  auto text = read_on_main<std::optional<std::string>>(
      [pick = std::move(pick)]() -> std::optional<std::string> {
        WebKitWebView* view = pick();
        const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        if (uri == nullptr || *uri == '\0') return std::nullopt;
        return std::string(uri);
      },
      std::chrono::seconds(3));
  if (!text || !*text) return std::nullopt;
  if (!g_uri_is_valid(text->value().c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  return **text;
}

}  // namespace

std::optional<std::string> webview_url(WebKitWebView* view) {
  return uri_on_main([view] { return view; });
}

std::optional<std::string> webview_url_of(const std::string& label) {
  return uri_on_main([label] { return find_webview(label); });
}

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
  auto found = read_on_main<bool>([] { return find_window("main") != nullptr; }, std::chrono::seconds(3));
  if (!found || !*found) return fail("the main window is not open");
  raise_main_window();
  nlohmann::ordered_json payload{{"route", route}};
  if (auto sent = core::emit("dovrin://navigate", payload, core::EventTarget::main_window); !sent)
    return fail(fmt::format("could not emit {}: {}", "dovrin://navigate", sent.error()));
  return {};
}

FrontProcessCall front_process_call() {
  // A private window-server call of the other system; X11 has no counterpart,
  // so callers always take their other means of naming the front program.
  return {};
}

}  // namespace tamlix::window::gtk
