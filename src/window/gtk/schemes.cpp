#include "window/gtk/schemes.hpp"

#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_runtime/app_windows.hpp"
#include "app_runtime/commands.hpp"
#include "app_runtime/scheme.hpp"
#include "page_tools/served_previews.hpp"
#include "page_watch/app_load.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "platform/notify.hpp"
#include "purchases/purchase_sheet.hpp"
#include "core/threads.hpp"
#include "frontend/asset_protocol.hpp"
#include "frontend/pages.hpp"
#include "frontend/scopes.hpp"
#include "store/store_site.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/request_body.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

struct SchemeRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string view_label;
};

struct SchemeResponse {
  int status = 200;
  std::string mime = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answers a request once, on the main thread, from whichever thread holds it.
class Responder {
 public:
  explicit Responder(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() {
    if (request_ != nullptr) send(SchemeResponse{500, "text/plain", {}, "the request was dropped unanswered"});
  }

  void send(SchemeResponse response) {
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (request == nullptr) return;
    finish_request(request, response.status, std::move(response.mime), std::move(response.headers),
                   std::move(response.body));
  }

 private:
  WebKitURISchemeRequest* request_;
};

SchemeRequest read_request(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) out.view_label = label_of(view);
  return out;
}

// Our own pages, from the pages the program carries.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  auto page = builtin_page(path);
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not one of Tamlix's pages", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (!page->policy.empty()) headers.emplace_back("Content-Security-Policy", page->policy);
  Responder(request).send(SchemeResponse{200, page->mime, std::move(headers), std::move(page->body)});
}

// A local file for one of our pages, within the asset scope. Only a view
// showing our own page may ask; views of outside pages live in a context
// that has no such scheme at all.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto refuse = [request](GQuark domain, int code, const std::string& why) {
    core::debug_line(fmt::format("asset refused: {}", why));
    GError* error = g_error_new_literal(domain, code, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  if (shown == nullptr || !std::string_view(shown).starts_with(fmt::format("{}://", page_scheme))) {
    refuse(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "only Tamlix's own pages can load local files");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = frontend::asset_file(path != nullptr ? path : "", frontend::page_scopes().assets);
  if (!file) {
    refuse(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, file.error());
    return;
  }
  std::string head(64, '\0');
  if (std::ifstream in(*file, std::ios::binary); in) {
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
  }
  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(gfile, nullptr, &error);
  g_object_unref(gfile);
  if (stream == nullptr) {
    refuse(G_IO_ERROR, G_IO_ERROR_FAILED, fmt::format("could not read {}: {}", file->string(), error->message));
    g_error_free(error);
    return;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(*file, ec);
  const std::string mime = frontend::content_type_of(file->string(), head);
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), ec ? -1 : static_cast<gint64>(size), mime.c_str());
  g_object_unref(stream);
}

// The owner of each threaded scheme answers its requests; until that part of
// the program exists, a request is answered as not found.
using SchemeOwner = void (*)(SchemeRequest, std::unique_ptr<Responder>);

void not_built(const char* scheme, std::unique_ptr<Responder> responder) {
  responder->send(SchemeResponse{404, "text/plain", {}, fmt::format("{}: pages are not in this build", scheme)});
}

// The owner's answer to an app's question, asked over the app's own window
// when it has one, else over the main window; the asking thread waits.
bool ask_owner_over(const std::string& label, const std::string& question, const std::string& text,
                    const std::string& button) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  const bool posted = post_to_main([=] {
    GtkWindow* parent = find_window(label);
    if (parent == nullptr) parent = find_window("main");
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
    if (!text.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL, button.c_str(), GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    answer->set_value(response == GTK_RESPONSE_ACCEPT);
  });
  return posted && result.get();
}

// zorvapp: an installed app's files and bridge calls, answered by the app runtime.
void serve_app_scheme(SchemeRequest r, std::unique_ptr<Responder> responder) {
  app_runtime::AppRequest request;
  request.label = r.view_label;
  request.method = r.method;
  request.body = std::move(r.body);
  for (auto& [name, value] : r.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    request.headers.emplace(std::move(lower), std::move(value));
  }
  if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr)) {
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    const char* query = g_uri_get_query(uri);
    request.host = host ? host : "";
    request.path = path && *path ? path : "/";
    request.query = query ? query : "";
    g_uri_unref(uri);
  }
  auto data = core::app_config_dir();
  if (!data) {
    responder->send(SchemeResponse{500, "text/plain; charset=utf-8", {}, "no config folder"});
    return;
  }
  app_runtime::SchemeHost host;
  host.ask_owner = ask_owner_over;
  host.notify = [](const std::string& app, const std::string& title, const std::string& body) {
    platform::post_notification(app, title, body);
  };
  host.open_help = [data = *data](const std::string& id, const std::string& path) {
    if (auto opened = app_runtime::open_app_help(data, id, path, app_runtime::raise_main_route); !opened)
      core::debug_linef("apps: help page didn't open: {}", opened.error());
  };
  if (auto home = core::data_and_home_dirs())
    host.purchase_hooks = [dirs = *home](const std::string& label) {
      return purchases::desktop_purchase_hooks(dirs.data_dir, dirs.home, label);
    };
  // The load watch counts what the page asked for and what it was given.
  page_watch::note_app_request(request.label, request.path);
  app_runtime::AppResponse answer = app_runtime::serve_app_request(*data, request, host);
  auto headers = app_runtime::app_response_headers(answer);
  responder->send(SchemeResponse{answer.status, answer.content_type, std::move(headers), std::move(answer.body)});
  page_watch::note_app_answer(request.label);
}

