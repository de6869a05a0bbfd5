/*
 * Answers requests to app addresses: the host and path are resolved to an app id and a file, and
 * the file's name decides between a bridge call, a card picture, a file handed to the app and a
 * file of its package. Bridge calls must prove that they come from the app before they are carried
 * out, and a background view may use only a short list of operations. Package files pass path and
 * seal checks and leave with a content policy built from the manifest. Two ledgers shared by the
 * whole process, each under its own lock, record the calls in flight and the background check
 * under way.
 */
#include "app_runtime/scheme.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "app_runtime/app_views.hpp"
#include "app_runtime/runtime_script.hpp"
#include "app_runtime/card_pictures.hpp"
#include "store/company_links.hpp"
#include "apps/installed.hpp"
#include "apps/screens.hpp"
#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/window_port.hpp"
#include "packages/vapp.hpp"
#include "packages/vapp_manifest.hpp"
#include "packages/vapp_seal.hpp"
#include "upkeep/uploads.hpp"

namespace tamlix::app_runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Per app, its bridge calls in flight and when that last changed; the
// background check under way. What a view's page asks for and is given is
// counted by the load watch (page_watch), which reads it.
struct Ledgers {
  // Guards `calls` alone; `background` has its own lock, and no function here holds both, so their
  // order can't matter.
  std::mutex calls_lock;
  std::map<std::string, std::pair<std::uint32_t, Clock::time_point>> calls;
  std::mutex background_lock;
  std::optional<BackgroundCheck> background;
};
// Built at the first use and shared from then on; the language makes that first construction
// thread-safe.
Ledgers& ledgers() {
  static Ledgers l;
  return l;
}

constexpr const char* kBackgroundOps[] = {
    "storage.",        "badge.",          "notify",          "mail.status",        "mail.identities",
    "caldav.status",   "caldav.request",  "calendar.access", "calendar.events",    "calendar.todos",
    "calendar.calendars", "purchases.products", "purchases.owned", "purchases.balance", "routines.list",
    "routines.get",    "scores.player",   "scores.board"};

}  // namespace

// A listed name that ends in "." stands for all operations starting with it, and any other must
// match in full: "storage." admits "storage.get", while "purchases.owned" admits only itself. An
// operation that isn't listed is refused, so a new one stays closed to background checks until it
// is added.
bool background_op_allowed(std::string_view op) {
  for (std::string_view name : kBackgroundOps)
    if (name.ends_with('.') ? op.starts_with(name) : op == name) return true;
  return false;
}

