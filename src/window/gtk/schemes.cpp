#include "window/gtk/schemes.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>
#include <gio/gunixinputstream.h>

#include "core/app_log.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "frontend/asset_protocol.hpp"
#include "frontend/pages.hpp"
#include "frontend/scopes.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/request_body.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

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
    if (response.file) {
      finish_file_request(request, response.status, std::move(response.mime), std::move(response.headers),
                          std::move(response.file), response.file_offset, response.file_length);
      return;
    }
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

// Whether the web view can draw with the face: the font fontconfig matches
// for it, after the substitutions the web view asks for too, is that face or
// one that fontconfig binds strongly in its place (a metric alias such as
// Liberation Sans for Arial). A weak stand-in, the default for a face it does
// not know, is not. When fontconfig cannot tell, the face is kept.
bool face_installed(std::string_view face) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return true;
  const std::string name(face);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  std::vector<std::string> bound;
  FcValue value;
  FcValueBinding binding = FcValueBindingWeak;
  for (int i = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i)
    if (value.type == FcTypeString && binding != FcValueBindingWeak)
      bound.push_back(core::ascii_lower(reinterpret_cast<const char*>(value.u.s)));
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return true;
  FcChar8* family = nullptr;
  const bool named = FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch;
  const std::string got = named ? core::ascii_lower(reinterpret_cast<const char*>(family)) : "";
  FcPatternDestroy(match);
  return !named || std::find(bound.begin(), bound.end(), got) != bound.end();
}

// The style sheets as served here, made on a thread of their own from the
// start: matching their faces against the installed fonts takes a while, and
// the first page asks for its sheet a moment later.
std::shared_future<ServedSheets>& served_sheets_here() {
  static std::shared_future<ServedSheets> sheets;
  return sheets;
}

void prepare_sheets() {
  auto made = std::make_shared<std::promise<ServedSheets>>();
  served_sheets_here() = made->get_future().share();
  auto make = [made] { made->set_value(served_sheets(face_installed)); };
  if (auto started = core::start_detached("served-sheets", make); !started) {
    core::debug_line(fmt::format("served sheets: {}", started.error()));
    make();
  }
}

// Our own pages, from the pages the program carries.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  // Sheets that fontconfig is still too slow to have made by then are served
  // as carried: the page's font lists only cost more to draw.
  const auto& sheets = served_sheets_here();
  const bool made = path.ends_with(".css") && sheets.valid() &&
                    sheets.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  auto page = builtin_page(path, made ? &sheets.get() : nullptr);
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
  // Opened once, the file checked is the file sent: below HQ with no link
  // followed, and its head and bytes read from the open file.
  auto opened = core::sys::open(*file, {.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  if (!opened) {
    refuse(G_IO_ERROR, G_IO_ERROR_FAILED, opened.error());
    return;
  }
  const auto st = core::sys::fstat(*opened, *file);
  if (!st || !S_ISREG(st->st_mode)) {
    refuse(G_IO_ERROR, G_IO_ERROR_FAILED, fmt::format("not a file: {}", file->string()));
    return;
  }
  const std::string head = core::sys::read_at(*opened, 0, 64, *file).value_or(std::string());
  const std::string mime = frontend::content_type_of(file->string(), head);
  GInputStream* stream = g_unix_input_stream_new(opened->release(), TRUE);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(st->st_size), mime.c_str());
  g_object_unref(stream);
}

// The schemes whose requests each run on a thread of their own, answered by
// the areas through the start-up's needs.
struct ThreadedScheme {
  const char* name;
  SchemeAnswer EngineNeeds::*answer;
};

constexpr ThreadedScheme threaded_schemes[] = {
    {"zorvpreview", &EngineNeeds::preview_scheme},
    {"zorvstore", &EngineNeeds::store_scheme},
    {"zorvapp", &EngineNeeds::app_scheme},
};

// Starts the scheme's thread for one request whose body has been read.
void start_request_thread(const ThreadedScheme* scheme, std::shared_ptr<std::unique_ptr<Responder>> responder,
                          SchemeRequest taken) {
  auto body = [scheme, responder, taken = std::move(taken)]() mutable {
    // A request the answer leaves unanswered gets a server error when it goes.
    std::unique_ptr<Responder> answering = std::move(*responder);
    (engine_needs().*(scheme->answer))(std::move(taken),
                                       [&answering](SchemeResponse response) { answering->send(std::move(response)); });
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
    // The preview's thread gets the path alone, and the part of the file a player asks for.
    SchemeRequest path_only;
    path_only.uri = preview_request_path(taken.uri);
    for (auto& [name, value] : taken.headers)
      if (g_ascii_strcasecmp(name.c_str(), "range") == 0) path_only.headers.emplace_back("Range", std::move(value));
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
  prepare_sheets();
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
