/*
 * Holds the rules that turn store addresses into origins, public roots, keys and app ids, and
 * works out which company stores to suggest. The address helpers parse their input and give none,
 * or an empty host, for what doesn't fit. Suggestions start from the built-in lists; policy
 * entries are added after them, with a key from app_store_key when their host needs one.
 * share_link_of picks a source, checks the app's listing there and builds the page link from an
 * origin, which leaves out any key in the path.
 */
#include "store/zorv_store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/json.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"
#include "store/store_catalog.hpp"
#include "store/store_source.hpp"
#include "store/stores_file.hpp"
#include "store_build.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
namespace {

std::string port_part(const core::WebUrl& url) { return url.port ? fmt::format(":{}", *url.port) : std::string(); }

bool is_key_char(char c) { return core::is_ascii_alnum(c) || c == '_' || c == '-'; }

// Pieces between any of the separators, empty ones kept.
std::vector<std::string_view> pieces_of(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Running while start equals the size gives a last empty piece after a trailing separator: "a/"
  // split at "/" gives "a" and "". Empty text gives one empty piece.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An address that doesn't parse gives an empty host, so a caller has to rule out empty before
// comparing two hosts, or two bad addresses would match.
std::string lower_host_of(std::string_view address) {
  auto url = core::parse_web_url(address);
  return url ? core::ascii_lower(url->host) : std::string();
}

}  // namespace

std::string_view app_store_host() { return build::kAppStoreHost; }
std::string_view company_store_host() { return build::kCompanyStoreHost; }

std::optional<std::string> builtin_store_link_of(std::string_view setting) {
  const std::string_view link = core::trim_text(setting);
  // A setting that doesn't fit counts as no built-in link, and share_link_of then turns to the
  // saved address.
  if (link.size() < 8 || !link.starts_with("https://") || !link.ends_with('/')) return std::nullopt;
  return std::string(link);
}

std::optional<std::string> builtin_store_link() { return builtin_store_link_of(build::kStoreLink); }

std::optional<std::string> store_origin(std::string_view address) {
  auto url = core::parse_web_url(core::trim_text(address));
  if (!url || url->host.empty()) return std::nullopt;
  // Plain http passes for a local host alone; the next check then refuses every scheme other than
  // http and https.
  if (url->scheme == "http" && !core::is_local_host(url->host)) return std::nullopt;
  if (url->scheme != "https" && url->scheme != "http") return std::nullopt;
  return fmt::format("{}://{}{}", url->scheme, url->host, port_part(*url));
}

std::optional<std::string> store_public_root(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url || url->host.empty()) return std::nullopt;
  const std::size_t at = url->path.find("/w/");
  // The + 1 keeps the slash before "w". In "/shop/w/KEY/" the match is at 5, so the first 6
  // characters, "/shop/", remain. A path without "/w/" is dropped whole.
  const std::string path = at == std::string::npos ? "/" : url->path.substr(0, at + 1);
  return fmt::format("{}://{}{}{}", url->scheme, url->host, port_part(*url), path);
}

std::optional<std::string> store_page_app_id_with(const core::WebUrl& url, std::optional<std::string> link) {
  if (url.host.empty()) return std::nullopt;
  const std::string host = core::ascii_lower(url.host);
  bool ours = url.scheme == "https" && !app_store_host().empty() && host == app_store_host();
  if (!ours && link) {
    // The link matches on scheme, host and effective port, so an explicit default port equals a
    // missing one. The link's path plays no part.
    if (auto origin = store_origin(*link)) {
      if (auto o = core::parse_web_url(*origin))
        ours = o->scheme == url.scheme && core::ascii_lower(o->host) == host && o->port_or_default() == url.port_or_default();
    }
  }
  if (!ours || !url.path.starts_with("/app/")) return std::nullopt;
  // 5 is the length of "/app/". "/app/notes/" leaves "notes", while "/app/notes/edit" still has a
  // slash inside and gives none.
  std::string_view rest = std::string_view(url.path).substr(5);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return clean_app_id(rest);
}

