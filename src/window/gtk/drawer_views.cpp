/*
 * Builds and drives the web views of the drawer's tabs, the pop-ups they open and the hidden
 * views, and hands them out as a port of functions. Most port calls check a locked set of names,
 * post their work to the main thread, and wait on a channel if they need an answer. WebKit's
 * signals travel the other way, into the drawer's callbacks, which decide what may load, open or
 * download. The view maps belong to the main thread. drawer_view_port must run before the first
 * view is built, because the shared web context takes its data folder only once.
 */
#include "window/gtk/watch.hpp"
#include "window/gtk/drawer_views.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gio/gunixinputstream.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/handoff.hpp"
#include "core/tab_port.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "platform/gtk/webview.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/drawer_keys.hpp"
#include "window/gtk/views.hpp"
#include "window/gtk/web_view_utils.hpp"

namespace tamlix::window::gtk {

namespace fs = std::filesystem;

namespace {

constexpr auto kBuildWait = std::chrono::seconds(10);
constexpr auto kReadWait = std::chrono::seconds(3);
constexpr const char* kNoTab = "nothing is open in that tab";
constexpr const char* kNoAnswer = "the page did not answer in time (it may be loading)";

// ---- What the main thread keeps ----

struct TabView {
  WebKitWebView* view = nullptr;
  // Set by WebKit's insecure-content signal, cleared when a new load starts, and reported by
  // tls_of.
  bool insecure_parts = false;
  std::string posted_uri;  // the last navigation sent with a method other than GET
};

// Null until context_for_tabs first runs, then shared by the tabs and the hidden views, which
// therefore see the same cookies; protected tabs are built ephemeral.
WebKitWebContext* tab_context = nullptr;
// When unset, the context is ephemeral and leaves nothing on disk.
std::optional<fs::path> data_folder;

const core::TabViewEvents& drawer() { return engine_needs().drawer; }

std::map<std::uint32_t, TabView>& tab_views() {
  // Allocated once and never freed, so a view destroyed late during exit still finds the map.
  static auto* v = new std::map<std::uint32_t, TabView>();
  return *v;
}

// Which tabs have a view, for any thread.
std::mutex made_lock;
std::set<std::uint32_t>& made() {
  static auto* m = new std::set<std::uint32_t>();
  return *m;
}

// A true answer can be out of date by the time a posted step runs, so the steps look the view up
// again on the main thread.
bool has_view(std::uint32_t tab) {
  std::lock_guard lock(made_lock);
  return made().contains(tab);
}

void mark_made(std::uint32_t tab, bool yes) {
  std::lock_guard lock(made_lock);
  if (yes) made().insert(tab);
  else made().erase(tab);
}

// The map has no lock, so this is for the main thread only. A tab without a view gives null.
WebKitWebView* view_of(std::uint32_t tab) {
  auto it = tab_views().find(tab);
  return it == tab_views().end() ? nullptr : it->second.view;
}

// Reads the number that build_here stored on the view; a view without one gives 0.
std::uint32_t tab_of(WebKitWebView* view) {
  return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(view), "tamlix-tab"));
}

std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// What a tab's view loads for a drawer address: local files through the drawer's own scheme.
std::string load_address(const std::string& address) {
  // An address that does not parse, or that has a scheme other than file, is loaded as it stands.
  auto url = core::parse_web_url(address);
  if (url && url->scheme == "file") return drawer().file_page_address(*url);
  return address;
}

// If the thread cannot start, the job is dropped and only the log tells of it.
void hand_off(std::function<void()> job) {
  if (auto started = core::start_detached("", std::move(job)); !started)
    core::debug_linef("browser: could not start a worker ({})", started.error());
}

// Runs `step` on the main thread and waits for its answer (at once when on it).
template <class T>
std::optional<T> on_main(std::function<T()> step, std::chrono::milliseconds limit) {
  return read_on_main<T>(std::move(step), limit);
}

// ---- The file scheme ----

void refuse_request(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  // The request does not take the error over, so it is freed here.
  g_error_free(error);
}

