/*
 * Builds the web views of installed apps and fills the port through which the rest of the program
 * drives them. A view takes one of three forms: a child view over the main window's stage, a
 * top-level window, or an off-screen window for a background page. All three get their view from
 * app_web_view and are registered by label before they load. Later calls carry only the label and
 * look the view up afresh, so a view destroyed in between is simply not found. The code touches
 * GTK and the label maps directly and so belongs on the main thread.
 */
#include "window/gtk/watch.hpp"
#include "window/gtk/app_views.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/window_port.hpp"
#include "platform/gtk/webview.hpp"
#include "window/gtk/views.hpp"
#include "window/glass.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/schemes.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

// Apps share one web process and nothing with our pages: their context has
// no scheme but zorvapp:, no page API, and keeps no website data.
WebKitWebContext* app_context() {
  // Made at the first view and kept for the rest of the run. The scheme is registered together
  // with it, so this happens once and before any view can load a zorvapp: address.
  static WebKitWebContext* context = nullptr;
  if (context == nullptr) {
    context = webkit_web_context_new_ephemeral();
    register_app_scheme(context);
  }
  return context;
}

// What decide_app_policy has to know about the view it is called for. The signal connection owns
// it.
struct ViewNote {
  std::string id;
  bool offline = false;
};

void drop_note(gpointer data) { delete static_cast<ViewNote*>(data); }

gboolean decide_app_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
  // FALSE leaves the decision to WebKit's default handling. Only navigations and new windows are
  // judged here, not responses.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  const auto* note = static_cast<const ViewNote*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri != nullptr ? uri : "";
  // Allowed navigations go ahead. An allowed address in a new window is still refused and opens
  // nowhere, one marked for the drawer is refused here and opened there, and any other answer is a
  // plain refusal.
  const auto go = engine_needs().apps.navigation(note->id, url, note->offline);
  // A new window is always refused; its address is handled as a refused navigation.
  if (go == core::AppNavigation::allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  // The app keeps its page; the site opens beside it in the drawer.
  if (go == core::AppNavigation::open_in_drawer) (void)core::start_app_link_drawer_thread(url);
  // Tells WebKit that the decision has been made here, so no other handler takes it up.
  return TRUE;
}

void set_rect(GtkWidget* widget, const core::Rect& r) { place_on_stage(widget, r.x, r.y, r.width, r.height); }

// A view of one app's pages: its runtime before the page's first script, and
// no address but the app's own.
WebKitWebView* app_web_view(const std::string& id, const std::string& init_script, bool offline,
                            const std::optional<std::string>& background) {
  // The context can only be given when the view is created, not changed afterwards.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(app_context()));
  platform::choose_compositing(webkit_web_view_get_settings(view));
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Injected at document start, in the top frame only, so frames inside the app's page do not get
  // the runtime. The two null lists put no limit on the addresses it runs at.
  WebKitUserScript* script = webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager holds its own reference, so ours is given back.
  webkit_user_script_unref(script);
  // The note is freed by the closure's notify when the handler is disconnected, which happens at
  // the latest when the view goes.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_app_policy), new ViewNote{id, offline},
                        reinterpret_cast<GClosureNotify>(+[](gpointer data, GClosure*) { drop_note(data); }),
                        static_cast<GConnectFlags>(0));
  GdkRGBA colour{1, 1, 1, 1};
  // The colour is set only when the text parses: "#202020" is applied, while a word that GDK does
  // not know leaves the view's own default. The white above is only a starting value.
  if (background && gdk_rgba_parse(&colour, background->c_str())) webkit_web_view_set_background_color(view, &colour);
  return view;
}

// Closing an app's window ends its page at once; nothing is asked first.
gboolean on_app_window_delete(GtkWidget* window, GdkEvent*, gpointer) {
  // Read before the window is destroyed, because the child and the label stored on it go with the
  // window.
  std::string label;
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)); child != nullptr && WEBKIT_IS_WEB_VIEW(child))
    label = label_of(WEBKIT_WEB_VIEW(child));
  gtk_widget_destroy(window);
  core::debug_linef("apps: {} window closed, its app ended", label);
  // Stops GTK's default handler, which would destroy the window again. The destroy above has
  // already taken the label off the list through the handler set in add_window.
  return TRUE;
}

// A background page: an off-screen window, so the page loads and runs as in
// a visible one but is never seen and never takes the focus.
Result<void> open_hidden_window(const core::AppWindowSpec& spec) {
  auto* window = GTK_WINDOW(gtk_offscreen_window_new());
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
  // A background page gets no background colour, since nobody sees it, and offline is false as for
  // a visible app window.
  WebKitWebView* view = app_web_view(spec.id, spec.init_script, false, std::nullopt);
  gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Registered before the load starts, so the label can already be looked up while the page loads.
  add_window(spec.label, window, view);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return {};
}

Result<void> open_app_window(const core::AppWindowSpec& spec) {
  // A hidden window does not use the resizable, dark and background settings.
  if (spec.hidden) return open_hidden_window(spec);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_window_set_resizable(window, spec.resizable);
  WebKitWebView* view = app_web_view(spec.id, spec.init_script, false, spec.background);
  // The view fills the window, so its colour is the window's.
  apply_window_appearance(window, spec.dark);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  add_window(spec.label, window, view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_app_window_delete), nullptr);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return {};
}