std::optional<std::string> store_page_app_id(const core::WebUrl& url) {
  return store_page_app_id_with(url, builtin_store_link());
}

std::optional<std::string> clean_app_id(std::string_view text) {
  // Blanks go first, then slashes, so a blank inside the slashes, as in "/ notes", stays and is
  // refused below.
  text = core::trim_text(text);
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  // Counting bytes is enough here, as the loop below accepts ASCII characters alone. Capitals are
  // refused, not lowered.
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || core::is_ascii_digit(c) || c == '-')) return std::nullopt;
  return std::string(text);
}

std::vector<std::string_view> path_pieces(std::string_view path) { return pieces_of(path, "/"); }

std::optional<std::string> store_key_of_address(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  const std::vector<std::string_view> pieces = path_pieces(url->path);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The first "w" piece decides: when the piece after it isn't a well-formed key the answer is
    // none, and later "w" pieces aren't tried. "/w/KEY/" splits into "", "w", KEY and "".
    if (pieces[i] != "w") continue;
    if (i + 1 >= pieces.size()) return std::nullopt;
    const std::string_view key = pieces[i + 1];
    if (key.size() < 16 || key.size() > 128) return std::nullopt;
    for (char c : key)
      if (!is_key_char(c)) return std::nullopt;
    return std::string(key);
  }
  return std::nullopt;
}

// Tries the owner's saved address, then the built-in link, then the built-in company stores in
// order. An address without a key passes the turn to the next one.
std::optional<std::string> app_store_key(const fs::path& data_dir) {
  if (auto url = read_stores(data_dir).store_url)
    if (auto key = store_key_of_address(*url)) return key;
  if (auto link = builtin_store_link())
    if (auto key = store_key_of_address(*link)) return key;
  for (const SuggestedStore& s : builtin_company_stores())
    if (auto key = store_key_of_address(s.address)) return key;
  return std::nullopt;
}

fs::path store_site_index_path(const fs::path& home) {
  return core::default_source_root(home) / "zorv-store" / "site" / "index.html";
}

std::optional<fs::path> store_site_folder(const fs::path& home) {
  const fs::path index = store_site_index_path(home);
  // The folder counts when its index.html is a regular file; the folder existing by itself is not
  // enough.
  if (auto st = core::sys::stat(index, true); !st || !S_ISREG(st->st_mode)) return std::nullopt;
  return index.parent_path();
}