namespace {

// Bytes from 0x80 up are refused however the platform treats char: signed they are negative and
// fall below 0x20, unsigned they lie above 0x7e.
bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::optional<std::string> header(const AppRequest& r, const char* name) {
  auto it = r.headers.find(name);
  if (it == r.headers.end()) return std::nullopt;
  return it->second;
}

// A call is the app's own from its own views, where a page of the app may
// send no Origin or "null", or from a frame elsewhere whose Origin is exactly
// the app's base.
bool origin_acceptable(const AppRequest& r, std::string_view id) {
  const auto origin = header(r, "origin");
  const std::string base = fmt::format("zorvapp://{}", id);
  if (origin) {
    if (!printable_ascii(*origin)) return false;
    std::string_view o = *origin;
    while (o.ends_with('/')) o.remove_suffix(1);
    if (o == base) return true;
  }
  // Reached without an Origin or with one that isn't the app's base. The view's label must then
  // name the app, and even there an Origin other than "null" is refused.
  if (!is_app_own_view(r.label, id)) return false;
  return !origin || *origin == "null";
}

// Called with +1 before a bridge call and -1 after it. The entry stays at zero instead of being
// removed, because calls_settled needs the time of the last change.
void count_call(const std::string& id, int delta) {
  std::lock_guard hold(ledgers().calls_lock);
  auto& [n, changed] = ledgers().calls[id];
  // The count is unsigned, so it is lowered only above zero; otherwise it would wrap to a huge
  // number and the app would never look settled.
  if (delta > 0) ++n;
  else if (n > 0) --n;
  changed = Clock::now();
}

// The page gets {"value": ...} with 200 or {"error": ...} with 400, so the status alone tells
// which of the two to read.
AppResponse envelope(const Result<core::json::Json>& answer) {
  if (answer) return json_response(200, core::json::Json{{"value", *answer}});
  return json_response(400, core::json::Json{{"error", answer.error()}});
}

// The owner picks the folder in the window's own chooser, and his pick is his
// yes. The page is told the folder he chose; without a chooser it turns to
// its own picker.
Result<core::json::Json> pick_folder_for_app(std::string_view label, std::string_view id, std::string_view name,
                                             const core::json::Json& body) {
  // The labels are compared in full, so a view of another app, or one with a different prefix,
  // gets no chooser.
  if (label != std::string(app_window_prefix) + std::string(id) && label != std::string(app_view_prefix) + std::string(id))
    return fail("only the app's own window can pick a folder");
  const std::string nonce = apps::text_at(body, {"nonce"});
  // 16 to 64 ASCII letters or digits; the GLib test ignores the locale, so accented letters don't
  // count.
  const bool nonce_ok = nonce.size() >= 16 && nonce.size() <= 64 &&
                        std::all_of(nonce.begin(), nonce.end(), [](char c) { return g_ascii_isalnum(c); });
  if (!nonce_ok) return fail("not a folder pick of this page's own");
  // The page's own words go into the chooser's message, so they are trimmed and cut to 120
  // characters; if nothing is left, the message names only the app.
  const std::string title = core::first_chars(core::trim_text(apps::text_at(body, {"title"})), 120);
  const std::string asker = name.empty() ? std::string(id) : std::string(name);
  const std::string message =
      title.empty() ? fmt::format("{} asks for a folder", asker) : fmt::format("{} asks for a folder: {}", asker, title);
  const auto chosen = core::choose_path({message, core::ChooseWhat::folder});
  // The result is an optional within an optional: an empty outer one means that there is no
  // chooser here, an empty inner one that the owner chose nothing.
  if (!chosen) return core::json::Json{{"pick", false}, {"unsupported", true}};
  if (!*chosen) return core::json::Json{{"picked", false}};
  const std::string mode = apps::text_at(body, {"mode"}) == "read" ? "read" : "readwrite";
  return core::json::Json{
      {"picked", true},
      {"folder", {{"name", core::path_file_name(fs::path(**chosen))}, {"path", **chosen}, {"mode", mode}}}};
}

AppResponse bridge_call(const fs::path& data_dir, const AppRequest& r, const std::string& id, const SchemeHost& host) {
  const auto app_header = header(r, "x-tamlix-app");
  // The header, the address and the origin must all agree on the same app, and the method must be
  // POST. This stands before the body is parsed, so a refused call has no effect.
  if (!app_header || !printable_ascii(*app_header) || *app_header != id || !origin_acceptable(r, id) ||
      r.method != "POST")
    return json_response(403, core::json::Json{{"error", "not this app's own call"}});
  core::json::Json body;
  if (auto parsed = core::json::parse_text(r.body)) body = std::move(*parsed);
  const std::string op = apps::text_at(body, {"op"});
  // Taken from the view's label, which the host gives, and not from anything in the request's
  // body.
  const bool background = r.label == "vappbg-" + id;
  if (background && !background_op_allowed(op)) return json_response(403, core::json::Json{{"error", "not from a background check"}});
  // Must stay ahead of the next branch, which would already start opening the link.
  if (op == "open" && apps::qa_offline(id)) return json_response(403, core::json::Json{{"error", "offline QA: external links are blocked"}});
  if (op == "open") {
    if (auto opened = store::start_company_link_signin(data_dir, id, apps::text_at(body, {"url"})); !opened)
      return json_response(400, core::json::Json{{"error", opened.error()}});
    return json_response(200, core::json::Json{{"value", true}});
  }
  // The app may not be found; its name is then empty, and the folder chooser falls back to the id.
  auto app = apps::find_installed_app(data_dir, id);
  const std::string name = app ? app->name : "";
  if (op == "files.pick_folder") return envelope(pick_folder_for_app(r.label, id, name, body));
  BridgeHost bridge;
  bridge.background = background;
  // Each hook is passed on only if the host has it, so an empty member tells the bridge that the
  // ability is missing. The callbacks hold references to `id`, `name` and `host`, which means that
  // they must not be kept after this call returns.
  if (host.ask_owner)
    bridge.ask_owner = [&](const std::string& q, const std::string& t, const std::string& b) {
      // The question goes to the app's "vapp-" label whichever of its views made the call.
      return host.ask_owner("vapp-" + id, q, t, b);
    };
  if (host.notify)
    bridge.post_notification = [&](const std::string& t, const std::string& b) { host.notify(name, t, b); };
  if (host.open_help) bridge.open_help_page = [&](const std::string& p) { host.open_help(id, p); };
  if (host.purchase_hooks) bridge.purchases = host.purchase_hooks(r.label);
  bridge.write_day_story = host.write_day_story;
  return envelope(handle_app_bridge_call(data_dir, id, body, bridge));
}

// Without slashes and without a leading dot the name stays a single path segment, so "..", hidden
// files and subfolders are all refused.
bool incoming_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 140 || name.front() == '.') return false;
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

