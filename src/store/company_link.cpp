/*
 * Signs one installed app's copy in to a company's store by checking the link it asked for and
 * posting that link's code to the store. company_link_sign_in drives the work: the address is
 * taken apart, its host matched, the copy checked, the code sent and the reply read, and every way
 * out is a LinkOutcome the caller acts on. Links that must wait for the owner sit in one list in
 * memory behind one mutex, filled and emptied by separate calls. The folders the owner allowed are
 * read here from a JSON file on each check.
 */
#include "store/company_link.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/records_apps.hpp"
#include "core/text.hpp"
#include "core/url_query.hpp"
#include "core/web_address.hpp"
#include "guards/work_build.hpp"
#include "store/app_origin.hpp"
#include "store/company_store.hpp"
#include "store/store_download.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;

namespace {

using Clock = std::chrono::steady_clock;
// Measured on the steady clock, so changing the computer's time neither expires a waiting link nor
// keeps it longer.
constexpr auto kWaitLimit = std::chrono::seconds(840);

struct WaitingLink {
  std::string app;
  std::string link;
  Clock::time_point queued;
};
// Guards `waiting` and is held just for work on the list, not across a store request.
std::mutex waiting_lock;
std::vector<WaitingLink> waiting;

// Call with waiting_lock held. No timer runs: an expired link leaves the list when the next one is
// queued or the list is taken. At exactly 840 s it is already too old.
void drop_old(Clock::time_point now) {
  std::erase_if(waiting, [&](const WaitingLink& w) { return now - w.queued >= kWaitLimit; });
}

// Every piece between slashes, empty ones included: "/c/acme/link/notes/" has six.
std::vector<std::string_view> every_segment(std::string_view path) {
  // The pieces are views into `path` and last only as long as its text. An empty path gives one
  // empty piece.
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// The code is put into the store request's query without escaping, so this alphabet also keeps a
// character such as "&" from adding to that query.
bool is_link_code(std::string_view code) {
  if (code.size() != 43) return false;
  return std::all_of(code.begin(), code.end(), [](char c) { return core::is_ascii_alnum(c) || c == '-' || c == '_'; });
}

std::string not_this_copy(std::string_view org) {
  return fmt::format("Tamlix signs in only the copy from {}'s own store or your own folder's", org);
}

// Whether this copy of the app may be signed in to the org's store: none
// when it may, else the outcome to give.
std::optional<LinkOutcome> copy_check(const fs::path& data_dir, const LinkParts& link) {
  const auto origin = installed_app_origin(data_dir, link.app);
  if (!origin) return link_outcome::Failed{not_this_copy(link.org)};
  if (origin->source == "catalog") {
    // For the org "acme" the recorded store must be exactly "company:acme", and the origin's trust
    // must have been read; a catalog copy from another store is refused without a question.
    if (origin->trust_read && origin->store == "company:" + link.org) return std::nullopt;
    return link_outcome::Failed{not_this_copy(link.org)};
  }
  if (origin->source != "folder") return link_outcome::Failed{not_this_copy(link.org)};
  const auto copy = core::local_copy_of_app(data_dir, link.app);
  if (!copy) return link_outcome::Failed{not_this_copy(link.org)};
  // This kind of folder copy needs no entry among the allowed folders; the others go on to the
  // lookup below.
  if (core::is_local_source(copy->how)) return std::nullopt;
  const std::string folder = core::path_text(copy->folder);
  const Json allowed = read_company_link_folders(data_dir);
  // The permission belongs to the pair of folder and app: a folder allowed for "notes" still asks
  // when "tasks" runs from it.
  if (allowed.contains(folder) && allowed[folder].is_string() && allowed[folder].get<std::string>() == link.app)
    return std::nullopt;
  return link_outcome::NeedsConsent{folder, link.org};
}

bool is_failure(const LinkOutcome& o) { return std::holds_alternative<link_outcome::Failed>(o); }

}  // namespace

std::optional<LinkParts> company_link_parts(std::string_view address, std::string_view app_id) {
  const auto url = core::parse_web_address(address);
  if (!url || url->scheme != "https" || url->userinfo || url->fragment || url->host.empty() || !url->query)
    return std::nullopt;
  const auto segments = every_segment(url->path);
  // "/c/acme/link/notes" splits into "", "c", "acme", "link" and "notes", which is five; a
  // trailing slash makes six and is refused.
  if (segments.size() != 5 || !segments[0].empty() || segments[1] != "c" || segments[3] != "link") return std::nullopt;
  const std::string org(segments[2]), app(segments[4]);
  if (!core::is_valid_app_id(org) || !core::is_valid_app_id(app) || app != app_id) return std::nullopt;
  core::QueryPairReader reader{*url->query};
  const auto pair = core::next_query_pair(reader);
  // The second read must find nothing, so "code" has to be the one pair in the query:
  // "code=...&x=1" is no company link.
  if (!pair || core::next_query_pair(reader) || pair->first != "code" || !is_link_code(pair->second))
    return std::nullopt;
  return LinkParts{core::ascii_lower(url->host), org, app, pair->second};
}

// The host is settled before the build and the copy are judged, so an address of some other site
// comes back as NotALink, which callers open as a page, and not as a refusal.
LinkOutcome company_link_sign_in(const fs::path& data_dir, std::string_view app_id, std::string_view address) {
  const auto link = company_link_parts(address, app_id);
  if (!link) return link_outcome::NotALink{};
  const bool work_build = !guards::work_build_info().empty();
  // Outside a work build no company is looked up, so just the host from company_store_host can
  // match below.
  const auto company = work_build ? find_signed_in_company(data_dir, link->org) : std::nullopt;
  if (link->host != core::ascii_lower(company_store_host())) {
    if (!company || link->host != core::ascii_lower(core::url_host(company->address))) return link_outcome::NotALink{};
  }
  if (!work_build)
    return log_handoff_failure(link->org, link->app, "only a Tamlix work build signs in to a company's apps");
  // Comes before the request, so the code of a refused copy is not sent to the store.
  if (auto refused = copy_check(data_dir, *link)) {
    if (is_failure(*refused))
      return log_handoff_failure(link->org, link->app, std::get<link_outcome::Failed>(*refused).sentence);
    return *refused;
  }
  if (!company) return company_sign_in_handoff(data_dir, link->org, link->app);
  const StoreSource source{StoreSource::Kind::web, company->address, company->org, company->name};
  // The request goes to the address saved at sign-in; the link supplies just the app and the code.
  const auto answer =
      post_to_store(data_dir, fmt::format("link/{}?code={}", link->app, link->code), source, company->address);
  if (!answer) {
    const StoreRefusal& r = answer.error();
    // The store no longer accepts the saved session, so the owner is treated as one who isn't
    // signed in yet.
    if (r.status == 401) return company_sign_in_handoff(data_dir, link->org, link->app);
    if (r.status == 403 || r.status == 404)
      return log_handoff_failure(
          link->org, link->app,
          fmt::format("{}'s store doesn't offer this app to you yet, so its data stays on this computer", link->org));
    return log_handoff_failure(link->org, link->app,
                               fmt::format("the company's store didn't answer ({}: {})", r.status, r.sentence));
  }
  const auto email = read_link_reply(*answer);
  // An empty email still counts as handed over; only a missing value means the store declined.
  if (!email) return log_handoff_failure(link->org, link->app, "the company's store didn't sign it in");
  core::debug_linef("store: handed {}'s sign-in to {} (no page)", link->org, link->app);
  return link_outcome::Handed{*email};
}

// A second request from the same app replaces its first, moves to the end of the list and starts a
// fresh 840 s.
void queue_waiting_link(std::string app_id, std::string link) {
  const auto now = Clock::now();
  std::lock_guard hold(waiting_lock);
  drop_old(now);
  std::erase_if(waiting, [&](const WaitingLink& w) { return w.app == app_id; });
  waiting.push_back({std::move(app_id), std::move(link), now});
}

std::vector<std::pair<std::string, std::string>> take_waiting_links() {
  std::vector<WaitingLink> taken;
  {
    std::lock_guard hold(waiting_lock);
    drop_old(Clock::now());
    // Swapping empties the shared list in one step, so the caller can work through the links
    // without the lock and queue some again.
    taken.swap(waiting);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (WaitingLink& w : taken) out.emplace_back(std::move(w.app), std::move(w.link));
  return out;
}

fs::path company_link_folders_path(const fs::path& data_dir) {
  return data_dir / "apps" / "company-link-folders.json";
}

Json read_company_link_folders(const fs::path& data_dir) {
  const auto text = core::read_text_or_error(company_link_folders_path(data_dir));
  // An empty object allows nothing, so a missing or damaged file leads to a new question and not
  // to a sign-in.
  if (!text) return Json::object();
  auto value = core::json::parse_text(*text);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

std::optional<std::string> read_link_reply(std::string_view body) {
  const auto value = core::json::parse_text(body);
  if (!value || !value->is_object() || !value->contains("linked") || (*value)["linked"] != true) return std::nullopt;
  const auto email = value->find("email");
  // A reply that says linked but carries no email text gives an empty string, which keeps it apart
  // from a refusal.
  return email != value->end() && email->is_string() ? email->get<std::string>() : std::string();
}

LinkOutcome company_sign_in_handoff(const fs::path& data_dir, std::string_view org, std::string_view app) {
  for (const SuggestedStore& s : suggested_company_stores(data_dir))
    if (s.org == org) return link_outcome::NeedsSignIn{s.org, s.name, s.sign_in};
  return log_handoff_failure(org, app, fmt::format("Tamlix isn't signed in to {} (Settings → Apps & stores)", org));
}

LinkOutcome log_handoff_failure(std::string_view org, std::string_view app, std::string sentence) {
  // Logged before the return below moves the sentence away.
  core::debug_linef("store: {}'s sign-in wasn't handed to {}: {} (no page opened)", org, app, sentence);
  return link_outcome::Failed{std::move(sentence)};
}

}  // namespace tamlix::store