void serve_file_page(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto reply = drawer().serve_file_page(uri != nullptr ? uri : "");
  if (!reply) {
    core::debug_linef("browser: refused a file page: {}", reply.error());
    return refuse_request(request, reply.error());
  }
  GInputStream* stream = nullptr;
  gint64 size = -1;
  // An empty file name means the drawer wrote the page itself and the body holds it; otherwise the
  // reply carries an already opened file.
  if (reply->file.empty()) {
    // g_bytes_new copies the body, so the stream can be read after the reply is gone. The stream
    // keeps its own reference to the bytes, which is why ours is dropped below.
    GBytes* bytes = g_bytes_new(reply->body.data(), reply->body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    size = static_cast<gint64>(reply->body.size());
    g_bytes_unref(bytes);
  } else {
    // The file the drawer allowed, as it was opened then: never its name opened again.
    if (!reply->opened) return refuse_request(request, "could not read the file");
    // release gives the descriptor up and TRUE makes the stream close it, so it is closed once, by
    // the stream.
    stream = g_unix_input_stream_new(reply->opened.release(), TRUE);
    size = static_cast<gint64>(reply->size);
  }
  webkit_uri_scheme_request_finish(request, stream, size, reply->mime.c_str());
  // The request holds its own reference for as long as it reads.
  g_object_unref(stream);
}

// ---- Downloads ----

std::atomic<std::uint64_t> next_download{1};

std::string download_source(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const std::string label = view != nullptr ? label_of(view) : "";
  // Drops the 15 characters of the prefix, so "browser-signin-3" becomes "popup 3". Other labels
  // are reported whole, and a download without a view has an empty source.
  if (label.starts_with("browser-signin-")) return "popup " + label.substr(15);
  return label;
}

std::string download_uri(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

void download_ended(WebKitDownload* download, bool ok) {
  const auto key = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), "tamlix-download"));
  // After a failure WebKit emits "failed" and then "finished" too. The mark lets the first one
  // count, so a failed download is not reported again as a success.
  if (g_object_get_data(G_OBJECT(download), "tamlix-ended") != nullptr) return;
  g_object_set_data(G_OBJECT(download), "tamlix-ended", GINT_TO_POINTER(1));
  std::optional<fs::path> final_path;
  // Both a file URI and an absolute path are accepted here. Anything else, or no destination at
  // all, leaves final_path empty.
  if (const char* destination = webkit_download_get_destination(download)) {
    if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
      final_path = fs::path(path);
      g_free(path);
    } else if (destination[0] == '/') {
      final_path = fs::path(destination);
    }
  }
  drawer().download_finished(key, download_source(download), download_uri(download), final_path, ok);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto key = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), "tamlix-download"));
  // Keeps the download alive until the drawer answers, which may be much later. The posted step
  // drops this reference, so the answer callback must be called exactly once: a second call would
  // release a reference it does not hold.
  g_object_ref(download);
  drawer().download_requested(
      key, download_source(download), download_uri(download), suggested != nullptr ? suggested : "",
      [download](std::optional<fs::path> destination) {
        post_to_main([download, destination] {
          if (destination) {
            // With overwriting off, a file that already exists at the destination makes the
            // download fail instead of being replaced. This has to be set before the destination
            // is given.
            webkit_download_set_allow_overwrite(download, FALSE);
            if (gchar* uri = g_filename_to_uri(destination->c_str(), nullptr, nullptr)) {
              webkit_download_set_destination(download, uri);
              g_free(uri);
            }
          } else {
            // No destination is the drawer's way of refusing the download.
            webkit_download_cancel(download);
          }
          g_object_unref(download);
        });
      });
  // TRUE tells WebKit that the destination is being decided here, even though it may be set only
  // later.
  return TRUE;
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The number is stored before the handlers are connected, because they read it back to name the
  // download. Counting from 1 keeps 0, which an object without the data would give, from being a
  // real download.
  g_object_set_data(G_OBJECT(download), "tamlix-download", GSIZE_TO_POINTER(next_download.fetch_add(1)));
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) { download_ended(d, true); }),
                   nullptr);
  g_signal_connect(download, "failed",
                   G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) { download_ended(d, false); }), nullptr);
}

// ---- Sign-in pop-ups ----

struct Popup {
  std::uint32_t n = 0;
  // Passed on to any window this pop-up opens, so a chain of pop-ups still counts as the first
  // tab's.
  std::uint32_t opener = 0;  // the tab that opened it
  core::PopupKind kind = core::PopupKind::page;
  GtkWindow* window = nullptr;
};

// Declared early because show_popup connects it, while it leads back to show_popup through
// related_view and ready_to_show.
GtkWidget* create_for_popup(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

void popup_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(popup->window, drawer().popup_title(popup->kind, title != nullptr ? title : "").c_str());
}

gboolean decide_for_popup(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  // Only navigations and new windows are judged here; how to treat a response is left to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = webkit_uri_request_get_http_method(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The pop-up's number goes in with its bits flipped, so pop-up 1 is noted as 4294967294 and
    // does not collide with a low tab number.
    if (method != nullptr && g_ascii_strcasecmp(method, "GET") != 0) drawer().form_posted(~popup->n);
    return FALSE;
  }
  auto url = core::parse_web_url(webkit_uri_request_get_uri(request));
  // An address that does not parse is left to WebKit's default rather than refused.
  if (!url) return FALSE;
  if (drawer().popup_may_navigate(popup->n, *url)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void popup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
  // A pop-up's page goes over https too, as the tabs' pages do.
  if (auto secure = drawer().popup_upgrade(uri_of(view))) {
    // The plain load is stopped before the secure one starts. The new load comes back through this
    // handler and goes on once popup_upgrade has nothing left to change.
    webkit_web_view_stop_loading(view);
    webkit_web_view_load_uri(view, secure->c_str());
  }
}

