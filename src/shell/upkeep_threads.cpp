#include "shell/upkeep_threads.hpp"

#include <mutex>

#include "account/update_place.hpp"
#include "account/update_state.hpp"
#include "cards/run_prune.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/handoff.hpp"
#include "core/busy.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "build_info.hpp"
#include "context/personality.hpp"
#include "runs/run_meta.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"
#include "upkeep/temp_sweep.hpp"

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

upkeep::SweepNeeds sweep_needs(const fs::path& data) {
  upkeep::SweepNeeds needs;
  needs.data = data;
  needs.home = core::home_dir();
  const core::Settings settings = core::load_settings(data, needs.home);
  needs.hq = settings.hq_root;
  needs.auto_clean = !settings.disk_care_off;
  std::error_code ec;
  needs.system_temp = fs::temp_directory_path(ec);
  const fs::path tmp = "/tmp";
  if (fs::is_directory(tmp, ec)) {
    std::error_code a, b;
    const fs::path there = fs::canonical(tmp, a);
    if (!a && there != fs::canonical(needs.system_temp, b)) needs.extra_temp = tmp;
  }
  needs.demo = core::is_demo_instance();
  needs.busy_reason = [data]() -> std::optional<std::string> {
    if (core::HQ_MOVING().load()) return "HQ is being moved";
    if (core::BUSY().load()) return "a turn is running";
    if (!runs::running_runs(data).empty()) return "a run is still working";
    return std::nullopt;
  };
  needs.own_caches = core::python_cache_dirs();
  needs.say = [data](const std::string& text) -> std::optional<std::string> {
    auto written = turn::append_turn_now(data, "dovrin", context::styled(context::current_tone(), text));
    if (!written) return written.error();
    turn::emit_transcript_appended(written->turn);
    return std::nullopt;
  };
  return needs;
}

void start_temp_sweep(const fs::path& data) {
  if (auto started = core::start_detached("temp-sweep", [data] {
        upkeep::temp_sweep_loop([data] { return sweep_needs(data); });
      });
      !started)
    core::debug_linef("temp sweep: could not start ({})", started.error());
}

}  // namespace tamlix::shell
