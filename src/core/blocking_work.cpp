/*
 * Runs blocking jobs through hooks supplied by the caller: pausing, design tool setup and history
 * scans. The three jobs that return a Result check their hooks first and give an error when one is
 * unset. A history scan also records its unregistered folders in a process-wide set, which
 * is_offered_folder later consults, so a folder counts as offered only after a scan has found it.
 * That set and the stored design setup function each have their own mutex.
 */
#include "core/blocking_work.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/registry_text.hpp"

namespace tamlix::core {
namespace {

// The folders the last history scan offered; replaced whole by every scan.
std::mutex offered_mutex;
std::set<std::string, std::less<>>& offered() {
  // Allocated once and never freed, so it stays valid for threads still running at exit. Callers
  // hold offered_mutex while they use the reference.
  static auto* s = new std::set<std::string, std::less<>>();
  return *s;
}

std::mutex setup_mutex;
DesignSetupFn& setup_store() {
  static auto* fn = new DesignSetupFn();
  return *fn;
}

std::unexpected<std::string> not_set_up(std::string_view what) {
  return fail(fmt::format("could not {}: that part of the program is not set up in this run", what));
}

}  // namespace

Result<PauseState> pause_job(const std::string& hq_root, bool paused, const BlockingWorkHooks& h) {
  if (!h.restore_standard_script || !h.run_pause_sh || !h.pause_status) return not_set_up("run pause.sh");
  std::string script = h.restore_standard_script(hq_root, "pause.sh");
  TAMLIX_TRY(h.run_pause_sh(script, paused ? "pause" : "resume"));
  // The state returned is read back after the script ran, not assumed from `paused`.
  return h.pause_status(hq_root);
}

Result<DesignDone> design_bridge_job(const DesignRequest& request, const BlockingWorkHooks& h) {
  if (!h.setup_design_tools || !h.write_design_mcp_state) return not_set_up("set up the design tool");
  DesignDone done = h.setup_design_tools(request);
  // Written on failure too, as "tried"; a failed setup comes back as a value with `ok` false, not
  // as an error.
  h.write_design_mcp_state(request, done.ok ? "installed" : "tried");
  return done;
}

Result<HistoryScan> history_scan_job(const std::string& hq_root, const std::filesystem::path& home,
                                     const std::filesystem::path& data_dir, const BlockingWorkHooks& h) {
  if (!h.viviro_sessions_dir || !h.import_history) return not_set_up("scan the agents' histories");
  std::string registry = read_file_or_empty(teams_dir(hq_root) / "REGISTRY.md").value_or("");
  HistoryScan scan = h.import_history(h.viviro_sessions_dir(home, hq_root, data_dir), registry);
  std::set<std::string, std::less<>> fresh;
  for (const auto& candidate : scan.candidates)
    if (!candidate.registered) fresh.insert(candidate.path);
  {
    std::lock_guard lock(offered_mutex);
    offered() = std::move(fresh);
  }
  return scan;
}

// Unlike history_scan_job, this keeps registered folders, leaves the offered set alone and gives
// an empty list when hooks are unset.
std::vector<std::string> agent_session_folders(const std::string& hq_root, const std::filesystem::path& home,
                                               const std::filesystem::path& data_dir, const BlockingWorkHooks& h) {
  if (!h.viviro_sessions_dir || !h.import_history) return {};
  std::string registry = read_file_or_empty(teams_dir(hq_root) / "REGISTRY.md").value_or("");
  std::vector<std::string> folders;
  for (auto& candidate : h.import_history(h.viviro_sessions_dir(home, hq_root, data_dir), registry).candidates)
    folders.push_back(std::move(candidate.path));
  return folders;
}

void set_design_setup(DesignSetupFn setup) {
  std::lock_guard lock(setup_mutex);
  setup_store() = std::move(setup);
}

DesignSetupFn design_setup_fn() {
  std::lock_guard lock(setup_mutex);
  // Returns a copy, so the caller can run it without holding the lock.
  return setup_store();
}

bool is_offered_folder(std::string_view folder) {
  std::lock_guard lock(offered_mutex);
  // Compared by components: the page may send a folder with a trailing "/".
  const std::filesystem::path wanted{std::string(folder)};
  return std::ranges::any_of(offered(), [&](const std::string& f) { return same_path(f, wanted); });
}

}  // namespace tamlix::core