AppResponse incoming_file(const fs::path& data_dir, const AppRequest& r, const std::string& id,
                          std::string_view name) {
  if (!origin_acceptable(r, id) || !apps::find_installed_app(data_dir, id))
    return text_response(403, "not this app's own call");
  if (!incoming_name_ok(name)) return text_response(404, "no such file");
  const fs::path file = apps::app_data_path(data_dir, id) / "incoming-files" / std::string(name);
  std::error_code ec;
  // symlink_status doesn't follow links, so a link in the folder is answered as missing even when
  // it points to a regular file.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return text_response(404, "no such file");
  // A file handed to the app is any file: its bytes go as they are.
  auto bytes = core::read_existing(file);
  if (!bytes) return text_response(404, "no such file");
  // Files handed to an app take the type their upload had.
  return AppResponse{upkeep::upload_mime(name), std::move(*bytes), "default-src 'none'; sandbox", 200};
}

}  // namespace

// What follows the prefix must be the whole id. "vappbg-" needs its own entry, because
// "vappbg-notes" doesn't start with "vapp-".
bool is_app_own_view(std::string_view label, std::string_view id) {
  for (std::string_view prefix : {"appview-", "vapp-", "vappbg-"})
    if (label.starts_with(prefix) && label.substr(prefix.size()) == id) return true;
  return false;
}

// Two address forms lead to the same pair: host "notes" with path "/img/a.png", and host
// "localhost" with path "/notes/img/a.png", both give "notes" and "img/a.png".
std::optional<std::pair<std::string, std::string>> resolve_app_address(std::string_view host, std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // Decoded before the split, so an escaped slash separates like a plain one, and later path
  // checks see the final text. A malformed escape gives no address.
  auto decoded = core::percent_decode(path);
  if (!decoded) return std::nullopt;
  std::string id(host), file = std::move(*decoded);
  if (host == "localhost" || host.ends_with(".localhost")) {
    const auto slash = file.find('/');
    // Without a slash the whole text is the id and the file is empty, which serve_app_file takes
    // as the app's entry page.
    id = file.substr(0, slash);
    file = slash == std::string::npos ? std::string() : file.substr(slash + 1);
  }
  if (!core::is_valid_app_id(id)) return std::nullopt;
  return std::pair{std::move(id), std::move(file)};
}

std::optional<std::string> app_id_of_url(std::string_view url) {
  // The path is kept encoded because resolve_app_address decodes it. Decoding twice would turn
  // "%2541" into "A" instead of "%41".
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED_PATH, nullptr);
  if (!uri) return std::nullopt;
  std::optional<std::string> out;
  const char* scheme = g_uri_get_scheme(uri);
  if (scheme && std::string_view(scheme) == "zorvapp") {
    const char* h = g_uri_get_host(uri);
    const char* p = g_uri_get_path(uri);
    if (auto r = resolve_app_address(h ? h : "", p && *p ? p : "/")) out = r->first;
  }
  g_uri_unref(uri);
  return out;
}