void show_popup(WebKitWebView* view, std::uint32_t opener, const core::WebUrl& url, bool has_size) {
  // The window is still null here and is filled in below, before a handler that uses it is
  // connected.
  auto* popup = new Popup{drawer().next_popup_number(), opener, drawer().popup_kind(url, has_size), nullptr};
  const std::string label = drawer().popup_label(popup->n);
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{0, 0, 0, 0};
  webkit_window_properties_get_geometry(props, &geometry);
  const bool sign_in = popup->kind == core::PopupKind::sign_in;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  popup->window = window;
  // Each side falls back on its own: a sign-in page that asks for a width of 700 and no height
  // gets 700 by 640.
  gtk_window_set_default_size(window, geometry.width > 0 ? geometry.width : (sign_in ? 500 : 1000),
                              geometry.height > 0 ? geometry.height : (sign_in ? 640 : 820));
  // A position is used only along with a full size, and 0,0 is taken as no position given.
  if (geometry.width > 0 && geometry.height > 0 && (geometry.x != 0 || geometry.y != 0))
    gtk_window_move(window, geometry.x, geometry.y);
  gtk_window_set_title(window, sign_in ? "Sign in" : "Tamlix");
  if (GtkWindow* main = find_window("main")) gtk_window_set_transient_for(window, main);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  add_window(label, window, view);
  // The window owns the record and deletes it when it goes. The handlers connected below only
  // borrow the pointer.
  g_object_set_data_full(G_OBJECT(window), "tamlix-popup", popup, [](gpointer p) { delete static_cast<Popup*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_for_popup), popup);
  g_signal_connect(view, "create", G_CALLBACK(create_for_popup), popup);
  g_signal_connect(view, "notify::title", G_CALLBACK(popup_title_changed), popup);
  g_signal_connect(view, "load-changed", G_CALLBACK(popup_load_changed), nullptr);
  // A page that closes itself takes the whole window with it, not just the view.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer w) { gtk_widget_destroy(GTK_WIDGET(w)); }),
                   window);
  core::debug_linef("browser: tab {} opened {} {} to {}", opener, drawer().popup_kind_text(popup->kind), popup->n,
                    url.host.empty() ? url.scheme : url.host);
  gtk_widget_show_all(GTK_WIDGET(window));
}

// Carries what the create handler knew over to ready_to_show, which runs later, once WebKit has
// the window's properties.
struct Asked {
  std::uint32_t opener = 0;
  core::WebUrl url;
  bool posted = false;
};

// The view WebKit made for a new window: a pop-up when the page asked for
// one it needs (a size, a posted form, a sign-in page, a blank window), else
// its address opens as a tab beside the one that asked.
void ready_to_show(WebKitWebView* view, gpointer data) {
  // Takes the record over, so it is freed on both ways out of this function.
  std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
  GdkRectangle geometry{0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  const bool has_size = geometry.width > 0 && geometry.height > 0;
  if (drawer().wants_popup(asked->url, has_size, asked->posted)) {
    show_popup(view, asked->opener, asked->url, has_size);
    return;
  }
  // No container owns this view, so a reference is held across the destroy and then dropped to let
  // it go.
  g_object_ref_sink(view);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  // The number and address are copied into the job, because the record is freed when this function
  // returns.
  hand_off([opener = asked->opener, url = asked->url] { drawer().open_tab_beside(opener, url); });
}

GtkWidget* related_view(WebKitWebView* from, std::uint32_t opener, const core::WebUrl& url, bool posted) {
  // WebKit requires the view returned from "create" to be related to the one that asked. It also
  // takes over that view's context and session.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(from));
  auto* asked = new Asked{opener, url, posted};
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ready_to_show), asked);
  return GTK_WIDGET(view);
}

GtkWidget* create_for_popup(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* popup = static_cast<Popup*>(data);
  auto url = core::parse_web_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (!url) return nullptr;
  const core::NewWindowAnswer answer = drawer().popup_new_window(popup->n, *url);
  // Returning null tells WebKit to open no window.
  if (!answer.make_view) return nullptr;
  return related_view(view, popup->opener, *url, answer.posted);
}

// ---- A tab's handlers ----

GtkWidget* create_for_tab(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  const std::uint32_t tab = tab_of(view);
  auto url = core::parse_web_url(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (!url) return nullptr;
  // The method is not looked at here. WebKit asks decide_for_tab first, which notes a posted form
  // with form_posted, and the drawer's answer says whether the new window carries one.
  const core::NewWindowAnswer answer = drawer().tab_new_window(tab, *url);
  if (!answer.make_view) return nullptr;
  return related_view(view, tab, *url, answer.posted);
}

bool attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (value == nullptr) return false;
  std::string_view disposition = value;
  // Only the part before the first semicolon counts: "attachment; filename=a.pdf" is cut to
  // "attachment". Without a semicolon find gives npos and the whole value is kept.
  disposition = core::trim_text(disposition.substr(0, disposition.find(';')));
  return g_ascii_strcasecmp(std::string(disposition).c_str(), "attachment") == 0;
}