// zorvstore: the current store's own site, with byte ranges and the keys script.
void serve_store_scheme(SchemeRequest r, std::unique_ptr<Responder> responder) {
  std::string path = "/";
  if (GUri* uri = g_uri_parse(r.uri.c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr)) {
    if (const char* p = g_uri_get_path(uri); p && *p) path = p;
    g_uri_unref(uri);
  }
  std::optional<std::string> range;
  for (const auto& [name, value] : r.headers)
    if (g_ascii_strcasecmp(name.c_str(), "range") == 0) range = value;
  const auto data = core::app_config_dir();
  const std::filesystem::path data_dir = data ? *data : std::filesystem::path();
  store::StoreResponse answer = store::serve_store_request(data_dir, core::home_dir(), path, range);
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& [name, value] : answer.headers)
    if (name != "Content-Type" && name != "Content-Length") headers.emplace_back(std::move(name), std::move(value));
  responder->send(SchemeResponse{answer.status, answer.content_type, std::move(headers), std::move(answer.body)});
}

// zorvpreview: a local page with its folder, under the token it was opened with.
void serve_preview_scheme(SchemeRequest r, std::unique_ptr<Responder> responder) {
  page_tools::PreviewReply answer = page_tools::inject_preview_script(r.uri, true, "");
  std::erase_if(answer.headers, [](const auto& h) { return h.first == "Content-Type"; });
  responder->send(SchemeResponse{answer.status, answer.content_type, std::move(answer.headers), std::move(answer.body)});
}

struct ThreadedScheme {
  const char* name;
  SchemeOwner owner;  // nullptr while not built
};

constexpr ThreadedScheme threaded_schemes[] = {
    {"zorvpreview", serve_preview_scheme},
    {"zorvstore", serve_store_scheme},
    {"zorvapp", serve_app_scheme},
};

// Starts the scheme's thread for one request whose body has been read.
void start_request_thread(const ThreadedScheme* scheme, std::shared_ptr<std::unique_ptr<Responder>> responder,
                          SchemeRequest taken) {
  auto body = [scheme, responder, taken = std::move(taken)]() mutable {
    if (scheme->owner == nullptr) not_built(scheme->name, std::move(*responder));
    else scheme->owner(std::move(taken), std::move(*responder));
  };
  if (auto started = core::start_detached(fmt::format("{}-request", scheme->name), body); !started) {
    // No thread for this request: the page gets a server error rather than a hang.
    core::debug_line(fmt::format("{}: {}", scheme->name, started.error()));
    if (*responder) (*responder)->send(SchemeResponse{500, "text/plain", {}, started.error()});
  }
}

void serve_threaded(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const ThreadedScheme*>(data);
  auto responder = std::make_shared<std::unique_ptr<Responder>>(std::make_unique<Responder>(request));
  SchemeRequest taken = read_request(request);
  if (std::string_view(scheme->name) == "zorvpreview") {
    // The preview's thread gets the path alone.
    SchemeRequest path_only;
    path_only.uri = preview_request_path(taken.uri);
    taken = std::move(path_only);
  } else if (std::string_view(scheme->name) == "zorvstore") {
    taken.view_label.clear();
  }
  read_request_body(request, request_body_cap, [scheme, responder, taken](Result<std::string> body) mutable {
    if (!body) {
      if (*responder) (*responder)->send(SchemeResponse{413, "text/plain", {}, body.error()});
      return;
    }
    if (std::string_view(scheme->name) != "zorvpreview") taken.body = std::move(*body);
    start_request_thread(scheme, responder, std::move(taken));
  });
}

// An app's pages fetch their own files and bridge from their origin.
void mark_app_scheme(WebKitSecurityManager* security) {
  webkit_security_manager_register_uri_scheme_as_secure(security, "zorvapp");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zorvapp");
}

}  // namespace

void register_schemes(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(page_scheme).c_str(), serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, not local: WebKit refuses a local page the files the owner picks
  // for it. Views of outside pages live in a context that has no such scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(page_scheme).c_str());
  const std::string asset(frontend::kAssetScheme);
  webkit_web_context_register_uri_scheme(context, asset.c_str(), serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
  for (const auto& scheme : threaded_schemes)
    webkit_web_context_register_uri_scheme(context, scheme.name, serve_threaded,
                                           const_cast<ThreadedScheme*>(&scheme), nullptr);
  mark_app_scheme(security);
}

void register_app_scheme(WebKitWebContext* context) {
  const ThreadedScheme* apps = nullptr;
  for (const auto& scheme : threaded_schemes)
    if (std::string_view(scheme.name) == "zorvapp") apps = &scheme;
  webkit_web_context_register_uri_scheme(context, apps->name, serve_threaded, const_cast<ThreadedScheme*>(apps),
                                         nullptr);
  mark_app_scheme(webkit_web_context_get_security_manager(context));
}

}  // namespace tamlix::window::gtk
