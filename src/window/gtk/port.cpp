/*
 * Fills the window port, the table through which the core opens, closes, moves to an address and
 * inspects windows. Windows are found by label: what opens one registers it with its view, and
 * later calls look the label up again instead of keeping pointers. Ordinary windows get a page
 * view or an outside view according to their address, while sheets get a page view and report
 * their end through a callback. The owner's question is the one step here that blocks its caller
 * until the main thread has answered.
 */
#include "window/gtk/port.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

#include <fmt/format.h>

#include "dispatch/handler.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/lifecycle.hpp"
#include "window/gtk/page_pdf.hpp"
#include "window/gtk/picture_codec.hpp"
#include "window/gtk/rig_dialogs.hpp"
#include "window/gtk/rig_ops.hpp"
#include "window/gtk/views.hpp"
#include "window/gtk/watch.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

// Compares whole origins and not the start of the text, so an address that merely begins like one
// of ours does not match.
bool is_own_page_address(const std::string& url) {
  auto own = dispatch::own_origins();
  return std::find(own.begin(), own.end(), page_origin(url)) != own.end();
}

// A window of ours around one view, loading the request's address, shown.
GtkWindow* window_with_view(const core::WindowRequest& request, WebKitWebView* view) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, request.title.empty() ? "Tamlix" : request.title.c_str());
  gtk_window_set_default_size(window, request.width, request.height);
  // One limit above zero is enough to set the hint; the other is then passed as it is.
  if (request.min_width > 0 || request.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = request.min_width;
    hints.min_height = request.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Registered before the load starts, so lookups by label already work when the page's first
  // signals arrive.
  add_window(request.label, window, view);
  webkit_web_view_load_uri(view, request.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return window;
}

Result<void> open_window(const core::WindowRequest& request) {
  if (request.label.empty()) return fail("a window needs a label");
  // A label stands for one window: asking again brings the open one forward and leaves its page as
  // it is, without loading the request's address.
  if (GtkWindow* open = find_window(request.label)) {
    gtk_window_present(open);
    return {};
  }
  // The kind of view is settled here from the first address.
  WebKitWebView* view = is_own_page_address(request.url) ? new_page_view(request.label) : new_outside_view(request.label);
  window_with_view(request, view);
  return {};
}

// The page: no way to call the program, never one of our pages.
Result<void> open_outside(const core::WindowRequest& request) {
  window_with_view(request, new_outside_view(request.label));
  return {};
}

Result<void> close_window(const std::string& label) {
  GtkWindow* window = find_window(label);
  if (window == nullptr) return fail(fmt::format("no window {} is open", label));
  // Destroying sends no delete-event, so a handler that refuses to close has no say here.
  gtk_widget_destroy(GTK_WIDGET(window));
  return {};
}

Result<void> navigate_window(const std::string& label, const std::string& url) {
  WebKitWebView* view = find_webview(label);
  if (view == nullptr) return fail(fmt::format("no window {} is open", label));
  webkit_web_view_load_uri(view, url.c_str());
  return {};
}

// Empty optional when no such window is open, empty text when it is open but has no address yet.
std::optional<std::string> window_address(const std::string& label) {
  if (find_window(label) == nullptr) return std::nullopt;
  WebKitWebView* view = find_webview(label);
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return std::string(uri != nullptr ? uri : "");
}

std::optional<core::WindowGeometry> geometry_of(const std::string& label) {
  GtkWindow* window = find_window(label);
  // Position and size mean little before the window is realized, so there is no answer until then.
  if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  if (w <= 0 || h <= 0) return std::nullopt;
  // GTK gives logical pixels; the placement works from physical ones and the scale.
  const double s = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // With a scale of 2, a window at x 100 and 800 wide is reported at 200 and 1600 wide.
  return core::WindowGeometry{s, x * s, y * s, w * s, h * s};
}

void on_sheet_destroyed(GtkWidget*, gpointer data) {
  auto* gone = static_cast<std::function<void()>*>(data);
  if (*gone) (*gone)();
}

// Builds the sheet fully before showing it: size, place, view, callbacks, then the load. The
// destroyed callback runs however the window goes, be it closed by its page, by close_window or by
// the window manager.
Result<void> open_sheet(const core::SheetRequest& spec, std::function<void()> destroyed) {
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (window == nullptr) return fail("the window system made no window");
  gtk_window_set_title(window, "Purchase");
  gtk_window_set_default_size(window, spec.width, spec.height);
  // A window that cannot be resized takes its size from what its content requests, so the default
  // size alone would not hold.
  gtk_widget_set_size_request(GTK_WIDGET(window), spec.width, spec.height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_focus_on_map(window, TRUE);
  gtk_window_set_accept_focus(window, TRUE);
  if (spec.parent)
    if (GtkWindow* parent = find_window(*spec.parent)) gtk_window_set_transient_for(window, parent);
  // Both coordinates are needed to place the sheet; with only one it is centred. Fractions are cut
  // off.
  if (spec.x && spec.y) gtk_window_move(window, static_cast<int>(*spec.x), static_cast<int>(*spec.y));
  else gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  WebKitWebView* view = new_page_view(spec.label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  add_window(spec.label, window, view);
  // Clear window and page: the card draws its own shape and shadow.
  clear_window_backgrounds(window, view);
  // The callback lives on the heap because the signal outlasts this call. The second function
  // deletes it when GLib drops the connection, so the handler itself must not.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_sheet_destroyed), new std::function<void()>(std::move(destroyed)),
                        +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        static_cast<GConnectFlags>(0));
  // The page closes its own window once it has shown the end.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }), window);
  webkit_web_view_load_uri(view, page_url(spec.page).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return {};
}

// The owner's answer, asked over the labelled window when it is open, else
// over the main window; the asking thread waits.
bool ask_owner_over(const std::string& label, const std::string& question, const std::string& text,
                    const std::string& button) {
  // Shared, because a promise cannot be copied while a std::function needs a step that can be. The
  // step also holds its own copies of the texts.
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  const bool posted = post_to_main([=] {
    GtkWindow* parent = find_window(label);
    if (parent == nullptr) parent = find_window("main");
    // The question goes in as an argument to "%s", so a percent sign in it is shown and not read
    // as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    if (!text.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, button.c_str(), GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    // Runs a nested main loop until there is a response, so other events are still handled while
    // the question is up.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Only the accepting button means yes; Cancel, Escape or closing the dialog all count as no.
    answer->set_value(response == GTK_RESPONSE_ACCEPT);
  });
  // A step that could not be posted will never answer, so the wait is skipped and the answer is
  // no. The wait blocks this thread, so the main loop has to be running on another.
  return posted && result.get();
}

}  // namespace

// Joins the functions above with those of the neighbouring modules. Entries that use GTK directly
// expect the main thread; post_to_main is the way there from others.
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
  port.quit = [] {
    // Runs before the loop is told to stop, so the clean-up starts while the main loop is still
    // there.
    on_exit();
    gtk_main_quit();
  };
  port.choose = [](const core::ChooseRequest& request, std::function<void(std::optional<std::string>)> done) {
    // The chooser is tied to the main window, whichever window's page asked for it.
    choose_one_path(find_window("main"), request, std::move(done));
  };
  port.ask_owner = ask_owner_over;
  port.has_focus = [](const std::string& label) {
    GtkWindow* window = find_window(label);
    return window != nullptr && gtk_window_is_active(window);
  };
  port.open_outside = open_outside;
  port.open_sheet = open_sheet;
  port.address = window_address;
  port.geometry = geometry_of;
  port.on_main_thread = is_main_thread;
  port.view_exists = view_exists_now;
  port.run_script = run_script_in;
  port.reload = reload_view;
  port.end_web_process = end_web_process;
  port.probe = probe_view;
  port.is_shown = window_shown_now;
  port.snapshot_png = webview_snapshot_png;
  port.set_appearance = webview_set_appearance;
  port.page_pdf = render_page_to_pdf;
  port.measure_picture = measure_picture;
  port.picture_to_jpeg = picture_to_jpeg;
  port.desktop_picture_path = desktop_picture_path;
  return port;
}

}  // namespace tamlix::window::gtk
