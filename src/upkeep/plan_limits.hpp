#pragma once
// How much of each brain's plan is used, window by window, read from what the
// tools themselves last wrote on this computer: Viviro Code's rate-limit
// events in her run streams, the Codex CLI's session logs. Nothing is asked
// of a server and nothing is written or kept between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/settings.hpp"

namespace tamlix::upkeep {

struct PlanWindow {
  std::string key;
  std::string label;
  double used_percent = 0;
  std::optional<std::int64_t> resets_at;
  std::optional<std::int64_t> as_of;
  bool limited = false;
};
TAMLIX_RECORD(PlanWindow,
  (key, req),
  (label, req),
  (used_percent, req),
  (resets_at, opt),
  (as_of, opt),
  (limited, req));

struct BrainLimits {
  std::string brain;
  std::optional<std::string> plan;
  std::string source;
  std::vector<PlanWindow> windows;
  std::optional<std::string> note;
};
TAMLIX_RECORD(BrainLimits,
  (brain, req),
  (plan, opt),
  (source, req),
  (windows, def),
  (note, opt));

struct PlanLimits {
  std::vector<BrainLimits> brains;
};
TAMLIX_RECORD(PlanLimits, (brains, def));

// One limit found in Codex's logs.
struct CodexLimit {
  std::string limit_id;
  std::vector<PlanWindow> windows;
  std::optional<std::string> plan;
};

// Codex's home: CODEX_HOME when set and not empty, else ".codex" in the home folder.
std::filesystem::path codex_home(const std::filesystem::path& home);

// The modification time in whole Unix seconds (links followed); none when it
// cannot be read or lies before 1970.
std::optional<std::int64_t> file_mtime_secs(const std::filesystem::path& file);

// The file's last 4 MiB as text (invalid bytes replaced), the cut first line
// left out; none on any error or when a cut tail has no line break.
std::optional<std::string> read_file_tail(const std::filesystem::path& file);

// The real sub-folders (no links), by path, newest-named first.
std::vector<std::filesystem::path> subfolders_newest_first(const std::filesystem::path& folder);

// A Viviro window's place in the page's order; 99 for a key it does not know.
int window_rank(std::string_view key);
// The words the page shows for a Viviro window key.
std::string viviro_window_label(std::string_view key);
// The words for a Codex window of that length, with the limit's name.
std::string codex_window_label(std::int64_t minutes, const std::optional<std::string>& limit_name);

// The windows of one rate-limit event's "unifiedWindows" object, by rank.
std::vector<PlanWindow> viviro_windows(const nlohmann::ordered_json& reading, std::optional<std::int64_t> as_of);
// The windows of one Codex "rate_limits" object under that limit id.
std::vector<PlanWindow> codex_windows(const nlohmann::ordered_json& limits, std::string_view limit_id,
                                      std::optional<std::int64_t> as_of);
std::vector<PlanWindow> flatten_limit_windows(const std::vector<CodexLimit>& limits);
// The fixed record of a brain that has no windows to read (gemini, local, remote).
BrainLimits brain_without_windows(std::string_view brain);

BrainLimits read_viviro_limits(const std::filesystem::path& data_dir);
BrainLimits read_codex_limits(const std::filesystem::path& home);
// viviro, codex, gemini, local and remote, in that order.
// The local brain's card: the model he chose for it, or that none is chosen.
BrainLimits local_limits(const core::Settings& settings);

std::vector<BrainLimits> all_plan_limits(const std::filesystem::path& data_dir, const std::filesystem::path& home);

// The command: the data folder and the owner's home folder must be known.
Result<PlanLimits> read_plan_limits();

}  // namespace tamlix::upkeep