std::vector<SuggestedStore> parse_company_store_list(std::string_view text) {
  std::vector<SuggestedStore> out;
  for (std::string_view entry : pieces_of(text, ";\n")) {
    const std::size_t a = entry.find('|');
    // An entry needs two bars. Everything after the second one, further bars included, belongs to
    // the address.
    const std::size_t b = a == std::string_view::npos ? a : entry.find('|', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string org(core::trim_text(entry.substr(0, a)));
    const std::string name(core::trim_text(entry.substr(a + 1, b - a - 1)));
    const std::string address(core::trim_text(entry.substr(b + 1)));
    if (!guards::is_valid_app_id(org) || address.size() <= 8 || !address.starts_with("https://")) continue;
    // The company named in the address has to be the entry's own org, so an entry can't offer one
    // company's store under another's id.
    if (company_of_address(address) != org) continue;
    out.push_back(SuggestedStore{org, name, address, "email", false});
  }
  return out;
}

std::vector<SuggestedStore> builtin_company_stores() {
  std::vector<SuggestedStore> out = parse_company_store_list(build::kCompanyStores);
  for (SuggestedStore& s : parse_company_store_list(guards::read_work_build_folder().companies_text)) out.push_back(std::move(s));
  return out;
}

std::vector<SuggestedStore> suggested_company_stores_from(const fs::path& data_dir, std::vector<SuggestedStore> builtin,
                                                          const std::vector<guards::PolicyCompanyStore>& policy) {
  // A copy, because out grows below while builtin stays as it was for the host comparison.
  std::vector<SuggestedStore> out = builtin;
  // These point into policy, which has to outlive the loop.
  std::vector<const guards::PolicyCompanyStore*> ours;
  for (const auto& p : policy)
    if (guards::work_build_company(p.org)) ours.push_back(&p);
  // Leaving here spares the key lookup, which reads the saved stores.
  if (ours.empty()) return out;
  const std::optional<std::string> key = app_store_key(data_dir);
  for (const guards::PolicyCompanyStore* p : ours) {
    // The first entry for an org wins: a built-in store beats the policy's, and a second policy
    // entry for the same org is skipped.
    if (std::any_of(out.begin(), out.end(), [&](const SuggestedStore& s) { return s.org == p->org; })) continue;
    // A policy's address is held to the store address rule before a key is joined to it.
    auto address = guards::validate_store_address(p->address);
    const std::string host = address ? lower_host_of(*address) : std::string();
    if (host.empty()) {
      core::debug_linef("store: the policy names {}'s company store, but its address isn't a store's address", p->org);
      continue;
    }
    // A store on the company store host, or on the host of any built-in company store, is reached
    // with the App Store key. Any other host gets the fixed segment.
    const bool hosted = host == company_store_host() ||
                        std::any_of(builtin.begin(), builtin.end(),
                                    [&](const SuggestedStore& s) { return lower_host_of(s.address) == host; });
    // These 20 characters fit the key rule of store_key_of_address, so an address built with them
    // still reads as having a "w" segment.
    std::string segment = "tamlix-company-store";
    if (hosted) {
      // One store that can't be reached is logged and skipped; the others are still suggested.
      if (!key) {
        core::debug_linef("store: the policy names {}'s company store, but this Tamlix has no App Store key to reach it",
                          p->org);
        continue;
      }
      segment = *key;
    }
    // No slash is put before "w/", so the join relies on the validated address ending in one. For
    // org "acme" on another host the added part is "w/tamlix-company-store/c/acme/".
    out.push_back(SuggestedStore{p->org, p->name.empty() ? p->org : p->name,
                                 fmt::format("{}w/{}/c/{}/", *address, segment, p->org),
                                 std::string(core::json::word_of(p->sign_in)), true});
  }
  return out;
}

std::optional<ShareLink> share_link_of(const fs::path& data_dir, const fs::path& home, std::string_view app_id,
                                       const StoreTrust& trust) {
  const auto source = find_store_source(data_dir, home);
  if (!source || !source->company.empty()) return std::nullopt;
  auto listing = check_catalog_index(data_dir, *source, app_id, {}, trust);
  if (!listing || !listing->is_object()) return std::nullopt;
  const auto visibility = listing->find("visibility");
  // A listing that doesn't state its visibility counts as not public.
  if (visibility == listing->end() || *visibility != "public") return std::nullopt;
  // A missing, null or false org means no company. Any other value, even an empty string, stops
  // the link.
  if (const auto org = listing->find("org"); org != listing->end() && !org->is_null() && *org != false) return std::nullopt;
  // The built-in link comes before the saved address here, the reverse of app_store_key. Taking
  // the origin below drops the path, and with it any store key.
  std::optional<std::string> base = builtin_store_link();
  if (!base) base = read_stores(data_dir).store_url;
  std::optional<std::string> origin = base ? store_origin(*base) : std::nullopt;
  if (origin)
    while (origin->ends_with('/')) origin->pop_back();
  const std::string link =
      fmt::format("{}/app/{}", origin ? *origin : fmt::format("https://{}", app_store_host()), app_id);
  // The id stands in when the listing's name is missing, not text or blank.
  std::string name(app_id);
  if (const auto n = listing->find("name");
      n != listing->end() && n->is_string() && !core::trim_text(n->get_ref<const std::string&>()).empty())
    name = n->get<std::string>();
  return ShareLink{link, core::first_chars(name, 80)};
}

std::vector<SuggestedStore> suggested_company_stores(const fs::path& data_dir) {
  // The policy is a temporary here. It lives until the call has returned, which covers the
  // pointers the callee keeps into it.
  return suggested_company_stores_from(data_dir, builtin_company_stores(), guards::read_company_policy().company_stores);
}

}  // namespace tamlix::store