bool is_https_address(std::string_view text) {
  GUri* uri = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // A host is required too, so a bare "https:" isn't accepted.
  const bool ok = scheme && std::string_view(scheme) == "https" && host && *host;
  g_uri_unref(uri);
  return ok;
}

AppResponse text_response(std::uint16_t status, std::string_view text) {
  return AppResponse{"text/plain; charset=utf-8", std::string(text), std::nullopt, status};
}

AppResponse json_response(std::uint16_t status, const core::json::Json& value) {
  return AppResponse{"application/json", value.dump(), std::nullopt, status};
}

// "no-store" makes a view ask again each time, so a changed build or policy shows at the next
// load; "nosniff" holds the view to the declared type. The policy header is sent only when the
// response carries one.
std::vector<std::pair<std::string, std::string>> app_response_headers(const AppResponse& response) {
  std::vector<std::pair<std::string, std::string>> out = {
      {"Content-Type", response.content_type}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  if (response.csp) out.emplace_back("Content-Security-Policy", *response.csp);
  return out;
}

// The first match wins, and the "=" is part of the comparison, so "id" doesn't match "idx=1".
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  const std::string prefix = std::string(key) + "=";
  std::size_t start = 0;
  while (start <= query.size()) {
    // For the last piece `find` gives npos, which is cut to the query's length; `start` then
    // passes the end and the loop stops.
    const auto end = std::min(query.find('&', start), query.size());
    std::string_view piece = query.substr(start, end - start);
    if (piece.starts_with(prefix)) {
      std::string value(piece.substr(prefix.size()));
      // Plus signs are replaced before decoding, so that an escaped plus survives: "a+b%2Bc"
      // becomes "a b+c".
      std::replace(value.begin(), value.end(), '+', ' ');
      return core::percent_decode(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Only connect-src varies. An origin from the manifest is added when check_network_origins has no
// complaint about it, and offline none is, which leaves the app able to connect to itself alone.
std::string page_policy(const core::json::Json& manifest, bool offline) {
  std::string connect = "'self'";
  if (const core::json::Json* n = apps::json_at(manifest, {"web", "network"}); !offline && n && n->is_array())
    for (const core::json::Json& o : *n)
      if (o.is_string() && !packages::check_network_origins(o.get_ref<const std::string&>()))
        connect += " " + o.get<std::string>();
  return fmt::format(
      "default-src 'self'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; worker-src 'self' blob:; style-src "
      "'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; "
      "connect-src {}; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'",
      connect);
}

AppResponse serve_app_file(const fs::path& data_dir, std::string_view id, std::string_view file_path,
                           std::string_view base, bool inject) {
  auto app = apps::find_installed_app(data_dir, id);
  if (!app) return text_response(404, "not installed");
  const core::json::Json manifest = apps::read_app_manifest(data_dir, *app);
  const std::string policy = page_policy(manifest, apps::qa_offline(std::string(id)));
  // Built for each request from the installed manifest instead of being read from the package, so
  // it comes before the path checks.
  if (file_path == "__tamlix/runtime.js")
    return AppResponse{"text/javascript; charset=utf-8", build_runtime_script(manifest, base), policy, 200};
  // An empty path means the app's entry page; an app without an entry leaves it empty and gets a
  // 404 below.
  std::string rel(file_path.empty() ? app->entry.value_or("") : std::string(file_path));
  // check_package_path gives a complaint for a path it refuses. The package's own records,
  // "mimetype", "signature/" and "agent/", are answered like missing files.
  if (rel.empty() || packages::check_package_path(rel) || rel == "mimetype" || rel.starts_with("signature/") ||
      rel.starts_with("agent/"))
    return text_response(404, "no such file");
  const fs::path file = apps::app_build_dir(data_dir, *app) / rel;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return text_response(404, "no such file");
  // An app's icon, pictures, sounds and code are bytes, not text.
  auto bytes = core::read_existing(file);
  if (!bytes) return text_response(404, "unreadable");
  // Every byte served is held to the seal of the build's last passing check.
  if (auto sealed = packages::check_served_file(data_dir, core::AppRecord{app->id, app->name, app->build, app->source},
                                                rel, *bytes);
      !sealed)
    return text_response(packages::kServedFileRefused, sealed.error());
  // Markdown under docs/ is shown as escaped plain text in a page of its own, so markup in it
  // appears as text and doesn't run.
  if (rel.starts_with("docs/") && rel.ends_with(".md") && rel.size() >= 5) {
    const std::string page = fmt::format(
        "<!doctype html><meta charset=\"utf-8\"><title>{}</title><pre style=\"white-space:pre-wrap\">{}</pre>",
        core::escape_html_text(rel), core::escape_html_text(core::lossy_utf8(*bytes)));
    return AppResponse{"text/html; charset=utf-8", page, policy, 200};
  }
  std::string type = core::mime_for_path(file);
  std::string body = std::move(*bytes);
  // The tag goes in after the seal check, which covers the file's bytes as they were read; adding
  // it earlier would make the check see different bytes.
  if (inject && type.starts_with("text/html")) body = core::inject_script_tag(body, runtime_script_tag(base));
  return AppResponse{std::move(type), std::move(body), policy, 200};
}

AppResponse serve_app_request(const fs::path& data_dir, const AppRequest& r, const SchemeHost& host) {
  auto resolved = resolve_app_address(r.host, r.path);
  if (!resolved) return text_response(404, "no such app");
  const auto& [id, file] = *resolved;
  // Stands before the GET test because bridge calls are POST requests. The count is raised before
  // the call and lowered after it, so calls_settled sees the call for as long as it runs.
  if (file == "__tamlix/api") {
    count_call(id, +1);
    AppResponse out = bridge_call(data_dir, r, id, host);
    count_call(id, -1);
    return out;
  }
  if (file == "__tamlix/image") return card_picture_request(data_dir, id, r.query);
  if (r.method != "GET") return text_response(405, "GET only");
  // 18 is the length of "__tamlix/incoming/", so only the file's name is passed on.
  if (file.starts_with("__tamlix/incoming/")) return incoming_file(data_dir, r, id, std::string_view(file).substr(18));
  return serve_app_file(data_dir, id, file, fmt::format("zorvapp://{}/", id), false);
}

// True once no call is in flight and nothing has changed for 250 ms, so the short gap between two
// calls in a row doesn't count as the end. If the last call ended at 1000 ms, this turns true at
// 1250 ms. An app that never called is settled.
bool calls_settled(const std::string& id) {
  std::lock_guard hold(ledgers().calls_lock);
  auto it = ledgers().calls.find(id);
  if (it == ledgers().calls.end()) return true;
  return it->second.first == 0 && Clock::now() - it->second.second >= std::chrono::milliseconds(250);
}

// A new id replaces whatever check was recorded and starts as not done; no id clears the record.
void set_background_check(std::optional<std::string> id) {
  std::lock_guard hold(ledgers().background_lock);
  if (id) ledgers().background = BackgroundCheck{std::move(*id), false};
  else ledgers().background.reset();
}

// Gives a copy made under the lock, so the caller can read it freely, though it won't see later
// changes.
std::optional<BackgroundCheck> background_check() {
  std::lock_guard hold(ledgers().background_lock);
  return ledgers().background;
}

// The id must match, so a late end from one app can't clear a check that has since begun for
// another.
void end_background_check(std::string_view id) {
  std::lock_guard hold(ledgers().background_lock);
  if (ledgers().background && ledgers().background->app == id) ledgers().background.reset();
}

// Marks the check as done but leaves it recorded; a call for any other app, or with no check under
// way, changes nothing.
void background_badge_set(std::string_view id) {
  std::lock_guard hold(ledgers().background_lock);
  if (ledgers().background && ledgers().background->app == id) ledgers().background->done = true;
}

}  // namespace tamlix::app_runtime
