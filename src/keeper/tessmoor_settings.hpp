#pragma once
// The owner's four keeper settings for the drawer, in tessmoor/extension.json
// of the data folder: sign in on its own, offer to save, the sites never
// offered, and strong passwords.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/records_keeper.hpp"
#include "core/result.hpp"

namespace tamlix::keeper {

using KeeperSettings = core::tessmoor::Prefs;

// Never fails: a missing or broken file gives the defaults.
KeeperSettings tessmoor_state(const std::filesystem::path& config);
// The file's compact JSON.
std::string tessmoor_offer_json(const KeeperSettings& settings);
core::Result<void> write_tessmoor_state(const std::filesystem::path& config, const KeeperSettings& settings);
// Takes the site key out of `never`, and puts it back once when `add`.
core::Result<void> save_tessmoor_state(const std::filesystem::path& config, const std::string& site_key, bool add);
// The host as the never list keeps it: trimmed, lower-case, without "www.".
std::string site_key(std::string_view host);

}  // namespace tamlix::keeper
