/*
 * Turns an app id into a listing and then into a package file on disk, each step resting on the
 * one before. The checked store list gives a reference for the index or the whole catalog, the
 * index gives one for the app's own listing, and the listing gives the package's size and SHA-256.
 * download_package runs check_catalog_index first, then puts the cached, folder or freshly fetched
 * file through check_package. offered_builds reads the same index or catalog for all its apps at
 * once, and answers a failure with an empty map where the others give a sentence.
 */
#include "store/store_catalog.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "store/store_download.hpp"
#include "store/store_site.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;

// The shared null lives as long as the program, so lookups can be chained through missing members
// without a test at each step. Otherwise the reference points into o, which must outlive it.
const Json& member_or_null(const Json& o, const char* key) {
  static const Json null;
  if (!o.is_object()) return null;
  auto it = o.find(key);
  return it == o.end() ? null : *it;
}

namespace {

// Takes non-negative integers only: 7 gives 7 and 0 gives 0, while -1, 7.0, "7" and null give
// none.
std::optional<std::uint64_t> whole(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// The pointer leads into doc, so doc must stay alive and unchanged while it is used. When an id is
// repeated the first entry wins; entries without a text id are passed over.
const Json* first_app(const Json& doc, std::string_view id) {
  const Json& apps = member_or_null(doc, "apps");
  if (!apps.is_array()) return nullptr;
  for (const Json& app : apps) {
    const Json& aid = member_or_null(app, "id");
    if (aid.is_string() && aid.get_ref<const std::string&>() == id) return &app;
  }
  return nullptr;
}

std::string app_name(const Json& listing, std::string_view id) {
  const Json& name = member_or_null(listing, "name");
  return name.is_string() ? name.get<std::string>() : std::string(id);
}

Result<Json> parse_named(std::string_view bytes, std::string_view what) {
  auto value = core::json::parse_text(bytes);
  if (!value) return fail(fmt::format("the store's {} isn't JSON", what));
  return std::move(*value);
}

// Keeps only the refusal's sentence; its status is dropped, as the callers here report plain text.
Result<std::string> fetched(const fs::path& data_dir, const StoreSource& source, const std::string& path, bool refresh) {
  auto body = fetch_store_file(data_dir, source, path, refresh);
  if (!body) return fail(body.error().sentence);
  return std::move(*body);
}

}  // namespace

// An entry without a build list turns off the whole app, even when the build is unknown. With the
// list {3, 5}, build 5 matches, while build 4 or a missing build doesn't.
bool revoked_matches(const Revoked& entry, std::string_view app_id, std::optional<std::uint64_t> build) {
  if (entry.id != app_id) return false;
  if (!entry.builds) return true;
  return build && std::find(entry.builds->begin(), entry.builds->end(), *build) != entry.builds->end();
}

// The order decides which sentence the user sees: first the store's list, then the listing and its
// signature chain, then the company, the pulled builds and last the membership.
Result<Json> check_catalog_index(const fs::path& data_dir, const StoreSource& source, std::string_view app_id,
                                 const std::vector<std::string>& memberships, const StoreTrust& trust) {
  const StoreListCheck check = check_store_list_with(data_dir, source, trust);
  if (!check.usable) return fail(check.message.value_or("nothing can be installed from this store right now"));
  Json listing;
  if (!check.index) {
    // When the list has a reference for the catalog, a refresh is asked for: an older cached copy
    // would fail the match against a newer reference.
    const std::string body = TAMLIX_TRY(fetched(data_dir, source, "catalog/catalog.json", check.catalog.has_value()));
    if (check.catalog && !file_matches(*check.catalog, body))
      return fail(fmt::format("{} catalog doesn't match its signature: it changed after it was signed",
                              store_possessive(source)));
    const Json catalog = TAMLIX_TRY(parse_named(body, "catalog"));
    const Json* app = first_app(catalog, app_id);
    if (app == nullptr) return fail(fmt::format("{} has no app called {}", store_display_name(source), app_id));
    // Copied, because app points into catalog, which is gone at the end of this block.
    listing = *app;
  } else {
    const std::string body = TAMLIX_TRY(fetched(data_dir, source, "catalog/" + check.index->path, true));
    if (!file_matches(*check.index, body))
      return fail(fmt::format("{} index doesn't match its signature: it changed after it was signed",
                              store_possessive(source)));
    const Json index = TAMLIX_TRY(parse_named(body, "index"));
    const Json* line = first_app(index, app_id);
    if (line == nullptr) return fail(fmt::format("the App Store has no app called {}", app_id));
    // The index line only leads to the app's own file. That file is matched against the reference
    // in the index, which was itself matched against the list, so the chain has no gap.
    const auto detail = read_file_ref(member_or_null(*line, "detail"));
    if (!detail) return fail("the App Store's index gives no file for that app");
    const std::string bytes = TAMLIX_TRY(fetched(data_dir, source, "catalog/" + detail->path, true));
    if (!file_matches(*detail, bytes))
      return fail(fmt::format("that app's listing doesn't match {} index", store_possessive(source)));
    auto parsed = parse_listing(bytes);
    if (!parsed) return fail(parsed.error());
    listing = std::move(*parsed);
  }
  const std::string name = app_name(listing, app_id);
  const Json& org = member_or_null(listing, "org");
  const Json& org_id = member_or_null(org, "id");
  // In a company's store the listing must name exactly that company; a missing or non-text org id
  // is refused as well.
  if (!source.company.empty() && !(org_id.is_string() && org_id.get_ref<const std::string&>() == source.company))
    return fail(fmt::format("{} isn't {}'s app, so Tamlix won't install it from there", name, store_display_name(source)));
  const auto build = whole(member_or_null(listing, "build"));
  for (const Revoked& entry : check.revoked)
    if (revoked_matches(entry, app_id, build))
      return fail(fmt::format("{} was pulled from the App Store: {}", name, entry.reason));
  // An app without an org id is open to everyone. One with an id needs it among the memberships,
  // also in that company's own store.
  if (org_id.is_string() &&
      std::find(memberships.begin(), memberships.end(), org_id.get_ref<const std::string&>()) == memberships.end()) {
    const Json& org_name = member_or_null(org, "name");
    return fail(fmt::format("{} is only for members of {}, and this Tamlix isn't one", name,
                            org_name.is_string() ? org_name.get<std::string>() : org_id.get<std::string>()));
  }
  return listing;
}

// Every failure before the loop gives an empty map, so a caller can't tell an unreachable store
// from one that offers nothing. If an id is repeated, its last usable line stays.
std::map<std::string, OfferedBuild> offered_builds(const fs::path& data_dir, const StoreSource& source,
                                                   const StoreTrust& trust) {
  std::map<std::string, OfferedBuild> out;
  const StoreListCheck check = check_store_list_with(data_dir, source, trust);
  if (!check.usable) return out;
  // The index wins when the list names both. The path below must follow the same choice, or the
  // bytes would be compared with the other file's reference.
  const std::optional<FileRef>& ref = check.index ? check.index : check.catalog;
  const std::string path = check.index ? "catalog/" + check.index->path : "catalog/catalog.json";
  auto body = fetch_store_file(data_dir, source, path, check.index || check.catalog);
  if (!body || (ref && !file_matches(*ref, *body))) return out;
  auto doc = core::json::parse_text(*body);
  if (!doc) return out;
  const Json& apps = member_or_null(*doc, "apps");
  if (!apps.is_array()) return out;
  for (const Json& app : apps) {
    const Json& id = member_or_null(app, "id");
    const auto build = whole(member_or_null(app, "build"));
    // One line without a text id or a whole build number is skipped; the rest still count.
    if (!id.is_string() || !build) continue;
    const Json& org_id = member_or_null(member_or_null(app, "org"), "id");
    if (!source.company.empty() && org_id.is_string() && org_id.get_ref<const std::string&>() != source.company) continue;
    const std::string& app_id = id.get_ref<const std::string&>();
    if (std::any_of(check.revoked.begin(), check.revoked.end(),
                    [&](const Revoked& r) { return revoked_matches(r, app_id, build); }))
      continue;
    const Json& version = member_or_null(app, "version");
    out[app_id] = OfferedBuild{version.is_string() ? version.get<std::string>() : std::string(), *build};
  }
  return out;
}

// The size is compared before hashing, so a file of the wrong length is refused without reading it
// through. A size above kLargestStoreFile fails even when the catalog states the same number.
Result<void> check_package(const Json& entry, const fs::path& file) {
  const Json& package = member_or_null(entry, "package");
  const auto bytes = whole(member_or_null(package, "bytes"));
  if (!bytes) return fail("the catalog gives no size");
  auto st = core::sys::stat(file, true);
  if (!st) return fail(fmt::format("could not read the package: {}", core::sys::system_reason(st.error())));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size != *bytes || size > kLargestStoreFile)
    return fail(fmt::format("the package is {} bytes, the catalog says {}", size, *bytes));
  const std::string digest = TAMLIX_TRY(core::sha256_file_hex(file));
  const Json& sha = member_or_null(package, "sha256");
  if (!sha.is_string() || core::ascii_lower(sha.get_ref<const std::string&>()) != digest)
    return fail("the package's SHA-256 doesn't match the catalog: it changed after it was listed");
  return {};
}

