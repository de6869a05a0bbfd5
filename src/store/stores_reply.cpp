/*
 * Builds the JSON answer that describes the stores this copy knows, and makes three changes to the
 * saved store settings. Each change goes through update_stores, which is handed a small function
 * that edits the settings. Setting the address and removing a company then build the reply afresh,
 * so the caller gets the settings as they stand after the save. Picking a store gives back success
 * or failure alone.
 */
#include "store/stores_reply.hpp"

#include <algorithm>

#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"
#include "store/store_list.hpp"
#include "store/store_source.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;
using core::json::Json;

Json make_stores_reply(const fs::path& data_dir, const fs::path& home) {
  const bool work_build = !guards::work_build_info().empty();
  const std::vector<Company> companies = company_stores(data_dir);
  Json listed = Json::array();
  for (const Company& c : companies) {
    // The path of a store address can carry the store key, so the reply gets the host alone. Of
    // the sign-in it tells whether there is one, not what it holds.
    Json o = {{"org", c.org}, {"name", c.name}, {"address", core::address_host(c.address)},
              {"can_sign_in", c.signin.has_value()}};
    if (c.email) o["email"] = *c.email;
    listed.push_back(std::move(o));
  }
  Json suggested = Json::array();
  if (work_build)
    for (const SuggestedStore& s : suggested_company_stores(data_dir)) {
      // A company already in the settings isn't suggested again; the org ids must match exactly.
      if (std::any_of(companies.begin(), companies.end(), [&](const Company& c) { return c.org == s.org; })) continue;
      suggested.push_back({{"org", s.org}, {"name", s.name}, {"sign_in", s.sign_in}, {"managed", s.managed}});
    }
  const Stores stores = read_stores(data_dir);
  const auto folder = store_site_folder(home);
  const auto link = builtin_store_link();
  // With no current source, "pick" falls back to the plain text "store".
  const auto current = find_store_source(data_dir, home);
  return Json{{"work_build", work_build},
              {"suggested", std::move(suggested)},
              {"store_url", stores.store_url ? Json(*stores.store_url) : Json(nullptr)},
              {"folder", folder ? Json(core::path_text(*folder)) : Json(nullptr)},
              {"built_in", link ? Json(core::address_host(*link)) : Json(nullptr)},
              {"companies", std::move(listed)},
              {"pick", current ? store_label(*current) : std::string("store")}};
}

Result<Json> set_store_url_body(const fs::path& data_dir, const fs::path& home, std::string_view address) {
  const std::string_view given = core::trim_text(address);
  std::optional<std::string> url;
  // A refused address returns here, before anything is saved. Blank input leaves url empty, and
  // saving that clears the old address.
  if (!given.empty()) url = TAMLIX_TRY(guards::validate_store_address(given));
  TAMLIX_TRY(update_stores(data_dir, [&](Stores& s) -> Result<void> {
    s.store_url = url;
    return {};
  }));
  // Looked up after the save, so the check can work on the new address.
  if (const auto source = app_store_source(data_dir, home)) {
    // What the check finds is for the App Store page; the address is saved either way.
    const StoreListCheck check = check_store_list(data_dir, *source);
    if (check.message) core::debug_linef("store: {}", *check.message);
  }
  return make_stores_reply(data_dir, home);
}

Result<void> set_store_pick(const fs::path& data_dir, const fs::path& home, std::string_view pick) {
  const auto sources = list_store_sources(data_dir, home);
  // A pick has to equal the label of a source listed right now, so an unknown label never reaches
  // the settings.
  if (std::none_of(sources.begin(), sources.end(), [&](const StoreSource& s) { return store_label(s) == pick; }))
    return fail("no such store");
  // Picking the same store again succeeds without a write.
  if (read_stores(data_dir).pick == pick) return {};
  TAMLIX_TRY(update_stores(data_dir, [&](Stores& s) -> Result<void> {
    s.pick = std::string(pick);
    return {};
  }));
  return {};
}

Result<Json> remove_company_store(const fs::path& data_dir, const fs::path& home, std::string_view org) {
  TAMLIX_TRY(update_stores(data_dir, [&](Stores& s) -> Result<void> {
    // An org that isn't there erases nothing, and the caller still gets the normal reply.
    std::erase_if(s.companies, [&](const Company& c) { return c.org == org; });
    return {};
  }));
  return make_stores_reply(data_dir, home);
}

}  // namespace tamlix::store
