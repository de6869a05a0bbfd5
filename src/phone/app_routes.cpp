#include "phone/app_routes.hpp"

#include <charconv>

#include "app_runtime/scheme.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "phone/app_list.hpp"
#include "store/store_source.hpp"

namespace tamlix::phone {
namespace {

std::optional<double> number_of(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<AppListPlace> place_of(const PhoneContext& context) {
  const auto home = context.host->phone_home_folder ? context.host->phone_home_folder() : std::nullopt;
  if (!home) return std::nullopt;
  return AppListPlace{context.config_dir, *home, core::load_settings(context.config_dir, *home), context.token};
}

}  // namespace

void apps_page_for_phone(PhoneReply& reply, const PhoneContext& context, std::string_view query) {
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence);
  const std::string theme = app_runtime::query_param(query, "theme").value_or("dark");
  const auto lat = number_of(app_runtime::query_param(query, "lat"));
  const auto lon = number_of(app_runtime::query_param(query, "lon"));
  std::optional<std::pair<double, double>> position;
  if (lat && lon) position = std::pair{*lat, *lon};
  auto list = phone_apps_list(*place, theme, position);
  if (!list) return error_reply(reply, 500, kFailedSentence);
  json_reply(reply, 200, *list);
}

void handle_api_apps(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence);
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string op = body.is_object() && body.contains("op") && body["op"].is_string() ? body["op"].get<std::string>() : "";
  if (op == "list") {
    Json entries = Json::array();
    for (const apps::Installed& app : apps::read_installed_apps(place->data_dir)) {
      auto entry = phone_app_entry(*place, app);
      if (!entry) return error_reply(reply, 500, kFailedSentence);
      entries.push_back(std::move(*entry));
    }
    return json_reply(reply, 200, Json{{"apps", std::move(entries)}});
  }
  if (op == "open") {
    const std::string id = body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "";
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
  error_reply(reply, 400, R"(send {"op": "open", "id"} or {"op": "list"})");
}

bool serve_app_view(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  constexpr std::string_view prefix = "/w/";
  std::string_view target = request.path;
  if (!target.starts_with(prefix)) return false;
  target = target.substr(prefix.size(), target.find('?') == std::string_view::npos ? std::string_view::npos
                                                                                 : target.find('?') - prefix.size());
  const std::size_t slash = target.find('/');
  if (slash == std::string_view::npos) return not_found_reply(reply), true;
  const std::string_view view = target.substr(0, slash);
  const auto app = app_view_app(view);
  const auto file = core::percent_decode(target.substr(slash + 1));
  if (!app || !file) return not_found_reply(reply), true;
  if (request.method != "GET" && request.method != "HEAD") return error_reply(reply, 405, "GET only"), true;
  const app_runtime::AppResponse served =
      app_runtime::serve_app_file(context.config_dir, *app, *file, fmt::format("/w/{}/", view), false);
  reply = PhoneReply{};
  reply.status = served.status;
  reply.content_type = served.content_type;
  reply.body = served.body;
  reply.csp = served.csp;
  return true;
}

bool serve_store_frame(PhoneReply& reply, const PhoneRequest& request, const PhoneContext& context) {
  constexpr std::string_view prefix = "/s/";
  std::string_view target = request.path;
  if (!target.starts_with(prefix)) return false;
  target = target.substr(prefix.size());
  target = target.substr(0, target.find('?'));
  const std::size_t slash = target.find('/');
  if (slash == std::string_view::npos || !store_grant_matches(target.substr(0, slash), context.token))
    return not_found_reply(reply), true;
  if (request.method != "GET" && request.method != "HEAD") return error_reply(reply, 405, "GET only"), true;
  const auto place = place_of(context);
  if (!place) return error_reply(reply, 503, kNotReadySentence), true;
  const auto chosen = store::find_store_source(place->data_dir, place->home);
  // Only a store whose site is a folder on this computer is served from here.
  if (!chosen || chosen->kind != store::StoreSource::Kind::folder) return not_found_reply(reply), true;
  const auto rest = core::percent_decode(target.substr(slash + 1));
  if (!rest || rest->empty()) return not_found_reply(reply), true;
  core::ReadLimits limits;
  limits.max_bytes = 32u * 1024 * 1024;
  auto bytes = core::read_regular(core::FileBelow{chosen->address, *rest}, limits);
  if (!bytes || !*bytes) return not_found_reply(reply), true;
  reply = PhoneReply{};
  reply.status = 200;
  reply.content_type = core::mime_for_path(*rest);
  reply.body = std::move(**bytes);
  reply.frame_same_origin = true;
  return true;
}

}  // namespace tamlix::phone