// The entry that comes back is the one the file was checked against, so the two belong together.
Result<StorePackage> download_package(const fs::path& data_dir, const StoreSource& source, std::string_view app_id,
                                      const std::vector<std::string>& memberships, const StoreTrust& trust) {
  Json entry = TAMLIX_TRY(check_catalog_index(data_dir, source, app_id, memberships, trust));
  const Json& path = member_or_null(member_or_null(entry, "package"), "path");
  if (!path.is_string()) return fail("the catalog entry names no package");
  // "packages/a.pkg" becomes "catalog/packages/a.pkg". "../a.pkg" fails for its dot piece, and
  // "/a.pkg" because the joined path has an empty piece.
  const auto store_path_of = clean_store_path("catalog/" + path.get<std::string>());
  if (!store_path_of || !clean_store_path(path.get_ref<const std::string&>()))
    return fail("the catalog's package path leaves the catalog");
  const std::string& at = *store_path_of;
  if (source.kind == StoreSource::Kind::folder) {
    // A folder store's package is checked and used where it lies; no copy goes into the cache.
    const auto file = find_folder_store_file(source.address, at);
    if (!file) return fail(fmt::format("{}: no such file", at));
    TAMLIX_TRY(check_package(entry, *file));
    return StorePackage{std::move(entry), *file};
  }
  const fs::path cached = store_cache_file(data_dir, source, at);
  // A cached package that still fits the listing is used without a download. One that doesn't, say
  // after a new build under the same path, is removed so that it can't be mistaken for the new
  // download below.
  if (core::exists_no_follow(cached)) {
    if (check_package(entry, cached)) return StorePackage{std::move(entry), cached};
    std::error_code ec;
    fs::remove(cached, ec);
  }
  const std::string url = source.address + store_path(at);
  // The token is asked for this method and address, so the fetch below must use the same url.
  auto token = work_build_header(source, "GET", url);
  if (!token) return fail(token.error().sentence);
  auto transfer = fetch_to_file(data_dir, url, *token, cached, TransferKind::package);
  if (!transfer) return fail(fmt::format("{}: {}", at, transfer.error().sentence));
  if (auto refused = status_failure(transfer->status, url, transfer->headers, store_display_name(source)))
    return fail(fmt::format("{}: {}", at, refused->sentence));
  // fetch_to_file puts the file in place only after a whole transfer, so a 200 status with no file
  // here means the answer broke off.
  if (!core::exists_no_follow(cached))
    return fail(fmt::format("{}: the store's answer was cut short ({})", at, core::address_host(url)));
  // A file that fails here stays in the cache; the next call finds it, fails it again and removes
  // it before downloading.
  TAMLIX_TRY(check_package(entry, cached));
  return StorePackage{std::move(entry), cached};
}

}  // namespace tamlix::store
