/*
 * Serves the phone's app requests: the Store tab's list, installing and opening apps, an app's own
 * pages and bridge calls, and the store frame with its intake. The open op hands out a
 * "/w/<view>/" address, and serve_app_view later turns that view back into the app. The store's
 * pages and its intake are let through by the grant in their path, checked against the link token.
 * The three functions that return bool are meant to be tried in turn: false means the path isn't
 * theirs and the reply is untouched, true means the reply has been written, errors included.
 */
#include "phone/app_routes.hpp"

#include <charconv>

#include "app_runtime/bridge.hpp"
#include "app_runtime/scheme.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "phone/intake.hpp"
#include "phone/test_requests.hpp"
#include "apps/install.hpp"
#include "apps/store_installs.hpp"
#include "phone/app_list.hpp"
#include "phone/replies.hpp"
#include "store/store_reviews.hpp"
#include "store/store_source.hpp"

namespace tamlix::phone {
namespace {

// The number has to fill the whole text: "12.5" passes, while "12.5km", " 12.5" and "+12.5" give
// nothing. from_chars does accept "nan" and "inf", which store_embed_query later drops with its
// finite test.
std::optional<double> number_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Gives nothing when the host has no home folder to offer, and the callers answer 503. Settings
// are loaded anew on each call, so a change shows at the next request.
std::optional<AppListPlace> place_of(const PhoneContext& context) {
  const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
  if (!home) return std::nullopt;
  return AppListPlace{context.config_dir, *home, core::load_settings(context.config_dir, *home), context.token};
}

// The owner's Install in the store frame on his phone is his yes, as the
// window's Install is: the chosen store's package, checked, then installed.
Result<apps::Installed> install_for_phone(const AppListPlace& place, const std::string& id) {
  // Preparing comes first and its token is what install_prepared works from. If it fails, the
  // error goes back and nothing is installed.
  const apps::StoreListing listing = TAMLIX_TRY(apps::prepare_store_install(place.data_dir, place.home, id));
  return apps::install_prepared(place.data_dir, place.home, listing.token);
}

// One call of window.tamlix from an app open on the phone: only the app's own
// page (its id in X-Tamlix-App, no other page's origin) reaches its bridge,
// and the owner's Allow and the app's notices go through the host.
void phone_bridge_call(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context,
                       const std::string& app_id) {
  const auto said = header_value(request.headers, "x-tamlix-app");
  // app_id was found from the view in the address, so the header must name the very app whose page
  // is calling. The one sentence covers every reason for refusal.
  if (request.method != "POST" || !said || *said != app_id || !request_from_page(request.headers))
    return error_reply(reply, 403, "not this app's own call");
  const Json body = Json::parse(request.body, nullptr, false);
  app_runtime::BridgeHost bridge;
  // Both callbacks are made for this app_id, so a question or notice is tied to the app found from
  // the address and not to a name in the body.
  bridge.ask_owner = phone_app_gate(app_id, *context.host);
  bridge.post_notification = phone_app_notify(app_id, *context.host);
  bridge.write_day_story = context.host->write_day_story;
  // A body that can't be parsed is passed on as null, leaving the bridge to answer for it, since a
  // discarded value isn't proper JSON to hand over.
  auto answer = app_runtime::handle_app_bridge_call(context.config_dir, app_id, body.is_discarded() ? Json(nullptr) : body, bridge);
  if (!answer) return error_reply(reply, 400, answer.error());
  json_reply(reply, 200, Json{{"value", *answer}});
}

}  // namespace

void apps_page_for_phone(PhoneReply& reply, const PhoneContext& context, std::string_view query) {
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence);
  const std::string theme = app_runtime::query_param(query, "theme").value_or("dark");
  const auto lat = number_of(app_runtime::query_param(query, "lat"));
  const auto lon = number_of(app_runtime::query_param(query, "lon"));
  std::optional<std::pair<double, double>> position;
  // One coordinate alone is no position; the list then falls back to the place in the settings.
  if (lat && lon) position = std::pair{*lat, *lon};
  auto list = phone_apps_list(*place, theme, position);
  if (!list) return error_reply(reply, 500, kFailedSentence);
  json_reply(reply, 200, *list);
}