// Returns TRUE once it has settled a decision itself and FALSE to leave it to WebKit. The order
// matters: responses first, then the program's own links, new windows, and last the ordinary
// navigations that frame_may_navigate judges.
gboolean decide_for_tab(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  const std::uint32_t tab = tab_of(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    // What the server marks as an attachment is saved even if WebKit could show it, and so is a
    // type WebKit cannot show.
    if (attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* method = webkit_uri_request_get_http_method(request);
  // A missing or empty method counts as GET.
  const bool posted = method != nullptr && *method != '\0' && g_ascii_strcasecmp(method, "GET") != 0;
  const char* address = webkit_uri_request_get_uri(request);
  // The program's own links go where a launch link would, when the owner clicked one; a page
  // that sends itself to one on its own gets nothing.
  if (address != nullptr && drawer().is_own_link(address)) {
    // Checked before the new-window branch, so one of these links is caught whether it would open
    // in place or in a new window.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action))
      drawer().open_own_link(address);
    else
      core::debug_linef("deep_link origin=drawer url={} ignored: no click of the owner's", address);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (posted) drawer().form_posted(tab);
    return FALSE;
  }
  if (posted && address != nullptr) {
    auto it = tab_views().find(tab);
    // Kept until the load starts, because the load signals carry the address but not the method.
    if (it != tab_views().end()) it->second.posted_uri = address;
  }
  auto url = core::parse_web_url(address != nullptr ? address : "");
  if (!url) return FALSE;
  if (!drawer().frame_may_navigate(tab, *url)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A local file allowed to a tab loads through the drawer's scheme, which
  // answers only what the page folders let it read.
  if (url->scheme == "file") {
    webkit_policy_decision_ignore(decision);
    // The new address uses the drawer's scheme instead of file, so when this load comes back
    // through the handler it does not enter this branch again.
    webkit_web_view_load_uri(view, drawer().file_page_address(*url).c_str());
    return TRUE;
  }
  return FALSE;
}

void tab_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const std::uint32_t tab = tab_of(view);
  const std::string uri = uri_of(view);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    // Only the main frame's load reaches here: the drawer's turns before the request go on (stop, then route).
    if (drawer().pre_request(tab, uri) || !drawer().main_frame_may_show(tab, uri)) {
      // pre_request is asked first, and main_frame_may_show only if it did not already deal with
      // the load. A load stopped here is not reported through load_moved.
      webkit_web_view_stop_loading(view);
      return;
    }
    bool posted = false;
    if (auto it = tab_views().find(tab); it != tab_views().end()) {
      it->second.insecure_parts = false;
      // A form posted to /login marks the load of /login. If the server then redirects to /home,
      // the mark has already been cleared, so /home counts as an ordinary page.
      posted = !it->second.posted_uri.empty() && it->second.posted_uri == uri;
      it->second.posted_uri.clear();
    }
    // The handler starts the tab's page watch record afresh; whether the page
    // is a form's answer is known only here.
    drawer().load_moved(tab, core::TabLoadPhase::started, uri);
    drawer().page_posted(tab, posted);
    return;
  }
  // Started and redirected have returned above, which leaves only committed and finished.
  const core::TabLoadPhase phase =
      event == WEBKIT_LOAD_FINISHED ? core::TabLoadPhase::finished : core::TabLoadPhase::committed;
  drawer().load_moved(tab, phase, uri);
}

gboolean tab_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError*, gpointer) {
  drawer().load_failed(tab_of(view), uri_of(view));
  // FALSE lets WebKit go on to show its own error page.
  return FALSE;
}

void tab_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  drawer().title_changed(tab_of(view), title != nullptr ? title : "", uri_of(view));
}

void tab_insecure_content(WebKitWebView* view, WebKitInsecureContentEvent, gpointer) {
  if (auto it = tab_views().find(tab_of(view)); it != tab_views().end()) it->second.insecure_parts = true;
}

// A page's passkey request waits in the page; the keeper answers it, or the
// drawer's passkey bar asks the owner.
void passkey_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const std::uint32_t tab = tab_of(static_cast<WebKitWebView*>(data));
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Anything but the exact string "create" is treated as "get", including a message that is not a
  // string.
  std::string op = "get";
  if (value != nullptr && jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    if (chars != nullptr && std::string_view(chars) == "create") op = "create";
    g_free(chars);
  }
  drawer().passkey(tab, std::move(op));
}

// Escape or "f" from a previewed page's key script; any other word is dropped.
void preview_key_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The drawer may leave preview_key unset, and then the message is dropped.
  if (value == nullptr || !jsc_value_is_string(value) || !drawer().preview_key) return;
  gchar* chars = jsc_value_to_string(value);
  const std::string key = chars != nullptr ? chars : "";
  g_free(chars);
  if (key == "Escape" || key == "f") drawer().preview_key(tab_of(static_cast<WebKitWebView*>(data)), key);
}

// What the keeper's cards and save watch post, from their own script world:
// handled on a short thread each, and never written to the log. The keeper
// runs its scripts in the top frame only, so a message comes from the page
// the view shows.
void keeper_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  const std::uint32_t tab = tab_of(view);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* chars = jsc_value_to_string(value);
  std::string text = chars != nullptr ? chars : "";
  g_free(chars);
  // The host comes from the view's own address, not from the message, and is read here because a
  // worker thread must not touch the view. An address that does not parse gives an empty host.
  auto url = core::parse_web_url(uri_of(view));
  std::string host = url ? url->host : "";
  // The lambda is mutable so that the text can be moved out of it rather than copied.
  hand_off([tab, host = std::move(host), text = std::move(text)]() mutable {
    drawer().keeper_message(tab, host, std::move(text));
  });
}

void tab_view_destroyed(GtkWidget* widget, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  const std::uint32_t tab = tab_of(view);
  auto it = tab_views().find(tab);
  // If the tab's number already belongs to a newer view, the end of the old one must not remove
  // the new one's records.
  if (it == tab_views().end() || it->second.view != view) return;
  // All the records go before view_gone is called. The drawer may ask for a new view in reply, and
  // build_here does nothing while view_of still finds the old one.
  tab_views().erase(it);
  mark_made(tab, false);
  remove_drawer_view(widget);
  // Gone with its window rather than closed: the record stays and gets a view again.
  drawer().view_gone(tab);
}

