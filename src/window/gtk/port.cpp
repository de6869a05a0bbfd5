#include "window/gtk/port.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "dispatch/handler.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/lifecycle.hpp"
#include "window/gtk/rig_dialogs.hpp"
#include "window/gtk/views.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

bool is_own_page_address(const std::string& url) {
  auto own = dispatch::own_origins();
  return std::find(own.begin(), own.end(), page_origin(url)) != own.end();
}

Result<void> open_window(const core::WindowRequest& request) {
  if (request.label.empty()) return fail("a window needs a label");
  if (GtkWindow* open = find_window(request.label)) {
    gtk_window_present(open);
    return {};
  }
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, request.title.empty() ? "Tamlix" : request.title.c_str());
  gtk_window_set_default_size(window, request.width, request.height);
  WebKitWebView* view = is_own_page_address(request.url) ? new_page_view(request.label) : new_outside_view(request.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  add_window(request.label, window, view);
  webkit_web_view_load_uri(view, request.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return {};
}

Result<void> close_window(const std::string& label) {
  GtkWindow* window = find_window(label);
  if (window == nullptr) return fail(fmt::format("no window {} is open", label));
  gtk_widget_destroy(GTK_WIDGET(window));
  return {};
}

Result<void> navigate_window(const std::string& label, const std::string& url) {
  WebKitWebView* view = find_webview(label);
  if (view == nullptr) return fail(fmt::format("no window {} is open", label));
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

}  // namespace

core::WindowPort window_port() {
  core::WindowPort port;
  port.post_to_main = [](std::function<void()> step) -> Result<void> {
    if (!post_to_main(std::move(step))) return fail("the event loop has ended");
    return {};
  };
  port.read_main_window = read_main_state;
  port.is_open = [](const std::string& label) { return find_window(label) != nullptr; };
  port.open = open_window;
  port.close = close_window;
  port.navigate = navigate_window;
  port.emit = emit_to_pages;
  port.choose_file = [](const std::string& message, std::function<void(std::optional<std::string>)> done) {
    choose_one_file(find_window("main"), message, std::move(done));
  };
  return port;
}

}  // namespace tamlix::window::gtk
