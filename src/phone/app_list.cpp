/*
 * Builds what the phone's Store tab shows and the addresses it uses to get there. phone_apps_list
 * joins an entry for each installed app with the address of the store page, whose query carries
 * theme, position, version and intake. App pages are reached through random view ids kept in one
 * table for the whole process, under its lock. Store pages are reached through a grant computed
 * from the link token, which needs no table: the check computes it again and compares.
 */
#include "phone/app_list.hpp"

#include <cmath>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "apps/store_installs.hpp"
#include "build_info.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/app_badge.hpp"
#include "packages/vapp_trust.hpp"
#include "page_tools/served_previews.hpp"
#include "store/store_list.hpp"
#include "store/store_source.hpp"
#include "store/stores_state.hpp"
#include "store/zorv_store.hpp"
#include "submission/board.hpp"
#include "submission/routes.hpp"
#include "submission/submissions.hpp"

namespace tamlix::phone {
namespace {

// Names what the grant is for; the same text makes and checks it.
constexpr std::string_view kGrantLabel = "tamlix-store-grant";
// The label is the message that gets signed, so altering one character alters every grant, and
// addresses already handed out stop matching.
static_assert(kGrantLabel.size() == 18);

// The lock covers pairs and has to be held for reading too. An app has at most one pair, because
// app_view_url searches and adds under the same hold.
struct ViewTable {
  std::mutex lock;
  std::deque<std::pair<std::string, std::string>> pairs;  // (view id, app id), oldest first
};

// A static inside a function is built on first use, and the language makes that safe when two
// threads arrive together.
ViewTable& views() {
  static ViewTable table;
  return table;
}

bool is_hex_token(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), core::is_hex_digit);
}