WebKitWebContext* context_for_tabs() {
  if (tab_context != nullptr) return tab_context;
  WebKitWebsiteDataManager* manager = nullptr;
  // With a folder, cookies and cache last from one run to the next, in a directory kept apart for
  // the drawer. Without one they live only as long as the context.
  if (data_folder) {
    const std::string data = (*data_folder / "webkit" / "drawer" / "data").string();
    const std::string cache = (*data_folder / "webkit" / "drawer" / "cache").string();
    manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                       data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  tab_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager.
  g_object_unref(manager);
  const std::string scheme = drawer().file_scheme;
  // A scheme can be registered only once in a context, so this sits in the branch that makes it,
  // ahead of the first view that could load a file page.
  webkit_web_context_register_uri_scheme(tab_context, scheme.c_str(), serve_file_page, nullptr, nullptr);
  g_signal_connect(tab_context, "download-started", G_CALLBACK(download_started), nullptr);
  return tab_context;
}

Result<void> build_here(const core::TabViewBuild& b) {
  GtkWindow* main = find_window("main");
  GtkOverlay* stage = main_stage();
  if (main == nullptr || stage == nullptr) return fail("the main window is not open");
  // Building a tab that already has a view succeeds and changes nothing, not even its address or
  // place.
  if (view_of(b.tab) != nullptr) return {};
  // Each view gets its own manager, because the message handlers below receive the view as their
  // data and could not otherwise tell which tab is speaking.
  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  for (const core::TabScript& s : b.scripts) {
    // Injected at document start, so they run before the page's own scripts; all_frames decides
    // whether inner frames get them too.
    WebKitUserScript* script = webkit_user_script_new(
        s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  platform::safari_user_agent(settings);
  platform::choose_compositing(settings);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The drawer decides which windows a page may open (after his click), not WebKit's own gesture rule.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The context and is-ephemeral can be given only at construction, so they are passed here rather
  // than set afterwards. A protected tab thus keeps its cookies and storage out of the shared
  // data.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for_tabs(),
                                            "user-content-manager", scripts, "settings", settings, "is-ephemeral",
                                            b.protected_tab ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (view == nullptr) {
    g_object_unref(scripts);
    return fail("could not open the browser: WebKit made no web view");
  }
  // Stored before the signals are connected, since the handlers find their tab through this number
  // and would read 0 without it.
  g_object_set_data(G_OBJECT(view), "tamlix-tab", GUINT_TO_POINTER(b.tab));
  add_child_view(core::tab_label(b.tab), view);
  // The signal is connected before the handler is registered, so a message cannot arrive with
  // nobody listening.
  g_signal_connect(scripts, "script-message-received::tamlixPasskey", G_CALLBACK(passkey_message), view);
  webkit_user_content_manager_register_script_message_handler(scripts, "tamlixPasskey");
  // A protected tab gets the passkey channel only: neither the keeper nor the preview keys can
  // post from it.
  if (!b.protected_tab) {
    g_signal_connect(scripts, "script-message-received::tamlixTessmoorSave", G_CALLBACK(keeper_message), view);
    // Registered in the same script world that port.keeper_script runs in, so the page's own
    // scripts do not see this handler.
    webkit_user_content_manager_register_script_message_handler_in_world(scripts, "tamlixTessmoorSave",
                                                                         "tamlix-tessmoor-save");
    g_signal_connect(scripts, "script-message-received::tamlixPreviewKey", G_CALLBACK(preview_key_message), view);
    webkit_user_content_manager_register_script_message_handler(scripts, "tamlixPreviewKey");
  }
  g_object_unref(scripts);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_for_tab), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(create_for_tab), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(tab_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(tab_load_failed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(tab_title_changed), nullptr);
  g_signal_connect(view, "insecure-content-detected", G_CALLBACK(tab_insecure_content), nullptr);
  watch_web_process(view);
  g_signal_connect(view, "destroy", G_CALLBACK(tab_view_destroyed), nullptr);
  // Each tab is laid on the stage over its own rectangle only, so a drop or a
  // click beside it still reaches the page.
  place_on_stage(GTK_WIDGET(view), b.x, b.y, b.width, b.height);
  gtk_overlay_add_overlay(stage, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Recorded before the load below, because the load handlers look the tab up to set and clear its
  // marks.
  tab_views()[b.tab] = TabView{view, false, {}};
  mark_made(b.tab, true);
  add_drawer_view(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, load_address(b.url).c_str());
  return {};
}

// ---- The port's members ----

Result<void> post_view(std::uint32_t tab, std::function<void(WebKitWebView*)> step) {
  // A quick refusal for a tab known to have no view. If the view goes between this check and the
  // posted step, the step is skipped, so success means the work was posted, not that it was done.
  if (!has_view(tab)) return fail(kNoTab);
  if (!post_to_main([tab, step = std::move(step)] {
        if (WebKitWebView* view = view_of(tab)) step(view);
      }))
    return fail("the event loop has ended");
  return {};
}

Result<std::string> script_answer(std::uint32_t tab, const std::string& script, std::chrono::milliseconds limit) {
  if (!has_view(tab)) return fail(kNoTab);
  // The answer comes through the main loop, which a wait on the main thread would hold.
  if (is_main_thread()) return fail(kNoAnswer);
  // The channel is shared with the posted step, so an answer that comes after the wait has run out
  // still has somewhere to go.
  auto channel = core::make_answer_channel<Result<std::string>>();
  if (!post_to_main([tab, script, channel] {
        // The tab may have closed since the check above. Answering at once spares the caller the
        // full wait.
        WebKitWebView* view = view_of(tab);
        if (view == nullptr) {
          channel->send(fail(kNoTab));
          return;
        }
        evaluate_into(view, script, channel, "the page's script failed");
      }))
    return fail("the event loop has ended");
  auto answer = channel->wait_for(limit);
  if (!answer) return fail(kNoAnswer);
  return std::move(*answer);
}

Result<std::string> agent_script_answer(std::uint32_t tab, const std::string& script,
                                        std::chrono::milliseconds limit) {
  if (!has_view(tab)) return fail("nothing is open in that tab");
  if (is_main_thread()) return fail("not on the main thread");
  auto channel = core::make_answer_channel<Result<std::string>>();
  if (!post_to_main([tab, script, channel] {
        WebKitWebView* view = view_of(tab);
        if (view == nullptr) {
          channel->send(fail("the tab has no view"));
          return;
        }
        // The same path as script_answer, except that the script runs in the agent's world and not
        // beside the page's own scripts. The callback holds the channel until the answer is in.
        evaluate_in_agent_world(view, script, [channel](Result<std::string> answer) { channel->send(std::move(answer)); });
      }))
    return fail("the event loop has ended");
  auto answer = channel->wait_for(limit);
  if (!answer) return fail("the page did not answer in time (it may be loading)");
  return std::move(*answer);
}

// One of the page-bytes reads, carried to the main thread and waited for here.
Result<std::string> page_bytes(std::uint32_t tab, std::chrono::milliseconds limit,
                               void (*read)(WebKitWebView*, BytesChannel)) {
  if (!has_view(tab)) return fail(kNoTab);
  if (is_main_thread()) return fail("not on the main thread");
  auto channel = core::make_answer_channel<Result<std::string>>();
  // The view is looked up only on the main thread and may be null by then, so a reader passed in
  // here has to answer for null as well.
  if (!post_to_main([tab, channel, read] { read(view_of(tab), channel); })) return fail("the event loop has ended");
  auto answer = channel->wait_for(limit);
  if (!answer) return fail(kNoAnswer);
  return std::move(*answer);
}

std::optional<core::TabTls> tls_of(std::uint32_t tab, std::chrono::milliseconds limit) {
  // Nothing is returned when the tab has no view or the main thread is late. If the view goes in
  // between, an empty record comes back without the answered mark.
  if (!has_view(tab)) return std::nullopt;
  return on_main<core::TabTls>(
      [tab] {
        core::TabTls tls;
        auto it = tab_views().find(tab);
        if (it == tab_views().end()) return tls;
        tls.answered = true;
        tls.insecure_parts = it->second.insecure_parts;
        GTlsCertificate* certificate = nullptr;
        GTlsCertificateFlags errors{};
        // A page without TLS still counts as answered, only without a certificate. The certificate
        // belongs to the view, so it is not released here.
        if (webkit_web_view_get_tls_info(it->second.view, &certificate, &errors) && certificate != nullptr) {
          tls.has_certificate = true;
          tls.subject = platform::certificate_summary(certificate, 0);
          tls.issuer = platform::certificate_summary(certificate, 1);
        }
        return tls;
      },
      limit);
}

void clear_google_cookies(std::uint32_t, std::function<void(std::uint64_t)> answer) {
  // No context means no tab or hidden view has been built yet, so there is nothing to clear and
  // the answer is given at once.
  if (tab_context == nullptr) {
    answer(0);
    return;
  }
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(tab_context));
  // Lives on the heap across the asynchronous calls, and whichever callback gives the answer
  // deletes it. left counts down while kept holds the number to report.
  struct Clearing {
    WebKitCookieManager* cookies;
    std::function<void(std::uint64_t)> answer;
    std::uint64_t left = 0;
    std::uint64_t kept = 0;
  };
  auto* clearing = new Clearing{cookies, std::move(answer)};
  webkit_cookie_manager_get_all_cookies(
      cookies, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Clearing*>(data);
        // Both the list and the cookies in it belong to the caller now: the ones not wanted are
        // freed in the loop, the others after their deletion has been asked for.
        GList* all = webkit_cookie_manager_get_all_cookies_finish(c->cookies, result, nullptr);
        std::vector<SoupCookie*> kept;
        for (GList* l = all; l != nullptr; l = l->next) {
          auto* cookie = static_cast<SoupCookie*>(l->data);
          if (drawer().google_sign_in_cookie(soup_cookie_get_domain(cookie), soup_cookie_get_name(cookie)))
            kept.push_back(cookie);
          else soup_cookie_free(cookie);
        }
        g_list_free(all);
        // The full count is set before the first deletion is asked for, so no callback can reach
        // zero early.
        c->kept = c->left = kept.size();
        // With nothing to delete no callback would ever run, so the answer has to be given here.
        if (kept.empty()) {
          c->answer(0);
          delete c;
          return;
        }
        for (SoupCookie* cookie : kept) {
          webkit_cookie_manager_delete_cookie(
              c->cookies, cookie, nullptr,
              [](GObject*, GAsyncResult* done, gpointer data2) {
                auto* c2 = static_cast<Clearing*>(data2);
                webkit_cookie_manager_delete_cookie_finish(c2->cookies, done, nullptr);
                // With three cookies left goes 3, 2, 1, 0, and the third callback answers 3. A
                // deletion that fails is counted too, so the wait always comes to an end.
                if (--c2->left == 0) {
                  c2->answer(c2->kept);
                  delete c2;
                }
              },
              c);
          // The delete call does not take the cookie over, so it can be freed while the deletion
          // is still under way.
          soup_cookie_free(cookie);
        }
      },
      clearing);
}

// ---- Hidden views: page work on the drawer's sign-ins that nobody watches ----

struct HiddenView {
  GtkWidget* window = nullptr;  // an offscreen window: never on the screen, never focused
  WebKitWebView* view = nullptr;
  // Asked about each navigation, the first included. An unset function refuses them all.
  std::function<bool(std::string_view)> may_go;
};

std::map<std::string, HiddenView>& hidden_views() {
  static auto* v = new std::map<std::string, HiddenView>();
  return *v;
}

// Guards the set of labels that other threads may ask about, while hidden_views itself stays with
// the main thread, as with made and tab_views.
std::mutex hidden_lock;
std::set<std::string>& hidden_made() {
  static auto* m = new std::set<std::string>();
  return *m;
}

void mark_hidden(const std::string& label, bool yes) {
  std::lock_guard lock(hidden_lock);
  if (yes) hidden_made().insert(label);
  else hidden_made().erase(label);
}

bool has_hidden(const std::string& label) {
  std::lock_guard lock(hidden_lock);
  return hidden_made().contains(label);
}

gboolean decide_for_hidden(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "tamlix-hidden"));
  // A view without a label or a record ends up as end(), which the test below treats as not
  // allowed.
  auto it = label != nullptr ? hidden_views().find(label) : hidden_views().end();
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A hidden view opens no windows, and goes only where its owner allows.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && it != hidden_views().end() && uri != nullptr &&
      it->second.may_go && it->second.may_go(uri))
    return FALSE;
  // Refusal is the default: a new window, a missing address, an unknown view and a no from may_go
  // all end here.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

