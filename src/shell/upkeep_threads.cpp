#include "shell/upkeep_threads.hpp"

#include <mutex>

#include "account/update_place.hpp"
#include "account/update_state.hpp"
#include "cards/run_prune.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "build_info.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;

upkeep::HousekeepingNeeds housekeeping_needs() {
  upkeep::HousekeepingNeeds needs;
  needs.prune_run = [](const fs::path& data, core::RunMeta record) {
    return cards::prune_run_folder(data, std::move(record));
  };
  needs.running_version = core::kVersion;
  {
    account::UpdateShared& shared = account::update_shared();
    std::lock_guard lock(shared.lock);
    if (shared.staged) {
      needs.held_update = shared.staged->tree;
      needs.held_version = shared.staged->release.version;
    }
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (auto place = account::installed_app_path(exe)) {
    needs.install_root = place->root;
    needs.install_keep.push_back(place->version);
    if (const fs::path current = fs::canonical(place->root / "current", ec); !ec) needs.install_keep.push_back(current);
  }
  if (auto python = core::python_dir(); python && python->has_parent_path()) needs.support_folder = python->parent_path();
  needs.version_reads = [](std::string_view v) { return account::parse_version(v).has_value(); };
  needs.version_newer = account::version_newer;
  return needs;
}

void start_housekeeping(const fs::path& data) {
  if (auto started = core::start_housekeeping_loop([data] {
        upkeep::housekeeping(data, core::unix_now_secs(), housekeeping_needs());
      });
      !started)
    core::debug_linef("housekeeping: could not start ({})", started.error());
}

}  // namespace tamlix::shell
