/*
 * Builds the JSON reply the App Store page reads before it shows its frame: either an address to
 * load, or a sentence saying why there is none. The reply for a picked store is put together from
 * the list of known stores, the saved settings and a fresh check of that store's signed list.
 * Optional query parts are made by helpers that return an empty text when they have nothing
 * usable, so they can be joined on without further tests.
 */
#include "apps/store_page.hpp"

#include <cmath>

#include <fmt/format.h>

#include "apps/store_upkeep.hpp"
#include "build_info.hpp"
#include "core/text.hpp"
#include "store/store_list.hpp"
#include "store/store_source.hpp"
#include "submission/board.hpp"
#include "submission/submissions.hpp"

namespace tamlix::apps {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

core::json::Json reply(bool available, std::string url, std::string why, std::string pick, std::string label, core::json::Json stores,
           const std::optional<std::string>& warning) {
  core::json::Json out = core::json::Json::object();
  out["available"] = available;
  out["url"] = std::move(url);
  out["why"] = std::move(why);
  out["pick"] = std::move(pick);
  out["label"] = std::move(label);
  out["stores"] = std::move(stores);
  out["warning"] = warning ? core::json::Json(*warning) : core::json::Json();
  return out;
}

bool kept_in_intake(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == ':' || c == '_' || c == '~';
}

}  // namespace

std::string store_location_param(const std::optional<double>& lat, const std::optional<double>& lon) {
  // NaN compares false with everything and would slip past the range tests, so finiteness is
  // tested first.
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || std::fabs(*lat) > 90 || std::fabs(*lon) > 180)
    return {};
  // Two decimals are about a kilometre of latitude, so the page gets a rough place, not the exact
  // one.
  return fmt::format("&lat={:.2f}&lon={:.2f}", *lat, *lon);
}

std::string store_intake_param(const std::optional<std::string>& intake) {
  if (!intake) return {};
  const std::string address(core::trim_text(*intake));
  const bool web = address.starts_with("https://") || address.starts_with("http://");
  // A text starting with "//" names another host in a URL, so it doesn't count as a path.
  const bool path = address.starts_with('/') && !address.starts_with("//");
  if (!web && !path) return {};
  std::string out = "&intake=";
  // Going byte by byte as unsigned keeps each escape at two hex digits, also for UTF-8 text.
  // "/in?a=1&b" becomes "/in%3Fa%3D1%26b", so an "&" in the address can't start a new query
  // parameter.
  for (unsigned char c : address) {
    if (kept_in_intake(c)) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

core::json::Json store_page_unavailable(std::string why) {
  return reply(false, "", std::move(why), "", "", core::json::Json::array(), std::nullopt);
}

core::json::Json store_page_source(const fs::path& data_dir, const fs::path& home, const std::optional<std::string>& theme) {
  core::json::Json stores = core::json::Json::array();
  // Gathered before the picked store is looked up, so the reply without an address still carries
  // the choices.
  for (const store::StoreSource& s : store::list_store_sources(data_dir, home))
    stores.push_back(core::json::Json{{"pick", store::store_label(s)}, {"label", store::store_display_name(s)}});
  const auto source = store::find_store_source(data_dir, home);
  if (!source)
    return reply(false, "", "This Tamlix has no App Store address. Set one in Settings → Apps & stores.", "", "",
                 std::move(stores), std::nullopt);
  const std::string pick = store::store_label(*source);
  const std::string label = store::store_display_name(*source);
  const core::Settings settings = core::load_settings(data_dir, home);
  const std::string location = store_location_param(settings.weather_lat, settings.weather_lon);
  const store::StoreListCheck check = store::check_store_list(data_dir, *source);
  // Runs after the list check, whose turned-off apps it acts on, and before the early return, so
  // the agents follow the list even when the page can't be shown.
  if (source->company.empty()) sync_app_agents(data_dir, home);
  if (check.update_needed)
    return reply(false, "", check.message.value_or(""), pick, label, std::move(stores), std::nullopt);
  const std::string url = fmt::format("zorvstore://localhost/index.html?embed=tamlix&theme={}{}&tamlix={}{}",
                                      theme && *theme == "light" ? "light" : "dark", location, core::kVersion,
                                      store_intake_param(submission::own_intake(submission::read_developer(data_dir))));
  return reply(true, url, "", pick, label, std::move(stores), check.message);
}

}  // namespace tamlix::apps