Result<void> open_hidden_here(const core::HiddenViewBuild& b) {
  // Unlike a tab, a second view under the same label is an error, because the caller's address and
  // rule would otherwise be silently ignored.
  if (hidden_views().contains(b.label)) return fail(fmt::format("a hidden view {} is already open", b.label));
  WebKitSettings* settings = webkit_settings_new();
  platform::safari_user_agent(settings);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Built in the tabs' context, so it is signed in wherever the drawer's ordinary tabs are.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_for_tabs(), "settings", settings, nullptr));
  g_object_unref(settings);
  if (view == nullptr) return fail("WebKit made no web view");
  // The view keeps its own copy of the label and frees it with itself, so it does not depend on
  // the caller's string.
  g_object_set_data_full(G_OBJECT(view), "tamlix-hidden", g_strdup(b.label.c_str()), g_free);
  gtk_widget_set_can_focus(GTK_WIDGET(view), FALSE);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Tamlix mail check");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(view), 1100, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_for_hidden), nullptr);
  // Recorded before the load, since decide_for_hidden refuses a view it cannot find. The first
  // address has to pass may_go as well.
  hidden_views()[b.label] = HiddenView{window, view, b.may_go};
  mark_hidden(b.label, true);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, b.url.c_str());
  return {};
}

void close_hidden_here(const std::string& label) {
  auto it = hidden_views().find(label);
  if (it == hidden_views().end()) return;
  // The window is copied out before the record is erased, and the record goes before the destroy,
  // so signals sent while the view is torn down find no entry.
  GtkWidget* window = it->second.window;
  hidden_views().erase(it);
  mark_hidden(label, false);
  gtk_widget_destroy(window);
}

