#include "keeper/tessmoor_settings.hpp"

#include <algorithm>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tamlix::keeper {

namespace fs = std::filesystem;

namespace {

fs::path settings_file(const fs::path& config) { return config / "tessmoor" / "extension.json"; }

}  // namespace

KeeperSettings tessmoor_state(const fs::path& config) { return core::tessmoor::read_prefs(settings_file(config)); }

std::string tessmoor_offer_json(const KeeperSettings& settings) { return core::json::write_compact(settings); }

core::Result<void> write_tessmoor_state(const fs::path& config, const KeeperSettings& settings) {
  std::error_code ec;
  fs::create_directories(config / "tessmoor", ec);
  if (ec) return core::fail(ec.message());
  return core::write_private_file(settings_file(config), tessmoor_offer_json(settings));
}

core::Result<void> save_tessmoor_state(const fs::path& config, const std::string& key, bool add) {
  KeeperSettings settings = tessmoor_state(config);
  std::erase(settings.never, key);
  if (add && !key.empty()) settings.never.push_back(key);
  return write_tessmoor_state(config, settings);
}

std::string site_key(std::string_view host) {
  std::string key = core::ascii_lower(core::trim_text(host));
  if (key.starts_with("www.")) key.erase(0, 4);
  return key;
}

}  // namespace tamlix::keeper
