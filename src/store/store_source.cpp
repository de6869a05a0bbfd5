/*
 * Decides which stores can be read and which one is in use, from the stores record, the local site
 * folder and what the build supplies. list_store_sources puts the App Store first, when it has a
 * source, then the joined companies; find_store_source chooses from that list by label. Nothing is
 * cached here: each lookup reads the record again, so a changed pick or address shows on the next
 * call.
 */
#include "store/store_source.hpp"

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "guards/work_build.hpp"
#include "store/zorv_store.hpp"

namespace tamlix::store {
namespace fs = std::filesystem;

// Capitals are refused, not lowered, and so is a slash in the middle: "/acme-1/" gives "acme-1",
// while "Acme" and "a/b" give none.
std::optional<std::string> company_slug(std::string_view text) {
  text = core::trim_text(text);
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return std::string(text);
}

// First match wins: an address the owner set hides the site folder, and the folder hides the
// build's address.
std::optional<StoreSource> app_store_source(const fs::path& data_dir, const fs::path& home) {
  if (auto url = read_stores(data_dir).store_url) return StoreSource{StoreSource::Kind::web, *url, "", ""};
  if (auto folder = store_site_folder(home)) return StoreSource{StoreSource::Kind::folder, core::path_text(*folder), "", ""};
  if (auto link = builtin_store_link()) return StoreSource{StoreSource::Kind::web, *link, "", ""};
  return std::nullopt;
}

std::vector<Company> company_stores(const fs::path& data_dir) {
  if (guards::work_build_info().empty()) return {};
  std::vector<Company> out = read_stores(data_dir).companies;
  const auto builtin = builtin_company_stores();
  // A blank built-in name leaves the recorded one in place.
  for (Company& c : out)
    for (const SuggestedStore& s : builtin)
      if (s.org == c.org && !core::trim_text(s.name).empty()) {
        c.name = s.name;
        break;
      }
  return out;
}

std::vector<std::string> list_company_stores(const fs::path& data_dir) {
  std::vector<std::string> out;
  for (const Company& c : company_stores(data_dir)) out.push_back(c.org);
  return out;
}

std::vector<StoreSource> list_store_sources(const fs::path& data_dir, const fs::path& home) {
  std::vector<StoreSource> out;
  if (auto app_store = app_store_source(data_dir, home)) out.push_back(std::move(*app_store));
  for (const Company& c : company_stores(data_dir)) out.push_back({StoreSource::Kind::web, c.address, c.org, c.name});
  return out;
}

std::optional<StoreSource> find_store_source(const fs::path& data_dir, const fs::path& home) {
  const std::string pick = read_stores(data_dir).pick;
  const auto sources = list_store_sources(data_dir, home);
  // A fresh record's empty pick equals no label, nor does a company since left, so both fall
  // through to the first source.
  for (const StoreSource& s : sources)
    if (store_label(s) == pick) return s;
  if (sources.empty()) return std::nullopt;
  return sources.front();
}

std::string store_label(const StoreSource& source) {
  return source.company.empty() ? std::string("store") : "company:" + source.company;
}

std::string store_display_name(const StoreSource& source) {
  if (source.company.empty()) return "App Store";
  return source.company_name.empty() ? source.company : source.company_name;
}

std::string store_possessive(const StoreSource& source) {
  if (source.company.empty()) return "the App Store's";
  const std::string name = store_display_name(source);
  return name.ends_with('s') ? name + "'" : name + "'s";
}

// The company is not part of the key, so sources of one kind and address share it.
std::string store_cache_key(const StoreSource& source) {
  return fmt::format("{}:{}", source.kind == StoreSource::Kind::web ? "web" : "folder",
                     core::sha256_hex(source.address).substr(0, 16));
}

}  // namespace tamlix::store
