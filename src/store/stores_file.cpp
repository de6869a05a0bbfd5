/*
 * Keeps the stores record on disk as JSON and holds two small helpers for company store requests.
 * Text goes through parse_stores on the way in and stores_text on the way out, so a member that is
 * to survive a reload has to be handled in both. Reading takes no lock; write_stores and
 * update_stores take the file's lock before write_unlocked, which deals with an old file that
 * doesn't read before it writes the new one.
 */
#include "store/stores_file.hpp"

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/web_url.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;
namespace {

// bad is only set here, not cleared, so one flag serves a run of calls and is tested once at the
// end. A missing member is fine; one of another type, null included, is bad.
std::optional<std::string> optional_text(const Json& o, const char* key, bool& bad) {
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// None when the text is not a whole, well-formed stores record.
std::optional<Stores> parse_stores(std::string_view text) {
  auto value = core::json::parse_text(text);
  if (!value || !value->is_object()) return std::nullopt;
  const Json& v = *value;
  Stores out;
  bool bad = false;
  // null is let through because stores_text writes it when no address is set.
  if (auto it = v.find("store_url"); it != v.end() && !it->is_null()) out.store_url = optional_text(v, "store_url", bad);
  out.pick = optional_text(v, "pick", bad).value_or("");
  if (auto it = v.find("companies"); it != v.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& c : *it) {
      if (!c.is_object()) return std::nullopt;
      Company company;
      const auto org = optional_text(c, "org", bad), address = optional_text(c, "address", bad);
      if (!org || !address) return std::nullopt;
      company.org = *org;
      company.address = *address;
      company.name = optional_text(c, "name", bad).value_or("");
      company.signin = optional_text(c, "signin", bad);
      company.email = optional_text(c, "email", bad);
      out.companies.push_back(std::move(company));
    }
  }
  if (bad) return std::nullopt;
  return out;
}

// What the file holds: none for no file, an empty optional inside for one
// that does not read.
std::optional<std::optional<Stores>> load(const fs::path& file) {
  auto text = core::read_regular_file(file);
  // A read that failed counts like text that doesn't parse, so write_unlocked doesn't take the
  // file for absent.
  if (!text) return std::optional<Stores>();
  if (!*text) return std::nullopt;
  return parse_stores(**text);
}

// The caller holds the lock, so the look at the old file and the write that replaces it aren't
// split by another locked writer.
Result<void> write_unlocked(const fs::path& data_dir, const Stores& stores) {
  const fs::path file = stores_path(data_dir);
  if (auto kept = load(file); kept && !*kept) {
    // Whatever the owner had there stays readable beside the new file.
    auto aside = core::keep_aside(file);
    core::debug_linef("store: {} did not read; kept as {}", core::path_text(file),
                      aside ? core::path_text(*aside) : aside.error());
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  if (auto written = core::write_private_file_atomic(file, stores_text(stores)); !written)
    return fail(fmt::format("could not save the stores: {}", written.error()));
  return {};
}

}  // namespace

fs::path stores_path(const fs::path& data_dir) { return data_dir / "apps" / "stores.json"; }

Stores read_stores(const fs::path& data_dir) {
  auto kept = load(stores_path(data_dir));
  return kept && *kept ? std::move(**kept) : Stores{};
}

std::string stores_text(const Stores& stores) {
  Json companies = Json::array();
  for (const Company& c : stores.companies) {
    Json o{{"org", c.org}, {"name", c.name}, {"address", c.address}};
    // Left out when there is none, not written as null: parse_stores would refuse the whole record
    // over a null here.
    if (c.signin) o["signin"] = *c.signin;
    o["can_sign_in"] = c.can_sign_in;
    if (c.email) o["email"] = *c.email;
    companies.push_back(std::move(o));
  }
  Json v{{"store_url", stores.store_url ? Json(*stores.store_url) : Json(nullptr)},
         {"companies", std::move(companies)},
         {"pick", stores.pick}};
  return v.dump(2);
}

// Replaces the record whole; a change based on what is already there belongs in update_stores, or
// another writer's change made since the read is lost.
Result<void> write_stores(const fs::path& data_dir, const Stores& stores) {
  std::error_code ec;
  fs::create_directories(stores_path(data_dir).parent_path(), ec);
  if (ec) return fail(core::os_error_text(ec.value()));
  auto lock = TAMLIX_TRY(core::with_file_lock(stores_path(data_dir)));
  return write_unlocked(data_dir, stores);
}

Result<Stores> update_stores(const fs::path& data_dir, const std::function<Result<void>(Stores&)>& change) {
  std::error_code ec;
  fs::create_directories(stores_path(data_dir).parent_path(), ec);
  auto lock = TAMLIX_TRY(core::with_file_lock(stores_path(data_dir)));
  // Read only once the lock is held, so the change starts from the last locked write. If change
  // fails, the function returns before writing and the file stays as it was.
  Stores stores = read_stores(data_dir);
  TAMLIX_TRY(change(stores));
  TAMLIX_TRY(write_unlocked(data_dir, stores));
  return stores;
}

std::optional<std::string> company_of_address(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  std::string_view path = url->path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  // Traced for "/stores/c/acme/": the outer slashes go, org is "acme", before is "stores/c" and c
  // is "c", so "acme" comes back. For "/c/acme" before is just "c"; "/acme" has no slash left and
  // gives none.
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view org = path.substr(last + 1);
  const std::string_view before = path.substr(0, last);
  const std::size_t prev = before.rfind('/');
  const std::string_view c = prev == std::string_view::npos ? before : before.substr(prev + 1);
  if (c != "c" || !guards::is_valid_app_id(org)) return std::nullopt;
  return std::string(org);
}

void work_build_curl_args(std::string& config, const std::optional<std::string>& token,
                          const std::string& header_file) {
  // Without a token config stays as it was; with one, both lines are added together.
  if (!token) return;
  config += fmt::format("header = {}\n", core::escape_curl_config_value(fmt::format("{}: {}", guards::kWorkBuildHeader, *token)));
  config += fmt::format("dump-header = {}\n", core::escape_curl_config_value(header_file));
}

}  // namespace tamlix::store