Result<void> create_view(const core::AppViewSpec& spec) {
  GtkOverlay* stage = main_stage();
  // Checked before the view is made, so a failure leaves no view or label behind.
  if (stage == nullptr) return fail("the main window has no stage");
  WebKitWebView* view = app_web_view(spec.id, spec.init_script, spec.offline, spec.background);
  add_child_view(spec.label, view);
  // Placed before it joins the overlay, so it is never laid out over the whole stage first.
  set_rect(GTK_WIDGET(view), spec.rect);
  gtk_overlay_add_overlay(stage, GTK_WIDGET(view));
  // Attached before the load is started, so that its beginning is not missed.
  watch_app_load(view, spec.label);
  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  return {};
}

}  // namespace

// Every function in the port is a plain function or a lambda without captures, so the port holds
// no state of its own and can be copied freely. Functions that return nothing and take no callback
// do nothing for an unknown label; the others report the missing view or window.
core::AppViewPort app_view_port() {
  core::AppViewPort port;
  // An app's view over the main window's stage is a child view, its pop-out a window.
  port.labels = every_webview_label;
  port.exists = [](const std::string& label) { return find_webview(label) != nullptr; };
  port.create = create_view;
  // Also serves to move a view that is already on the stage: it only changes the margins and the
  // size request.
  port.place = [](const std::string& label, const core::Rect& rect) -> Result<void> {
    WebKitWebView* view = find_webview(label);
    if (view == nullptr) return fail("the app's view is gone");
    set_rect(GTK_WIDGET(view), rect);
    return {};
  };
  // Hiding keeps the view and its page; only close ends them.
  port.set_shown = [](const std::string& label, bool shown) {
    if (WebKitWebView* view = find_webview(label)) gtk_widget_set_visible(GTK_WIDGET(view), shown);
  };
  port.run_script = [](const std::string& label, const std::string& script) {
    // No callback is passed, so the script's result and any error are dropped. Callers that need
    // an answer use agent_script or page_script.
    if (WebKitWebView* view = find_webview(label))
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  };
  port.agent_script = [](const std::string& label, const std::string& script,
                         std::function<void(Result<std::string>)> done) {
    WebKitWebView* view = find_webview(label);
    if (view == nullptr) {
      // The callback is called at once, within this call, so a caller waiting for its answer is
      // not left hanging.
      done(fail("open the installed app first"));
      return;
    }
    evaluate_in_agent_world(view, script, std::move(done));
  };
  port.page_script = [](const std::string& label, const std::string& script,
                        std::function<void(Result<std::string>)> done) {
    WebKitWebView* view = find_webview(label);
    if (view == nullptr) {
      done(fail("open the installed app first"));
      return;
    }
    evaluate_in_world(view, script, nullptr, std::move(done));
  };
  port.navigate = [](const std::string& label, const std::string& url) {
    if (WebKitWebView* view = find_webview(label)) webkit_web_view_load_uri(view, url.c_str());
  };
  port.set_muted = [](const std::string& label, bool muted) {
    if (WebKitWebView* view = find_webview(label)) webkit_web_view_set_is_muted(view, muted);
  };
  port.focus = [](const std::string& label) {
    if (WebKitWebView* view = find_webview(label)) gtk_widget_grab_focus(GTK_WIDGET(view));
  };
  // The page is stopped before its widget is destroyed. find_window answers only for pop-outs and
  // background pages, whose window takes the view with it; a view on the stage has no such window
  // and is destroyed itself. Either way the destroy handler takes the label off its list.
  port.close = [](const std::string& label) {
    WebKitWebView* view = find_webview(label);
    if (view != nullptr) platform::stop_and_close_webview(view);
    // A window of its own goes with its page.
    if (GtkWindow* window = find_window(label)) gtk_widget_destroy(GTK_WIDGET(window));
    else if (view != nullptr) gtk_widget_destroy(GTK_WIDGET(view));
  };
  port.address = [](const std::string& label) -> std::optional<std::string> {
    WebKitWebView* view = find_webview(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // A view that has loaded nothing yet counts the same as a missing one.
    if (uri == nullptr || *uri == '\0') return std::nullopt;
    return std::string(uri);
  };
  port.other_page_in_front = [] { return her_page_shown().load() || browser_page_shown().load(); };
  port.dark = [] { return current_theme_dark(); };
  port.main_window_seen = [] {
    const core::MainWindowReading r = core::read_main_window_here();
    // All three must hold: a window that is reported visible but is minimized counts as unseen.
    return r.exists && r.visible && !r.minimized;
  };
  port.open_window = open_app_window;
  port.present_window = [](const std::string& label) -> Result<void> {
    GtkWindow* window = find_window(label);
    if (window == nullptr) return fail("the window is gone");
    // Brings a minimized window back before it is raised.
    gtk_window_deiconify(window);
    gtk_window_present(window);
    return {};
  };
  port.window_title = [](const std::string& label) -> std::optional<std::string> {
    GtkWindow* window = find_window(label);
    // Nothing means that no window has this label, which is also the answer for a view on the
    // stage. A window without a title gives an empty text instead.
    if (window == nullptr) return std::nullopt;
    const char* title = gtk_window_get_title(window);
    return std::string(title ? title : "");
  };
  port.set_window_title = [](const std::string& label, const std::string& title) {
    if (GtkWindow* window = find_window(label)) gtk_window_set_title(window, title.c_str());
  };
  return port;
}

}  // namespace tamlix::window::gtk
