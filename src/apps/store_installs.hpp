#pragma once
// Installing and updating apps from a store: the package a store lists for
// an app id, checked against the store's catalog and handed with the store's
// facts (its key, address, countersignature) to the same prepared install a
// package file takes; which installed apps have a newer build in their store;
// and, for the owner's own apps, his folder's copy beside the store's.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "store/store_list.hpp"
#include "store/store_source.hpp"

namespace tamlix::apps {

// The file under the store's catalog folder, as the store serves it.
Result<std::string> fetch_countersign_file(const std::filesystem::path& data_dir, const store::StoreSource& source,
                                           std::string_view path);

// The store's facts for the check, with the countersignature the catalog
// entry names ("package.countersign"); the App Store lists none without one.
Result<InstallContext> catalog_install_context(const std::filesystem::path& data_dir,
                                               const store::StoreSource& source, const core::json::Json& entry,
                                               bool list_checked);

// The store's package of the app, checked and registered as a prepared install.
Result<StoreListing> install_from_catalog(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                          const store::StoreSource& source, std::string_view id,
                                          const store::StoreTrust& trust = store::builtin_store_trust());

// The same from the store the owner picked (the App Store page's current one).
Result<StoreListing> prepare_store_install(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                           std::string_view id,
                                           const store::StoreTrust& trust = store::builtin_store_trust());

// The store an app installed from a catalog came from, by its trust record.
std::optional<store::StoreSource> installed_app_store(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& home, const Installed& app);

// The display name of the first store whose files on this computer list the id.
std::optional<std::string> store_listing_app(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                             std::string_view id);

// Each listed permission kind the installed app does not have, in order.
std::vector<std::string> new_permission_kinds(const std::vector<std::string>& had, const std::vector<core::json::Json>& listed);

// The store's newer build of an installed app as a listing, with `more`: the
// permission kinds it adds. Up to date: refused, and no prepared install kept.
Result<core::json::Json> prepare_store_update(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                                  std::string_view id,
                                  const store::StoreTrust& trust = store::builtin_store_trust());

// The installed store apps whose store offers a greater build: {id, version,
// build, installed_build, store}, in the order of the installed apps.
core::json::Json store_updates(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                   const store::StoreTrust& trust = store::builtin_store_trust());

// For one of the owner's own apps with a folder copy and a store copy: which
// one is installed and the versions of both; null for every other app.
core::json::Json app_copies(const std::filesystem::path& data_dir, const std::filesystem::path& home, std::string_view id,
                const store::StoreTrust& trust = store::builtin_store_trust());

// What one pass of the hourly move to the company stores' copies needs.
struct StoreFollow {
  // Whether the app has a view or a window open now.
  std::function<bool(std::string_view id)> held;
  store::StoreTrust trust = store::builtin_store_trust();
};
// Folder-run apps a company store now lists, and agent apps with a newer
// build in their company store, installed from that store. Whether any changed.
bool store_follow_pass(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                       const StoreFollow& follow);
// The "store-follow" thread's body: 90 s after start, then every hour.
void store_follow_loop(std::function<bool(std::string_view id)> held);

}  // namespace tamlix::apps