void handle_api_apps(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence);
  const Json body = Json::parse(request.body, nullptr, false);
  // An op that isn't empty proves the body is an object, which the branches below rely on when
  // they look for id without testing again.
  const std::string op = body.is_object() && body.contains("op") && body["op"].is_string() ? body["op"].get<std::string>() : "";
  if (op == "list") {
    Json entries = Json::array();
    for (const apps::Installed& app : apps::read_installed_apps(place->data_dir)) {
      auto entry = phone_app_entry(*place, app);
      // As in phone_apps_list, a single entry that fails ends the request.
      if (!entry) return error_reply(reply, 500, kFailedSentence);
      entries.push_back(std::move(*entry));
    }
    return json_reply(reply, 200, Json{{"apps", std::move(entries)}});
  }
  if (op == "install") {
    const std::string id = body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "";
    // Checked before the test-request branch and the install, so a malformed id is refused alike
    // in both cases and doesn't reach the log.
    if (!core::is_valid_app_id(id)) return error_reply(reply, 400, R"(send {"op": "install", "id": "<app id>"})");
    if (auto why = request_source(request.headers, context.from_this_mac, body))
      return json_reply(reply, 200, log_test_request(place->data_dir, "api/apps", "install " + id, *why));
    auto installed = install_for_phone(*place, id);
    if (!installed) return error_reply(reply, 409, installed.error());
    // Told only after the install succeeded. It comes before the reply is built, so a failure
    // there doesn't keep the news from the host.
    if (context.host->notify_apps_changed) context.host->notify_apps_changed();
    auto base = phone_app_base(*installed);
    if (!base) return error_reply(reply, 500, kFailedSentence);
    return json_reply(reply, 200, Json{{"app", std::move(*base)}, {"build", installed->build}});
  }
  if (op == "open") {
    const std::string id = body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "";
    // A malformed id isn't looked up at all and gets the same 404 as an app that isn't there.
    const auto app = core::is_valid_app_id(id) ? apps::find_installed_app(place->data_dir, id) : std::nullopt;
    if (!app) return error_reply(reply, 404, "that app isn't installed on this computer");
    if (!app->entry) return error_reply(reply, 400, "that app has no page to open: ask Dovrin to use it");
    auto base = app_view_url(app->id);
    if (!base) return error_reply(reply, 500, kFailedSentence);
    return json_reply(reply, 200,
                      Json{{"url", *base + std::string(core::drop_leading(*app->entry, "/"))},
                           {"base", *base},
                           {"name", app->name},
                           {"screens", app->screens}});
  }
  error_reply(reply, 400, R"(send {"op": "open", "id"}, {"op": "install", "id"} or {"op": "list"})");
}

bool serve_app_view(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  constexpr std::string_view prefix = "/w/";
  std::string_view target = request.path;
  if (!target.starts_with(prefix)) return false;
  // Cuts off the prefix and the query together. In "/w/ab/x.html?y=1" the question mark is at 12,
  // so 12 - 3 = 9 characters remain: "ab/x.html".
  target = target.substr(prefix.size(), target.find('?') == std::string_view::npos ? std::string_view::npos
                                                                                 : target.find('?') - prefix.size());
  const std::size_t slash = target.find('/');
  if (slash == std::string_view::npos) return not_found_reply(reply), true;
  const std::string_view view = target.substr(0, slash);
  const auto app = app_view_app(view);
  // Decoded after the split at the slash, so an encoded slash in the file's name can't shift where
  // the view id ends.
  const auto file = core::percent_decode(target.substr(slash + 1));
  if (!app || !file) return not_found_reply(reply), true;
  // Has to come before the method test below, because bridge calls are POSTs.
  if (*file == "__tamlix/api") return phone_bridge_call(reply, request, context, *app), true;
  if (request.method != "GET" && request.method != "HEAD") return error_reply(reply, 405, "GET only"), true;
  // The app's pages get their window.tamlix here: nothing else on the phone gives it to them.
  const app_runtime::AppResponse served =
      app_runtime::serve_app_file(context.config_dir, *app, *file, fmt::format("/w/{}/", view), true);
  // Starts from a fresh reply so that nothing set earlier mixes with the app's answer.
  reply = PhoneReply{};
  reply.status = served.status;
  reply.content_type = served.content_type;
  reply.body = served.body;
  reply.csp = served.csp;
  return true;
}

