#include "apps/uninstall.hpp"

#include <fmt/format.h>

#include <system_error>

#include "apps/installed.hpp"
#include "calendar/caldav.hpp"
#include "org/shared_agents.hpp"

namespace tamlix::apps {

namespace fs = std::filesystem;

Result<void> remove_installed_app(const fs::path& data_dir, std::string_view id) {
  if (!core::is_valid_app_id(id)) return fail("not an app id");
  std::lock_guard hold(apps_lock());
  std::vector<Installed> apps = TAMLIX_TRY(installed_apps_for_change(data_dir));
  auto it = std::find_if(apps.begin(), apps.end(), [&](const Installed& a) { return a.id == id; });
  if (it == apps.end()) return fail(fmt::format("{} isn't installed", id));
  if (it->agent) (void)org::remove_shared_agent(data_dir, id);
  // Native programs never run on this system; there is none to stop. The
  // company-calendar sign-in's password lives outside the app's folder.
  calendar::caldav_forget(data_dir, id, app_data_path(data_dir, id));
  std::error_code ec;
  fs::remove_all(data_dir / "apps" / std::string(id), ec);
  fs::remove_all(app_data_path(data_dir, id), ec);
  std::erase_if(apps, [&](const Installed& a) { return a.id == id; });
  return write_installed_apps(data_dir, apps);
}

}  // namespace tamlix::apps
