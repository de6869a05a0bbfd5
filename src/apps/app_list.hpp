#pragma once
// The installed apps as the pages receive them: each record with its icon
// address, where it came from, whether it may run, its trust line, whether
// it may be sent or shared, and its badge; on request and after every change.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/installed.hpp"
#include "core/json.hpp"
#include "store/stores_state.hpp"
#include "packages/vapp_trust.hpp"

namespace tamlix::apps {

// The list entries, one per installed app, in file order.
core::json::Json app_origin_entries(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// Tells every window the new list ("dovrin://apps-changed"); a failed emit is ignored.
void emit_apps_changed(const std::filesystem::path& data_dir);

// The Tamlix Internal apps: a folder app whose manifest names the maker's own
// organisation, or a catalog build from its company store. Only these may
// send mail, and the lists mark them.
bool internal_manifest(const core::json::Json& manifest);
bool may_send_mail(const Installed& app, const std::optional<packages::Trust>& trust, const core::json::Json& manifest);
bool may_send_mail(const std::filesystem::path& data_dir, const Installed& app, const core::json::Json& manifest);

// The display name of the store the app comes from; none for one made here.
std::optional<std::string> app_from_store(const std::filesystem::path& data_dir, const Installed& app,
                                          const std::optional<packages::Trust>& trust);
// The same, with the build's trust record and its store looked up.
std::optional<std::string> share_refusal(const std::filesystem::path& data_dir, const Installed& app);

// Why the store turned this build off, or none.

// None when the owner may share the app privately, else why not.
std::optional<std::string> who_may_share(const std::filesystem::path& data_dir, const Installed& app,
                                         const std::optional<std::string>& from_store,
                                         const std::optional<packages::Trust>& trust);

// None when the app is the owner's own to submit to a store or share
// privately, else why not.
Result<void> check_submit_origin(const std::filesystem::path& data_dir, const Installed& app);
// The same for an installed app by its id ("that app isn't installed").
Result<void> check_installed_submit_origin(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace tamlix::apps
