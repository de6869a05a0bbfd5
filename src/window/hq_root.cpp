/*
 * Decides which folders from the saved settings the pages may reach, and grants them through
 * allow_in_scopes. Folders inside the home folder and an HQ folder outside it take separate paths
 * with different checks, but both must exist as directories. Settings are loaded afresh on each
 * call, so the hooks set by follow_saved_hq_root need no arguments.
 */
#include "window/hq_root.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "frontend/scopes.hpp"
#include "hq/move.hpp"

namespace tamlix::window {
namespace {

std::mutex scope_mutex;
std::vector<std::filesystem::path>& scopes() {
  // Allocated once and never deleted, so the list outlives static destruction. Callers hold
  // scope_mutex while using the reference.
  static auto* folders = new std::vector<std::filesystem::path>();
  return *folders;
}

bool has_dot_part(const std::filesystem::path& path) {
  // Compares whole components: /srv/../hq is caught, while /srv/..hq is not.
  for (const auto& part : path)
    if (part == "." || part == "..") return true;
  return false;
}

// Grants the settings' folder that `pick` names when it lies in the home
// folder (not the home folder itself) and exists.
void allow_inside_home(std::string core::Settings::*pick) {
  auto data = core::app_config_dir();
  if (!data) return;
  auto home = core::home_dir();
  if (home.empty()) return;
  auto settings = core::load_settings(*data, home);
  std::filesystem::path folder = settings.*pick;
  std::error_code ec;
  if (core::is_strictly_within(folder, home) && std::filesystem::is_directory(folder, ec)) allow_in_scopes(folder);
}

}  // namespace

bool qualifies_outside_home(const std::filesystem::path& hq, const std::filesystem::path& home) {
  if (hq.empty() || !hq.string().starts_with("/") || has_dot_part(hq)) return false;
  return core::separate_root_path(home, hq).has_value();
}

void allow_in_scopes(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(scope_mutex);
    for (const auto& known : scopes())
      if (core::same_path(known, folder)) return;
    scopes().push_back(folder);
  }
  // Called after the lock is released, and only for a folder not yet in the list.
  frontend::allow_folder_in_page_scopes(folder);
}

void apply_hq_root() {
  auto data = core::app_config_dir();
  if (!data) return;
  auto home = core::home_dir();
  if (home.empty()) return;
  auto settings = core::load_settings(*data, home);
  std::filesystem::path hq = settings.hq_root;
  const bool outside = qualifies_outside_home(hq, home);
  // Runs wherever the HQ folder lies; a failure to start is logged and does not stop the grant
  // below.
  if (auto started = hq::start_rewrite_registry_after_move(settings.hq_root); !started)
    core::debug_linef("hq move: registry follow-up not started: {}", started.error());
  std::error_code ec;
  // A folder inside home gets no grant here; allow_hq_root_in_scopes covers that case.
  if (outside && std::filesystem::is_directory(hq, ec)) allow_in_scopes(hq);
}

void allow_source_root_in_scopes() { allow_inside_home(&core::Settings::tamlix_root); }

void allow_hq_root_in_scopes() { allow_inside_home(&core::Settings::hq_root); }

void follow_saved_hq_root() {
  core::fill_settings_appliers([](core::SettingsAppliers& a) {
    a.allow_hq_root_in_scopes = allow_hq_root_in_scopes;
    a.apply_hq_root = apply_hq_root;
  });
}

}  // namespace tamlix::window