// Percent-encodes whatever isn't in the short list, so "/i/ab?x=1" becomes "/i/ab%3Fx%3D1" and an
// "&" can't begin another parameter. The loop takes unsigned char so that bytes above 127 format
// as two hex digits and not as negative numbers.
std::string intake_param(std::string_view address) {
  std::string out;
  for (unsigned char c : address) {
    if (core::is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The intake the store frame sends apps through: the one set up, else the
// link's own, unless apps go to a company store.
std::optional<std::string> intake_for_frame(const AppListPlace& place) {
  const submission::Route route = submission::intake_store();
  if (route.kind == "company") return std::nullopt;
  if (auto own = submission::own_intake(submission::read_developer(place.data_dir))) return own;
  return fmt::format("/i/{}/", store_grant(place.token));
}

// Takes a full web address or a path on this same origin. "//host/x" is turned away although it
// starts with a slash, because a browser reads it as another host.
bool frame_address(std::string_view address) {
  const std::string_view a = core::trim_text(address);
  return a.starts_with("https://") || a.starts_with("http://") || (a.starts_with('/') && !a.starts_with("//"));
}

Json store_list_json(const AppListPlace& place) {
  Json out = Json::array();
  for (const store::StoreSource& s : store::list_store_sources(place.data_dir, place.home))
    out.push_back(Json{{"pick", store::store_label(s)}, {"label", store::store_display_name(s)}});
  return out;
}

}  // namespace

Result<std::string> app_view_url(std::string_view app_id) {
  ViewTable& table = views();
  std::lock_guard hold(table.lock);
  for (const auto& [view, app] : table.pairs)
    if (app == app_id) return fmt::format("/w/{}/", view);
  // Drawn before the table is touched: if it fails, the early return leaves the pairs as they were
  // and the guard lets go of the lock.
  std::string view = TAMLIX_TRY(core::random_hex(16));
  // The oldest pair by creation makes room, however recently it was used. Its address then stops
  // resolving, and that app gets a new id the next time one is asked for.
  if (table.pairs.size() >= APP_VIEWS_MAX) table.pairs.pop_front();
  table.pairs.emplace_back(view, std::string(app_id));
  return fmt::format("/w/{}/", view);
}

// Gives back a copy, since a reference into the table could be left dangling once the lock is
// released.
std::optional<std::string> app_view_app(std::string_view view_id) {
  ViewTable& table = views();
  std::lock_guard hold(table.lock);
  for (const auto& [view, app] : table.pairs)
    if (view == view_id) return app;
  return std::nullopt;
}

void forget_app_views() {
  ViewTable& table = views();
  std::lock_guard hold(table.lock);
  table.pairs.clear();
}

std::string store_grant(std::string_view link_token) {
  const auto digest = core::hmac_sha256(link_token, kGrantLabel);
  // The first 16 of the digest's 32 bytes, which makes 32 hex digits. The key is the token's text
  // as it stands, not the bytes its digits spell.
  return core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

bool store_grant_matches(std::string_view segment, std::string_view link_token) {
  // The token's form is tested first because store_grant computes a value for any text, an empty
  // one included; a link without a proper token therefore has no grant that matches.
  return is_hex_token(link_token) && core::same_token(segment, store_grant(link_token));
}

std::string store_embed_query(const AppListPlace& place, std::string_view theme,
                              std::optional<std::pair<double, double>> position) {
  // The saved place steps in only when the phone sent none, and only if both halves are set.
  if (!position && place.settings.weather_lat && place.settings.weather_lon)
    position = std::pair{*place.settings.weather_lat, *place.settings.weather_lon};
  std::string where;
  if (position) {
    const auto [lat, lon] = *position;
    // A position outside the ranges is dropped without turning back to the saved one: latitude 95
    // gives no lat or lon at all. Two decimals are sent, so 48.8584 goes out as 48.86.
    if (std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180)
      where = fmt::format("&lat={:.2f}&lon={:.2f}", lat, lon);
  }
  std::string intake;
  if (auto address = intake_for_frame(place); address && frame_address(*address))
    intake = "&intake=" + intake_param(core::trim_text(*address));
  // Anything but "light" becomes "dark", so the caller's own text doesn't get into the query.
  return fmt::format("?embed=tamlix&theme={}{}{}{}", theme == "light" ? "light" : "dark", where,
                     fmt::format("&tamlix={}", core::kVersion), intake);
}

Result<Json> phone_app_base(const apps::Installed& app) {
  Json cards = Json::array();
  for (const packages::CardType& card : app.cards) cards.push_back(card.title);
  Json out = Json::object();
  out["id"] = app.id;
  out["name"] = app.name;
  out["version"] = app.version;
  out["build"] = app.build;
  out["kind"] = app.kind;
  out["category"] = app.category;
  out["summary"] = app.summary;
  out["publisher"] = app.publisher;
  // Asking for the icon's address also gives the app its view id, so listing an app is enough to
  // register it. This is the one step here that can fail.
  out["icon"] = TAMLIX_TRY(app_view_url(app.id)) + app.icon;
  out["opens"] = app.entry.has_value();
  out["agent"] = app.agent;
  out["cards"] = std::move(cards);
  out["screens"] = app.screens;
  return out;
}

Result<Json> phone_app_entry(const AppListPlace& place, const apps::Installed& app) {
  Json out = TAMLIX_TRY(phone_app_base(app));
  const auto pulled = store::store_turned_off(place.data_dir, app.id, app.build);
  out["revoked"] = pulled ? Json(*pulled) : Json(nullptr);
  std::string origin = "local";
  // The store is asked first, and the trust record is read only when it says no. An app that
  // neither accounts for stays "local".
  if (apps::installed_app_store(place.data_dir, place.home, app)) {
    origin = "store";
  } else if (const auto trust = packages::read_trust(apps::app_build_dir(place.data_dir, app));
             trust && trust->source == "share") {
    origin = "shared";
  }
  out["origin"] = origin;
  out["badge"] = packages::app_badge_count(place.data_dir, app.id);
  return out;
}

Result<Json> phone_apps_list(const AppListPlace& place, std::string_view theme,
                             std::optional<std::pair<double, double>> position) {
  Json entries = Json::array();
  for (const apps::Installed& app : apps::read_installed_apps(place.data_dir))
    entries.push_back(TAMLIX_TRY(phone_app_entry(place, app)));
  const std::string query = store_embed_query(place, theme, position);
  Json out = Json::object();
  const auto chosen = store::find_store_source(place.data_dir, place.home);
  // With no store chosen, the store page on this computer is served through a preview token
  // instead of a grant. If that fails too, the installed apps are still sent, along with the
  // reason.
  if (!chosen) {
    const std::filesystem::path site = store::store_site_index_path(place.home);
    auto preview = page_tools::preview_file_answer(core::path_text(site), place.home, place.settings.hq_root);
    if (!preview) {
      out["available"] = false;
      out["why"] = fmt::format("The App Store isn't on this computer yet ({}).", preview.error());
      out["apps"] = std::move(entries);
      return out;
    }
    out["available"] = true;
    out["store"] = fmt::format("/v/{}/{}{}", preview->token, preview->url_path, query);
    out["label"] = "";
    out["pick"] = "";
    out["stores"] = store_list_json(place);
    out["warning"] = nullptr;
    out["protocol"] = kStoreProtocol;
    out["apps"] = std::move(entries);
    return out;
  }
  const store::StoreListCheck check = store::check_store_list(place.data_dir, *chosen);
  if (!check.usable) {
    out["available"] = false;
    out["why"] = check.message.value_or("");
    out["pick"] = store::store_label(*chosen);
    out["stores"] = store_list_json(place);
    out["apps"] = std::move(entries);
    return out;
  }
  out["available"] = true;
  // serve_store_frame answers this address, working out the grant again from the same token. The
  // file is named in full because an empty path is not found there.
  out["store"] = fmt::format("/s/{}/index.html{}", store_grant(place.token), query);
  out["protocol"] = kStoreProtocol;
  out["reviews"] = chosen->company.empty();
  out["label"] = store::store_display_name(*chosen);
  out["pick"] = store::store_label(*chosen);
  out["stores"] = store_list_json(place);
  // The check's message has two uses: for an unusable store it is the reason, for a usable one a
  // warning beside it.
  out["warning"] = check.message ? Json(*check.message) : Json(nullptr);
  out["apps"] = std::move(entries);
  return out;
}

}  // namespace tamlix::phone
