#pragma once
// The overnight feed: HQ's board events, dispatch-log entries and reports
// merged into one row per piece of work, newest first. The Overview asks for
// it every five seconds, so the last gathering is kept and answered again
// while none of the three sources changed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "reports/feed.hpp"

namespace tamlix::reports {

// No answer holds more rows than this, whatever the page asks for.
inline constexpr std::size_t OVERNIGHT_MAX_ROWS = 500;
// Two records of one team this close in time are one piece of work.
inline constexpr std::int64_t OVERNIGHT_JOIN_SECS = 120;

struct OvernightEvent {
  std::string ts;  // the newest time among the merged records
  std::optional<std::string> team;
  std::optional<std::string> agent;
  std::string kind;
  std::string text;
  std::optional<std::string> report;
  std::optional<std::string> session;
  std::vector<std::string> sources;  // "status", "delegations", "report", each once, in that order
};
TAMLIX_RECORD(OvernightEvent, (ts, req), (team, opt), (agent, opt), (kind, req), (text, req), (report, opt),
              (session, opt), (sources, req));

// Merges the records into rows: joined by session, by report file name and
// by closeness in time; newest first; rows before `since` dropped; at most
// min(limit, 500). Pure.
std::vector<OvernightEvent> merge_overnight(std::vector<FeedEvent> events, std::int64_t since, std::uint64_t limit);

// The feed of HQ since `since`, from the kept gathering when STATUS.json,
// Log/DELEGATIONS.md and Log/Reports are as they were when it was made;
// `outcome`, when given, is told "hit", "miss" or "err".
Result<std::vector<OvernightEvent>> read_overnight(const std::filesystem::path& hq, std::int64_t since,
                                                   std::uint64_t limit, std::string* outcome = nullptr);
// The same, gathered anew every time and kept nowhere.
Result<std::vector<OvernightEvent>> read_overnight_uncached(const std::filesystem::path& hq, std::int64_t since,
                                                            std::uint64_t limit);

// The developer override "overnight_cache": "0", "off" or "false" (any case)
// turn the kept gathering off.
bool overnight_cache_on();
bool overnight_cache_wanted(const std::optional<std::string>& override_value);
// Appends the line to the file the developer override "diag" names, with
// ".overnight" after it; nothing without the override, and failures ignored.
void overnight_diag(std::string_view line);
void overnight_diag_to(const std::optional<std::string>& target, std::string_view line);

struct ReadOvernightArgs {
  std::string hq_root;
  std::int64_t since_unix = 0;
  std::uint64_t limit = 0;
};
TAMLIX_ARGS(ReadOvernightArgs, (hq_root, req), (since_unix, req), (limit, req));

// The command: the HQ folder must be the one saved in Settings.
Result<std::vector<OvernightEvent>> read_overnight_command(const ReadOvernightArgs& args);

}  // namespace tamlix::reports