// WebKit's callback carries a single plain pointer, so the shared channel travels in this box on
// the heap.
struct HiddenScriptCall {
  std::shared_ptr<core::AnswerChannel<Result<std::string>>> channel;
};

void hidden_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes the box over and frees it on both the failure and the success path.
  std::unique_ptr<HiddenScriptCall> call(static_cast<HiddenScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    core::send_script_answer(call->channel, fail(error != nullptr ? error->message : "the page's script failed"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  // The answer goes back as JSON text, so a string keeps its quotes: ok arrives as "ok". A value
  // with no JSON form becomes null.
  char* json = jsc_value_to_json(value, 0);
  core::send_script_answer(call->channel, std::string(json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

Result<std::string> hidden_script(const std::string& label, const std::string& script,
                                  std::chrono::milliseconds limit) {
  if (!has_hidden(label)) return fail("the hidden view is not open");
  // The answer comes through the main loop, which a wait on the main thread would hold.
  if (is_main_thread()) return fail(kNoAnswer);
  auto channel = core::make_answer_channel<Result<std::string>>();
  if (!post_to_main([label, script, channel] {
        // Looked up again because the view may have closed since has_hidden answered.
        auto it = hidden_views().find(label);
        if (it == hidden_views().end()) {
          channel->send(fail("the hidden view is not open"));
          return;
        }
        // The length is passed along, and no world is named, so the script runs among the page's
        // own scripts.
        webkit_web_view_evaluate_javascript(it->second.view, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, hidden_script_done,
                                            new HiddenScriptCall{channel});
      }))
    return fail("the event loop has ended");
  auto answer = channel->wait_for(limit);
  if (!answer) return fail(kNoAnswer);
  return std::move(*answer);
}

void add_hidden_views(core::TabViewPort& port) {
  port.open_hidden = [](const core::HiddenViewBuild& b) -> Result<void> {
    // The request is captured by copy, so the step does not depend on the caller's object if this
    // wait runs out first.
    auto built = on_main<Result<void>>([b] { return open_hidden_here(b); }, kBuildWait);
    if (!built) return fail("the main loop did not answer");
    return std::move(*built);
  };
  port.hidden_exists = has_hidden;
  port.hidden_script = hidden_script;
  port.close_hidden = [](const std::string& label) -> Result<void> {
    // Closing is posted and not waited for, so hidden_exists can still say yes for a moment
    // afterwards.
    if (!post_to_main([label] { close_hidden_here(label); })) return fail("the event loop has ended");
    return {};
  };
}

}  // namespace

core::TabViewPort drawer_view_port(const fs::path* data_dir) {
  // A null data_dir leaves the folder unset, which makes the shared context ephemeral.
  if (data_dir != nullptr) data_folder = *data_dir;
  core::TabViewPort port;
  port.build = [](const core::TabViewBuild& b) -> Result<void> {
    // Two failures are kept apart: an empty optional means the main thread did not answer within
    // kBuildWait, while a Result holding an error comes from build_here itself.
    auto built = on_main<Result<void>>([b] { return build_here(b); }, kBuildWait);
    if (!built) return fail("could not open the browser: the main window did not answer");
    return std::move(*built);
  };
  port.exists = has_view;
  port.place = [](std::uint32_t tab, double x, double y, double w, double h) {
    return post_view(tab, [x, y, w, h](WebKitWebView* view) {
      place_on_stage(GTK_WIDGET(view), x, y, w, h);
    });
  };
  port.show = [](std::uint32_t tab) { return post_view(tab, [](WebKitWebView* v) { gtk_widget_show(GTK_WIDGET(v)); }); };
  port.hide = [](std::uint32_t tab) {
    return post_view(tab, [](WebKitWebView* view) { gtk_widget_hide(GTK_WIDGET(view)); });
  };
  port.run_script = [](std::uint32_t tab, const std::string& script) {
    return post_view(tab, [script](WebKitWebView* view) {
      // No callback is given, so neither the script's value nor its errors come back;
      // script_answer is the one that waits for them.
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  };
  port.script_answer = script_answer;
  port.agent_script_answer = agent_script_answer;
  port.navigate = [](std::uint32_t tab, const std::string& url) {
    // The address is worked out on the caller's thread, and only the finished string crosses to
    // the main thread.
    return post_view(tab, [target = load_address(url)](WebKitWebView* view) {
      webkit_web_view_load_uri(view, target.c_str());
    });
  };
  port.keeper_script = [](std::uint32_t tab, const std::string& script) {
    return post_view(tab, [script](WebKitWebView* view) {
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, "tamlix-tessmoor-save", nullptr, nullptr, nullptr,
                                          nullptr);
    });
  };
  port.reload = [](std::uint32_t tab) { return post_view(tab, [](WebKitWebView* v) { webkit_web_view_reload(v); }); };
  port.focus = [](std::uint32_t tab) {
    return post_view(tab, [](WebKitWebView* view) {
      // The flag must be released before the grab. Otherwise, with the page holding the keyboard,
      // before_set_focus would stop this move as one the tab made on its own.
      release_page_keyboard();
      gtk_widget_grab_focus(GTK_WIDGET(view));
    });
  };
  port.close = [](std::uint32_t tab) {
    // Destroying the view fires tab_view_destroyed, which clears the tab's records, so nothing
    // else is tidied up here.
    return post_view(tab, [](WebKitWebView* view) { gtk_widget_destroy(GTK_WIDGET(view)); });
  };
  port.current_url = [](std::uint32_t tab, std::chrono::milliseconds limit) -> std::optional<std::string> {
    if (!has_view(tab)) return std::nullopt;
    auto uri = on_main<std::string>(
        [tab]() -> std::string {
          WebKitWebView* v = view_of(tab);
          return v != nullptr ? uri_of(v) : std::string();
        },
        limit);
    // An empty string stands for a view that has gone or has no address yet; both are reported as
    // no address.
    if (!uri || uri->empty()) return std::nullopt;
    // A local file sits in the view under the drawer's own scheme, so the raw address goes through
    // shown_address before it is handed out.
    return drawer().shown_address(*uri);
  };
  port.tls = tls_of;
  port.main_resource = [](std::uint32_t tab, std::chrono::milliseconds limit) {
    return page_bytes(tab, limit, main_resource_data);
  };
  port.clear_google_cookies = clear_google_cookies;
  add_hidden_views(port);
  return port;
}

}  // namespace tamlix::window::gtk
