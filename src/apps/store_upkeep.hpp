#pragma once
// Keeping this computer's trust in the App Store current: the store's signed
// list checked (what it turns off recorded), the apps' agents following it,
// the store's list of revoked store keys fetched and kept (its serial only
// ever rising), and the countersignatures of installed store apps renewed when they no longer
// verify. One pass at launch, then one every four hours.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "store/store_keys.hpp"
#include "store/store_site.hpp"

namespace tamlix::apps {

inline constexpr std::chrono::seconds kStoreUpkeepPause{14'400};

// What a pass reads of the store. The catalog lookup answers an app's checked
// listing, or none.
struct StoreUpkeep {
  std::span<const store::StoreKeyRow> rows = store::builtin_store_key_rows();
  // Whether the pass checks the store's signed list first.
  bool check_list = false;
  std::function<std::optional<core::json::Json>(const store::StoreSource& source, std::string_view id)> catalog_record;
};

// The store's revoked-keys list fetched afresh and kept when its serial is
// newer; nothing or the refusal's sentence (already logged).
Result<void> refresh_revoked_keys(const std::filesystem::path& data_dir, const store::StoreSource& source,
                                  std::span<const store::StoreKeyRow> rows);

// The countersignature the listing names, from the store's catalog folder; none when it names none.
Result<std::optional<std::string>> fetch_countersignature(const std::filesystem::path& data_dir,
                                                          const store::StoreSource& source,
                                                          const core::json::Json& record);

// Installed store builds whose countersignature is missing or no longer
// verifies get the store's current one; the ids renewed.
std::vector<std::string> renew_countersignatures(const std::filesystem::path& data_dir,
                                                 const store::StoreSource& source, const StoreUpkeep& upkeep);

// The agents of installed apps follow the store: an app's own agent joins
// the shared agents while the store allows the app, and leaves when it turns
// the app off.
void sync_app_agents(const std::filesystem::path& data_dir, const std::filesystem::path& home);

void store_upkeep_pass(const std::filesystem::path& data_dir, const std::filesystem::path& home,
                       const StoreUpkeep& upkeep);

// The "store-index" thread's body, until the run ends.
void store_index_loop();

}  // namespace tamlix::apps
