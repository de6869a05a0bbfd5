#pragma once
// The "bring in your work" step's core: which folders past agent sessions ran
// in (never this program's own), and handing the ticked ones to the
// archivist's memory script.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking_work.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/script_run.hpp"

namespace tamlix::demo {

// The five folders a scan works from; the agents' stores follow
// VIVIRO_CONFIG_DIR and CODEX_HOME when they are set and not empty.
core::HistoryRoots history_roots(const std::filesystem::path& home, const std::string& hq_root,
                                 const std::filesystem::path& data_dir);

// The scan itself, given the registry's text ("" when there is none).
core::HistoryScan scan_history_folders(const core::HistoryRoots& roots, const std::string& registry_text);

// The scan's steps for core's history jobs (the command's and the catalog's).
core::BlockingWorkHooks history_hooks();

// The command: scans and replaces the offered folders.
Result<core::HistoryScan> scan_agent_history();

// One folder's import.
struct SeedOutcome {
  std::string folder;
  bool ok = false;
  std::uint64_t added = 0;
  std::uint64_t sessions = 0;
  std::optional<std::string> error;
};
TAMLIX_RECORD(SeedOutcome,
  (folder, req),
  (ok, req),
  (added, req),
  (sessions, req),
  (error, opt | omit_empty));

// What the import needs of the memory side, given by the program's start-up.
struct SeedSteps {
  std::function<bool(const std::filesystem::path& data_dir, const std::filesystem::path& hq)> memory_is_on;
  // The checked memory.sh of this HQ, put back first when missing or changed.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& hq)> locate_script;
  // One run of the script under its limit; start, wait and time-out failures are errors.
  std::function<Result<core::ScriptOutput>(const std::filesystem::path& script, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit)>
      run_script;
  // White space collapsed, cut to n characters and "…".
  std::function<std::string(std::string_view text, std::size_t n)> clip;
};

inline constexpr std::chrono::milliseconds kSeedLimit{180'000};

// Checks the folders against the last scan's offer, then imports each.
Result<std::vector<SeedOutcome>> seed_archivist(const std::vector<std::string>& folders, const SeedSteps& steps);

// One folder's outcome from the script's run (exposed for the tests).
SeedOutcome seed_outcome(const std::string& folder, const Result<core::ScriptOutput>& run,
                         const std::function<std::string(std::string_view, std::size_t)>& clip);

}  // namespace tamlix::demo
