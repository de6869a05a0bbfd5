#pragma once
// The stores the owner reads apps from: the App Store (its address, its site
// folder on this computer or the build's address) and, in a work build, the
// company stores he joined; each with its key, names and cache key, and the
// one the App Store page shows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/stores_file.hpp"

namespace tamlix::store {

struct StoreSource {
  enum class Kind { folder, web };
  Kind kind = Kind::web;
  std::string address;  // the folder's path, or the site's address ending in "/"
  std::string company;  // the org of a company store; empty for the App Store
  std::string company_name;
};

// A company's org as links write it: 1 to 64 of a-z, 0-9 and "-", slashes at the ends dropped.
std::optional<std::string> company_slug(std::string_view text);

std::optional<StoreSource> app_store_source(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// The joined companies, named by the build's own list where it names them;
// none in a regular build.
std::vector<Company> company_stores(const std::filesystem::path& data_dir);
std::vector<std::string> list_company_stores(const std::filesystem::path& data_dir);
std::vector<StoreSource> list_store_sources(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// The picked source, else the first one.
std::optional<StoreSource> find_store_source(const std::filesystem::path& data_dir, const std::filesystem::path& home);
// "store", or "company:" and the org.
std::string store_label(const StoreSource& source);
// "App Store", or the company's name (its org when the name is empty).
std::string store_display_name(const StoreSource& source);
// "the App Store's", or the name with "'s" (only "'" after a lower-case "s").
std::string store_possessive(const StoreSource& source);
// "web:" or "folder:" and 16 hex digits of the address's SHA-256.
std::string store_cache_key(const StoreSource& source);

}  // namespace tamlix::store
