#pragma once
// The blocking work of three asynchronous commands: pausing or resuming HQ
// through the tool kit's pause.sh (`set_paused`), setting up a design tool's
// bridge (`design_mcp_install`), and scanning for folders with past agent
// sessions (`scan_agent_history`). Each job runs once per call on a worker
// thread while its command waits; the commands build their own replies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hq_text.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::core {

// HQ's pause as pause.sh reports it.
struct PauseState {
  bool available = false;
  std::optional<std::string> reason;
  bool paused = false;
  std::optional<std::string> since;
};
TAMLIX_RECORD(PauseState,
  (available, req),
  (reason, opt),
  (paused, req),
  (since, opt));

// What `design_mcp_install` received and resolved.
struct DesignRequest {
  std::filesystem::path data_dir;
  std::filesystem::path home;
  std::string hq_root;
  DesignTool tool = DesignTool::blender;
  std::string text;  // the owner's message the card held back
};

// The design-tool set-up's report.
struct DesignDone {
  bool ok = false;
  std::vector<std::string> lines;
  std::vector<std::string> still;
};
TAMLIX_RECORD_NAMED(DesignDone, "Done",
  (ok, req),
  (lines, req),
  (still, req));

// Where the agents keep their session histories.
struct HistoryRoots {
  std::filesystem::path home;
  std::filesystem::path hq;
  std::filesystem::path config;
  std::filesystem::path viviro_projects;
  std::filesystem::path codex_sessions;
};

// A folder with past agent sessions that may be offered to the owner.
struct HistoryCandidate {
  std::string path;
  std::string name;
  std::vector<std::string> tools;
  std::uint32_t sessions = 0;
  std::optional<std::int64_t> lastUsed;
  bool isGit = false;
  bool registered = false;
};
TAMLIX_RECORD(HistoryCandidate,
  (path, req),
  (name, req),
  (tools, req),
  (sessions, req),
  (lastUsed, opt),
  (isGit, req),
  (registered, req));

// What the history scan found.
struct HistoryScan {
  std::vector<HistoryCandidate> candidates;
  bool viviroFound = false;
  bool codexFound = false;
  std::uint32_t skippedOwn = 0;
  std::uint32_t skippedOther = 0;
  bool truncated = false;
};
TAMLIX_RECORD(HistoryScan,
  (candidates, req),
  (viviroFound, req),
  (codexFound, req),
  (skippedOwn, req),
  (skippedOther, req),
  (truncated, req));

// The steps of the features the jobs call, passed by whoever runs a job; a job
// whose step is missing fails.
struct BlockingWorkHooks {
  // HQ set-up: puts a standard kit script back when missing or changed; its
  // path, with " (not run: {})" and the reason when it could not.
  std::function<std::string(const std::string& hq_root, const std::string& name)> restore_standard_script;
  // Reports: runs pause.sh with a verb; its trimmed output or the error sentence.
  std::function<Result<std::string>(const std::string& script, const std::string& verb)> run_pause_sh;
  // Reports: asks pause.sh for HQ's state; never fails.
  std::function<PauseState(const std::string& hq_root)> pause_status;
  // Design tools: sets the tool's bridge up.
  std::function<DesignDone(const DesignRequest& request)> setup_design_tools;
  // Guards: records "installed" or "tried" for the tool in design-mcp.json.
  std::function<void(const DesignRequest& request, std::string_view answer)> write_design_mcp_state;
  // Design tools: where the agents keep their session histories.
  std::function<HistoryRoots(const std::filesystem::path& home, const std::string& hq_root,
                             const std::filesystem::path& data_dir)>
      viviro_sessions_dir;
  // History import: scans the histories, marking the folders the registry names.
  std::function<HistoryScan(const HistoryRoots& roots, const std::string& registry_text)> import_history;
};
// Pauses (`paused` true) or resumes HQ, then reads the state afresh. A failed
// run of pause.sh is the error, and the state is then not read.
Result<PauseState> pause_job(const std::string& hq_root, bool paused, const BlockingWorkHooks& steps);

// Sets the tool's bridge up and records "installed" or "tried" either way.
Result<DesignDone> design_bridge_job(const DesignRequest& request, const BlockingWorkHooks& steps);

// Scans the agents' histories and offers every candidate the registry does
// not name yet (replacing the offered list, even with nothing).
Result<HistoryScan> history_scan_job(const std::string& hq_root, const std::filesystem::path& home,
                                     const std::filesystem::path& data_dir, const BlockingWorkHooks& steps);

// The folders past agent sessions ran in, as the history scan finds them,
// registered or not; none when the steps hold no scan. Unlike
// history_scan_job it offers nothing.
std::vector<std::string> agent_session_folders(const std::string& hq_root, const std::filesystem::path& home,
                                               const std::filesystem::path& data_dir, const BlockingWorkHooks& steps);

// The design tools' whole set-up of a connector, set once at start-up; empty until then.
using DesignSetupFn = std::function<DesignDone(const DesignRequest& request)>;
void set_design_setup(DesignSetupFn setup);
DesignSetupFn design_setup_fn();

// Whether the last scan offered this folder (compared by components).
bool is_offered_folder(std::string_view folder);

}  // namespace tamlix::core