namespace {

// What follows "<prefix><grant>/" when the request is under the prefix (query
// kept); `granted` says whether the grant is the link token's.
struct UnderGrant {
  // A view into the request's path, good only as long as the request is.
  std::string_view rest;
  bool granted = false;
};
std::optional<UnderGrant> under_store_grant(std::string_view target, std::string_view prefix, std::string_view token) {
  if (!target.starts_with(prefix)) return std::nullopt;
  target.remove_prefix(prefix.size());
  const std::size_t slash = target.find('/');
  // A slash that first appears in the query doesn't end a grant: in "abc?x=/y" it is at 6, after
  // the question mark at 3. With no question mark find gives npos, the largest value, and the
  // comparison is false. The result is ungranted rather than empty, because the prefix did match
  // and the caller should answer 404.
  if (slash == std::string_view::npos || slash > target.find('?')) return UnderGrant{};
  return UnderGrant{target.substr(slash + 1), store_grant_matches(target.substr(0, slash), token)};
}

// The App Store frame's review of an app: posted by this computer with its
// own reviewer token, which the phone never sees.
void store_review(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  if (!request_from_page(request.headers)) return error_reply(reply, 403, kNotFromPageSentence);
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string id = body.is_object() && body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "";
  // A missing id or review isn't refused here. They go on as empty text and null, and whatever
  // post_review returns is sent with status 200.
  const Json review = body.is_object() && body.contains("review") ? body["review"] : Json(nullptr);
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence);
  if (auto why = request_source(request.headers, context.from_this_mac, body))
    return json_reply(reply, 200, log_test_request(place->data_dir, "store review", "review of " + id, *why));
  json_reply(reply, 200, store::post_review(place->data_dir, place->home, id, review));
}

}  // namespace

bool serve_store_frame(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const auto under = under_store_grant(request.path, "/s/", context.token);
  if (!under) return false;
  if (!under->granted) return not_found_reply(reply), true;
  // The query is cut before decoding, so an encoded question mark stays part of the file's name:
  // "a%3Fb.html?x=1" asks for "a?b.html".
  const std::string_view path = under->rest.substr(0, under->rest.find('?'));
  if (request.method == "POST" && path == "review") return store_review(reply, request, context), true;
  if (request.method != "GET" && request.method != "HEAD") return error_reply(reply, 405, "GET only"), true;
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence), true;
  const auto chosen = store::find_store_source(place->data_dir, place->home);
  if (!chosen) return not_found_reply(reply), true;
  const auto rest = core::percent_decode(path);
  // A bare "/s/<grant>/" is not found; index.html isn't filled in for it.
  if (!rest || rest->empty()) return not_found_reply(reply), true;
  std::optional<std::string> bytes;
  if (chosen->kind == store::StoreSource::Kind::folder) {
    core::ReadLimits limits;
    limits.max_bytes = kMostStoreFileBytes;
    auto read = core::read_regular(core::FileBelow{chosen->address, *rest}, limits);
    // The read can fail or can find no file. Both leave bytes empty and end in the same 404, as
    // does a fetch that brings nothing.
    if (read && *read) bytes = std::move(**read);
  } else if (auto address = web_store_address(chosen->address, *rest)) {
    // The site's page comes through this computer so that the frame is the link's own origin.
    bytes = core::http_fetch(*address, kStoreFetchSecs, "Tamlix", kMostStoreFileBytes, {});
  }
  if (!bytes) return not_found_reply(reply), true;
  reply = PhoneReply{};
  reply.status = 200;
  // The type comes from the file's name in both cases, so a site's own content type plays no part.
  reply.content_type = core::mime_for_path(*rest);
  reply.body = std::move(*bytes);
  reply.frame_same_origin = true;
  return true;
}

std::optional<std::string> web_store_address(std::string_view site, std::string_view path) {
  // The site has to end in a slash because the path is appended straight to it; without one the
  // first segment would run into the site's last.
  if (!site.starts_with("https://") || !site.ends_with('/') || path.empty() || path.size() > 1024) return std::nullopt;
  std::string address(site);
  // Runs while at <= size, not <, so that a trailing slash counts as one more, empty segment and
  // is refused: for "a/" the second round starts at 2, the size. After an ordinary last segment at
  // becomes size + 1 and the loop ends.
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, slash - at);
    // Nothing above the site, nothing hidden, nothing a server reads as another path.
    if (segment.empty() || segment.starts_with('.') || segment.find('\\') != std::string_view::npos) return std::nullopt;
    // Segments are encoded one by one and the slashes put back between them, so the separators
    // stay plain.
    if (at > 0) address += '/';
    address += core::percent_encode(segment);
    at = slash + 1;
  }
  return address;
}

bool serve_store_intake(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const auto under = under_store_grant(request.path, "/i/", context.token);
  if (!under) return false;
  if (!under->granted) return not_found_reply(reply), true;
  // The store frame's own page, and no other, speaks to the developer service.
  if (request.method == "POST" && !request_from_page(request.headers))
    return error_reply(reply, 403, kNotFromPageSentence), true;
  // rest still carries its query here, unlike in serve_store_frame, so the relay gets the
  // request's parameters as well.
  relay_to_intake(reply, request, under->rest, intake_port());
  return true;
}

}  // namespace tamlix::phone
