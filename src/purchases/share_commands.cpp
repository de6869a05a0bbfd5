/*
 * Answers the share sheet's requests: it gathers an app's share state into one record, checks that
 * a path is a recorded share, builds the owner's sharing code and retries an install after turning
 * developer mode on. Nothing is kept here between calls; the state comes from data_dir through the
 * apps, packages and submission code, and failures go back as a Result.
 */
#include "purchases/share_commands.hpp"

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "apps/developer_mode.hpp"
#include "apps/installed.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "packages/device_key.hpp"
#include "packages/vapp_share.hpp"
#include "submission/routes.hpp"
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
  // why and shareable are two views of one check, so why is set exactly when shareable is false.
  info.shareable = !info.why;
  for (auto& p : people_shared_with(data_dir, app->id)) info.people.push_back(std::move(p.name));
  info.cap = packages::kShareMaxPeople;
  info.max_days = kShareMaxDays;
  info.submittable = apps::check_submit_origin(data_dir, *app).has_value();
  info.submit_to = submission::intake_store_names();
  return info;
}

// The path must match a record's text exactly, so another spelling of the same file is refused,
// and so is an empty path.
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
  // No package waiting is still a success, with an empty optional, since developer mode is already
  // on by then.
  if (!file) return std::optional<apps::StoreListing>();
  return std::optional(TAMLIX_TRY(apps::prepare_package_path(data_dir, home, *file, std::nullopt, "file", {})));
}

}  // namespace tamlix::purchases
