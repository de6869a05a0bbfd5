/*
 * Works out which stores this copy can send to, which of them a package goes to, and whether the
 * intake behind it can be reached. intake_stores builds the offered routes from the built-in
 * company list and the managed policy, and choose_route picks one from the manifest, the request
 * or the last submission. intake_address turns a route into an address, and intake_answering asks
 * that address and remembers the reply in one Probe shared by the whole process. live_intake and
 * send_reach join these steps and return a sentence for the user when nothing can be sent.
 */
#include "submission/routes.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fetch.hpp"
#include "core/text.hpp"
#include "guards/policy.hpp"
#include "packages/vapp_manifest.hpp"
#include "store/zorv_store.hpp"
#include "store_build.hpp"
#include "submission/board.hpp"
#include "submission/rules.hpp"
#include "submission/intake.hpp"
#include "submission/submissions.hpp"

namespace tamlix::submission {

namespace fs = std::filesystem;

namespace {

// The last intake asked and what came of it. Only one address is remembered, and an empty address
// means that nothing is. The lock guards the other fields; the steady clock keeps the age right
// when the system time is changed.
struct Probe {
  std::mutex lock;
  std::optional<std::string> address;
  std::chrono::steady_clock::time_point at;
  bool answered = false;
};

Probe& probe() {
  static Probe p;
  return p;
}

std::string joined_names(const std::vector<Route>& routes) {
  std::vector<std::string> names;
  for (const Route& r : routes) names.push_back(r.store);
  return fmt::format("{}", fmt::join(names, " or "));
}

}  // namespace

// The result can be given back to intake_route_words. A company route without an org gives empty
// text, which that function reads as no store named.
std::string word(const Route& route) {
  if (route.kind == "internal") return "internal";
  if (route.kind == "public") return "app-store";
  return route.org.value_or("");
}

// An unset org is written as null, not left out, and route_from_json turns it back into an unset
// one.
core::json::Json route_json(const Route& route) {
  core::json::Json out = core::json::Json::object();
  out["kind"] = route.kind;
  out["store"] = route.store;
  out["org"] = route.org ? core::json::Json(*route.org) : core::json::Json();
  return out;
}

// Does not fail on odd input: a store or kind that is missing or no text becomes empty, so a
// caller that needs a known kind has to check it.
Route route_from_json(const core::json::Json& route) {
  Route r;
  r.store = member_text(route, "store");
  r.kind = member_text(route, "kind");
  if (const core::json::Json org = member(route, "org"); org.is_string()) r.org = org.get<std::string>();
  return r;
}

// The result is never empty, which intake_store and choose_route rely on when they take the first
// route. The first company entry other than "tamlix" is returned alone and hides the App Store:
// entries "tamlix" and "acme" give one route, to acme. Otherwise the App Store comes first, which
// makes it the default.
std::vector<Route> routes_from(const std::vector<StoreEntry>& company, const std::vector<StoreEntry>& store) {
  for (const StoreEntry& e : company) {
    if (e.id == "tamlix") continue;
    const std::string name(core::trim_text(e.name));
    return {Route{name.empty() ? e.id : name, e.id, "company"}};
  }
  std::vector<Route> out{Route{"App Store", std::nullopt, "public"}};
  for (const StoreEntry& e : store) {
    if (e.id != "tamlix") continue;
    const std::string name(core::trim_text(e.name));
    // A blank name in the policy falls back to a fixed one, as the name is shown to the user and
    // also matched by intake_route_words.
    out.push_back(Route{name.empty() ? "Tamlix Internal" : name, "tamlix", "internal"});
    break;
  }
  return out;
}

std::vector<Route> intake_stores() {
  std::vector<StoreEntry> company, managed;
  for (const store::SuggestedStore& s : store::parse_company_store_list(store::build::kCompanyStores))
    company.push_back(StoreEntry{s.org, s.name});
  for (const guards::PolicyCompanyStore& s : guards::read_company_policy().company_stores)
    managed.push_back(StoreEntry{s.org, s.name});
  return routes_from(company, managed);
}

Route intake_store() { return intake_stores().front(); }

std::string intake_store_names() { return joined_names(intake_stores()); }

// Has three results: an empty optional when no word was given, a route when one matches, and an
// error when a word matches nothing on offer. " App Store " is trimmed and lowered to "app store"
// and finds the public route, but only if routes holds one; with a company store alone the same
// word is refused.
Result<std::optional<Route>> intake_route_words(const std::vector<Route>& routes, const std::optional<std::string>& w) {
  if (!w || core::trim_text(*w).empty()) return std::optional<Route>();
  const std::string lower = core::lower_text(core::trim_text(*w));
  for (const Route& r : routes) {
    if (r.kind == "public" && core::one_of(lower, {"app-store", "app store", "appstore", "public"})) return r;
    if (r.kind == "internal" && lower == "internal") return r;
    // The org is compared as it stands with the lowered word, while the store name below is
    // lowered first.
    if (r.org && *r.org == lower) return r;
    if (core::lower_text(r.store) == lower) return r;
  }
  return fail(fmt::format("this Tamlix doesn't send to \"{}\": it sends to {}", lower, joined_names(routes)));
}

// The second text serves the App Store and the internal route alike, for the case where
// intake_address found no address.
std::string check_only_line(const Route& route) {
  if (route.kind == "company")
    return fmt::format(
        "{0} doesn't take submissions from Tamlix yet, so this checks your app against {0}'s rules and sends nothing. "
        "This Tamlix never sends to the public App Store. Until {0} takes them, give the app to whoever runs {0} (the "
        "person who gave you your sign-in).",
        route.store);
  return fmt::format(
      "This copy of Tamlix has no App Store key, so this checks your app and sends nothing. In Tamlix from {} this "
      "sheet sends it: sign in or create your developer account here, answer the content questions, press Allow, and "
      "follow its review in the developer portal.",
      kMakerSite);
}

std::string not_for_account_line(const Route& route) {
  return fmt::format(
      "{0} doesn't take submissions from Tamlix for your developer account yet, so this checks your app against {0} "
      "and sends nothing. Nothing goes to the public App Store unless you choose App Store.",
      route.store);
}

// Names only the host. The built-in intake's address has the private token in its path, so the
// full address must stay out of the message.
std::string down_line(std::string_view address) {
  std::string host = core::address_host(address);
  if (host.empty()) host = "?";
  return fmt::format(
      "The App Store's intake ({}) isn't answering right now, so this checks your app and sends nothing. Press Submit "
      "again in a few minutes and Allow sends it once the intake answers.",
      host);
}

std::optional<std::string> intake_address(const fs::path& data_dir, std::string_view kind,
                                          const core::json::Json& developer) {
  // No company store takes submissions from this program yet.
  if (kind == "company") return std::nullopt;
  // The developer's own intake comes first and needs no store key. A company route has already
  // returned by now, so this setting doesn't open one.
  if (auto own = own_intake(developer)) return own;
  if (auto token = store::app_store_key(data_dir)) return fmt::format("{}w/{}/intake/v1/", kBuiltInIntake, *token);
  return std::nullopt;
}

std::optional<std::string> intake_address_for(const fs::path& data_dir, const Route& route,
                                              const core::json::Json& developer) {
  return intake_address(data_dir, route.kind, developer);
}


// The lock is let go during the request, so a slow intake doesn't hold up other callers. Two
// threads may therefore ask at the same time, and the later reply is the one kept.
bool intake_answering(const std::string& address) {
  Probe& p = probe();
  {
    std::lock_guard hold(p.lock);
    if (p.address == address) {
      const auto age = std::chrono::steady_clock::now() - p.at;
      // A yes lasts longer than a no: after 30 seconds a good answer is still reused, while a
      // failed one is asked again, so a recovered intake is noticed sooner.
      if (age < (p.answered ? std::chrono::seconds(60) : std::chrono::seconds(20))) return p.answered;
    }
  }
  auto answer = intake_curl(address, "GET", "me", std::nullopt, std::nullopt);
  // The request carries no token, so a 401 still shows that the intake is there. The body must be
  // an object too, which rules out a plain web page answering with 200.
  const bool answered = answer && (answer->status == 200 || answer->status == 401) && answer->body.is_object();
  // Address, time and answer change together under the lock, so a reader can't pair one intake's
  // answer with another's address.
  std::lock_guard hold(p.lock);
  p.address = address;
  p.at = std::chrono::steady_clock::now();
  p.answered = answered;
  return answered;
}

void clear_intake_probe() {
  std::lock_guard hold(probe().lock);
  // Dropping the address is enough: the time and the answer are read only after the address
  // matches.
  probe().address.reset();
}

Result<std::string> live_intake(const std::filesystem::path& data_dir) {
  // Asks for the first store only. intake_address singles out company routes and nothing else, so
  // the App Store and the internal store share one address.
  const Route route = intake_store();
  auto address = intake_address_for(data_dir, route, read_developer(data_dir));
  if (!address) return fail(check_only_line(route));
  if (!intake_answering(*address)) return fail(down_line(*address));
  return *address;
}

// Both the "organization" visibility and a text org id are needed. The App Store route has no org
// and so can't match here.
std::optional<Route> route_for_package(const std::vector<Route>& stores, const core::json::Json& manifest) {
  const core::json::Json distribution = member(manifest, "distribution");
  const core::json::Json org = member(member(distribution, "org"), "id");
  if (member(distribution, "visibility") != "organization" || !org.is_string()) return std::nullopt;
  for (const Route& r : stores)
    if (r.org == org.get<std::string>()) return r;
  return std::nullopt;
}

Result<RouteChoice> choose_route(const std::vector<Route>& stores, const core::json::Json& manifest,
                                 const std::optional<Route>& requested, const std::optional<std::string>& carried) {
  std::optional<Route> carried_route;
  // A remembered word that no longer names an offered store is dropped without an error, unlike a
  // requested route, which is refused below.
  if (carried)
    if (auto named = intake_route_words(stores, *carried); named && *named) carried_route = **named;
  // The list holds just this route, so the sheet offers no other store for a package made for one.
  if (auto made_for = route_for_package(stores, manifest)) return RouteChoice{*made_for, {*made_for}};
  if (const auto wanted = requested ? requested : carried_route) {
    // Kind, store and org must all match, so a requested route that differs from the offered one
    // in its name alone is refused too.
    for (const Route& r : stores)
      if (r.kind == wanted->kind && r.store == wanted->store && r.org == wanted->org) return RouteChoice{r, stores};
    return fail(fmt::format("this Tamlix doesn't send to {}", wanted->store));
  }
  return RouteChoice{stores.front(), stores};
}

// Appends to problems and removes nothing, so one manifest can gather several. A route without an
// org is taken as the App Store, one of kind "internal" as the internal store, and the rest as a
// company store.
void check_distribution(const core::json::Json& manifest, const Route& route, const std::vector<Route>& stores,
                        std::vector<std::string>& problems) {
  const core::json::Json distribution = member(manifest, "distribution");
  const std::string visibility = member_text(distribution, "visibility");
  const std::string org = member_text(member(distribution, "org"), "id");
  // The internal store takes apps made for its own org and public ones; an app made for another
  // company is refused.
  if (route.kind == "internal") {
    if (!((visibility == "organization" && org == route.org.value_or("")) || visibility == "public"))
      problems.push_back(fmt::format(
          "Distribution: this app is made for {}'s store, not {}; send it from that company's Tamlix",
          org.empty() ? std::string("another company") : org, route.store));
  } else if (!route.org) {
    // Only chooses the wording: the user is pointed to Tamlix Internal when that store is really
    // on offer.
    const bool internal_offered =
        std::any_of(stores.begin(), stores.end(), [](const Route& r) { return r.kind == "internal"; });
    if (visibility != "public")
      problems.push_back(
          visibility == "organization" && org == "tamlix" && internal_offered
              ? "Distribution: this app is made for Tamlix Internal (its manifest's distribution names that store), so "
                "it doesn't go to the public App Store: choose Tamlix Internal"
              : "Distribution: only public apps go to the App Store; a company's app goes to the company's own store");
  } else if (!(visibility == "organization" && org == *route.org)) {
    // Gives the organisation's name for the suggested manifest by cutting the five characters of "
    // Apps" from the end as often as they occur: "Acme Apps" becomes "Acme".
    std::string short_name = route.store;
    while (short_name.ends_with(" Apps")) short_name.resize(short_name.size() - 5);
    problems.push_back(fmt::format(
        "Distribution: this Tamlix sends apps only to {}, never the public App Store. Set the manifest's distribution "
        "to {{ \"visibility\": \"organization\", \"org\": {{ \"id\": \"{}\", \"name\": \"{}\" }} }}; a public app "
        "goes from the individual Tamlix",
        route.store, *route.org, short_name));
  }
  if (!route.org && packages::manifest_has_native(manifest))
    problems.push_back("The public App Store takes web apps only for now; native apps can be shared privately");
  // Holds for each kind of route, while the native check above concerns the App Store alone.
  if (member(member(manifest, "agent"), "updates").is_object())
    problems.push_back("Agent: agent.updates isn't allowed (the agent would change after review)");
}

// Works from the general to the particular: first whether the intake answers, then whether this
// account may send to the route. Without a token the account can't be asked, so a live intake
// alone counts as reachable.
SendReach send_reach(const std::filesystem::path& data_dir, const Route& route, const core::json::Json& developer) {
  SendReach out;
  const auto live = live_intake(data_dir);
  if (!live) out.check_only = live.error();
  const core::json::Json token = member(developer, "token");
  if (live && token.is_string()) {
    const std::string t = token.get<std::string>();
    if (route.kind == "internal") {
      if (!account_sends_to(data_dir, *live, t, route.org.value_or("")))
        out.check_only = not_for_account_line(route);
    } else if (auto named = app_store_by_name(data_dir, *live, t); !named) {
      out.check_only = named.error();
    }
  }
  // A failed live_intake has set check_only above, so live holds an address whenever it is read
  // here.
  if (!out.check_only) out.intake_host = core::address_host(*live);
  return out;
}

}  // namespace tamlix::submission
