#include "purchases/share_commands.hpp"

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "apps/developer_mode.hpp"
#include "apps/installed.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp_share.hpp"
#include "submission/submissions.hpp"

namespace tamlix::purchases {

namespace fs = std::filesystem;

Result<ShareInfo> share_info(const fs::path& data_dir, std::string_view id) {
  const auto app = apps::find_installed_app(data_dir, id);
  if (!app) return fail(fmt::format("{} isn't installed", id));
  ShareInfo info;
  info.id = app->id;
  info.name = app->name;
  info.version = app->version;
  info.build = app->build;
  info.why = apps::share_refusal(data_dir, *app);
  info.shareable = !info.why;
  for (auto& p : people_shared_with(data_dir, app->id)) info.people.push_back(std::move(p.name));
  info.cap = packages::kShareMaxPeople;
  info.max_days = kShareMaxDays;
  info.submittable = apps::check_submit_origin(data_dir, *app).has_value();
  info.submit_to = submission::intake_store_names();
  return info;
}

fs::path downloads_dir(const fs::path& home, const std::optional<std::string>& config_home) {
  const fs::path config = config_home && !config_home->empty() ? fs::path(*config_home) : home / ".config";
  if (auto text = core::read_text_or_error(config / "user-dirs.dirs"))
    for (std::string_view line : core::split_lines(*text)) {
      line = core::trim_text(line);
      constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
      if (!line.starts_with(key) || !line.ends_with("\"") || line.size() < key.size() + 1) continue;
      std::string_view value = line.substr(key.size(), line.size() - key.size() - 1);
      // The file names a folder under the home folder or an absolute one; the
      // home folder itself means the user turned the folder off.
      fs::path dir;
      if (value.starts_with("$HOME/") && value.size() > 6) dir = home / std::string(value.substr(6));
      else if (value.starts_with("/")) dir = fs::path(std::string(value));
      if (!dir.empty() && value.find("..") == std::string_view::npos) return dir;
    }
  return home / "Downloads";
}

Result<void> check_share_file(const fs::path& data_dir, std::string_view path) {
  for (const core::json::Json& record : read_shares(data_dir))
    if (record.is_object() && core::json::text_of(record, "file") == path && !path.empty() &&
        core::exists_no_follow(fs::path(std::string(path))))
      return {};
  return fail("that isn't a share you made");
}

Result<std::string> share_my_code(const fs::path& data_dir) {
  const packages::DeviceKey key = TAMLIX_TRY(packages::load_or_make_device_key(data_dir));
  return packages::sharing_code(key.install_id, packages::device_public_key(key, true));
}

Result<std::optional<apps::StoreListing>> developer_mode_and_retry(const fs::path& data_dir, const fs::path& home) {
  TAMLIX_TRY(apps::write_developer_mode(data_dir, true));
  auto file = apps::take_unshared_package();
  if (!file) return std::optional<apps::StoreListing>();
  return std::optional(TAMLIX_TRY(apps::prepare_package_path(data_dir, home, *file, std::nullopt, "file", {})));
}

}  // namespace tamlix::purchases
