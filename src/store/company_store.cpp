#include "store/company_store.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/web_url.hpp"
#include "guards/store_rules.hpp"
#include "guards/work_build.hpp"
#include "store/store_site.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;

std::optional<std::string> company_from_path(std::string_view address) {
  auto url = core::parse_web_url(address);
  if (!url) return std::nullopt;
  const std::vector<std::string_view> pieces = path_pieces(url->path);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i] != "c") continue;
    if (i + 2 < pieces.size() && guards::is_valid_app_id(pieces[i + 1]) && pieces[i + 2] == "t")
      return std::string(pieces[i + 1]);
    return std::nullopt;
  }
  return std::nullopt;
}

Result<void> open_store(const fs::path& data_dir, std::string_view address, std::optional<std::string_view> company,
                        std::optional<std::string_view> name, std::optional<std::string> signin,
                        std::optional<std::string> email) {
  if (guards::work_build_info().empty()) return fail(std::string(guards::REGULAR_LINE));
  std::optional<std::string> org;
  if (company && !core::trim_text(*company).empty()) org = core::ascii_lower(core::trim_text(*company));
  if (!org) org = company_from_path(address);
  if (!org) return fail("say which company this store is for");
  if (!guards::is_valid_app_id(*org)) return fail("a company's id is lower-case letters, digits and dashes");
  const StoreSource source{StoreSource::Kind::web, std::string(address), *org, ""};
  auto catalog = fetch_store_file(data_dir, source, "catalog/catalog.json", true);
  if (!catalog) return fail(fmt::format("that store didn't open: {}", catalog.error().sentence));
  auto parsed = core::json::parse_text(*catalog);
  if (!parsed) return fail("that address isn't a store: its catalog isn't JSON");
  TAMLIX_TRY(update_stores(data_dir, [&](Stores& stores) -> Result<void> {
    std::string chosen;
    if (name && !core::trim_text(*name).empty()) {
      chosen = std::string(*name);
    } else if (auto it = std::find_if(stores.companies.begin(), stores.companies.end(),
                                      [&](const Company& c) { return c.org == *org && !c.name.empty(); });
               it != stores.companies.end()) {
      chosen = it->name;
    } else if (parsed->is_object() && parsed->contains("store") && (*parsed)["store"].is_object() &&
               (*parsed)["store"].contains("name") && (*parsed)["store"]["name"].is_string()) {
      chosen = (*parsed)["store"]["name"].get<std::string>();
    }
    std::erase_if(stores.companies, [&](const Company& c) { return c.org == *org; });
    stores.companies.push_back(Company{*org, chosen, std::string(address), signin, false, email});
    stores.pick = "company:" + *org;
    return {};
  }));
  return {};
}

}  // namespace tamlix::store
