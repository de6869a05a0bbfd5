#pragma once
// Finding an app in a checked store, and downloading its package: the
// listing comes only from files the store's signed list vouches for, and a
// package is used only once its size and SHA-256 are the catalog's.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/store_list.hpp"

namespace tamlix::store {

// A member of a JSON object, or null when it is missing or the value is no object.
const core::json::Json& member_or_null(const core::json::Json& o, const char* key);

// Whether the entry turns off that build of the app.
bool revoked_matches(const Revoked& entry, std::string_view app_id, std::optional<std::uint64_t> build);

// The app's listing in the store, once its list is checked, the app is the
// store's company's, not pulled, and open to this copy's memberships.
Result<core::json::Json> check_catalog_index(const std::filesystem::path& data_dir, const StoreSource& source,
                                             std::string_view app_id, const std::vector<std::string>& memberships,
                                             const StoreTrust& trust = builtin_store_trust());

struct OfferedBuild {
  std::string version;
  std::uint64_t build = 0;
};
// What the store offers now, by app id: nothing when its list can't be
// checked or read; pulled builds and other companies' apps left out.
std::map<std::string, OfferedBuild> offered_builds(const std::filesystem::path& data_dir, const StoreSource& source,
                                                   const StoreTrust& trust = builtin_store_trust());

struct StorePackage {
  core::json::Json entry;
  std::filesystem::path file;
};
// The app's listing and its checked package file (in the store cache, or in
// place in a folder store).
Result<StorePackage> download_package(const std::filesystem::path& data_dir, const StoreSource& source,
                                      std::string_view app_id, const std::vector<std::string>& memberships,
                                      const StoreTrust& trust = builtin_store_trust());
// Whether the file is the package the catalog entry names.
Result<void> check_package(const core::json::Json& entry, const std::filesystem::path& file);

}  // namespace tamlix::store
