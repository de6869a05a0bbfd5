#pragma once
// Which stores this copy sends apps to, how a store is named in words, and
// whether the intake it sends through is there and answering.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::submission {


// The maker's developers site (sign-up, portal, the agreement's page) and web
// site, and the maker's intake host, under which a private store address's
// token gives this copy's own intake.
inline constexpr std::string_view kDevelopersPortal = "https://developers.tamlix.app/";
inline constexpr std::string_view kBuiltInIntake = "https://intake.tamlix.app/";
inline constexpr std::string_view kMakerSite = "tamlix.app";
// The store's own intake on its developer's computer, shown as a hint.
inline constexpr std::string_view kPrototypeIntake = "http://127.0.0.1:8796/intake/v1/";

struct Route {
  std::string store;
  std::optional<std::string> org;
  std::string kind;  // "public", "internal" or "company"
};

// "app-store", "internal", or a company store's org.
std::string word(const Route& route);
// {kind, store, org}, and back.
core::json::Json route_json(const Route& route);
Route route_from_json(const core::json::Json& route);

struct StoreEntry {
  std::string id;
  std::string name;
};
// The routes a build offers given its company policy's stores and its store
// policy's stores: a company store alone, else the App Store and, when
// listed, the internal store.
std::vector<Route> routes_from(const std::vector<StoreEntry>& company, const std::vector<StoreEntry>& store);

// The stores this build sends to: the company store of the company policy
// the build carries, else the App Store and the internal store when the
// managed policy lists it.
std::vector<Route> intake_stores();
Route intake_store();
// The store names of intake_stores joined with " or ".
std::string intake_store_names();

// Nothing named, the route a word names, or the refusal.
Result<std::optional<Route>> intake_route_words(const std::vector<Route>& routes, const std::optional<std::string>& w);

std::string check_only_line(const Route& route);
std::string down_line(std::string_view address);
// The internal store doesn't take the developer account's submissions.
std::string not_for_account_line(const Route& route);

// The intake for a route of this kind: none for a company store, else the
// owner's own, else the built-in intake under the store address's private
// token, else none.
std::optional<std::string> intake_address(const std::filesystem::path& data_dir, std::string_view kind,
                                          const core::json::Json& developer);
std::optional<std::string> intake_address_for(const std::filesystem::path& data_dir, const Route& route,
                                              const core::json::Json& developer);

// Whether the intake answers: a GET "me" without a token, remembered for a
// minute (20 seconds when it did not answer).
bool intake_answering(const std::string& address);
void clear_intake_probe();

// The intake address when it answers, else the sentence why nothing is sent.
Result<std::string> live_intake(const std::filesystem::path& data_dir);

// The store a manifest made for one organisation names, when it is offered.
std::optional<Route> route_for_package(const std::vector<Route>& stores, const core::json::Json& manifest);

struct RouteChoice {
  Route route;
  std::vector<Route> routes;  // what the sheet offers
};
// A manifest made for a store wins; else the requested store, else the one
// the last submission went to, else the first. A store not offered refuses.
Result<RouteChoice> choose_route(const std::vector<Route>& stores, const core::json::Json& manifest,
                                 const std::optional<Route>& requested, const std::optional<std::string>& carried);

// Who the manifest is for against where it goes, and the App Store's own
// rules (web apps only, no agent that updates itself).
void check_distribution(const core::json::Json& manifest, const Route& route, const std::vector<Route>& stores,
                        std::vector<std::string>& problems);

struct SendReach {
  std::optional<std::string> check_only;   // why this preparation only checks
  std::optional<std::string> intake_host;  // without a check-only sentence
};
// Whether a preparation for this route could be sent from here.
SendReach send_reach(const std::filesystem::path& data_dir, const Route& route, const core::json::Json& developer);

}  // namespace tamlix::submission
