#pragma once
// Finding the log a live delegated agent is writing right now, from the
// process id the board knows: Viviro Code's session file and transcript,
// Codex's rollout file of that start, or Antigravity's log. Read only; found
// logs are remembered per session and per (pid, start) so a reused pid never
// reaches an older log.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runs/drain_runs.hpp"

struct statx;

namespace tamlix::runs {

enum class SessionKind { viviro, agy, codex };

struct SessionLog {
  SessionKind kind = SessionKind::viviro;
  std::filesystem::path path;
  bool operator==(const SessionLog&) const = default;
};


// Viviro Code's sessions/<pid>.json.
struct ViviroSession {
  std::string session_id;
  std::string cwd;
  std::optional<std::int64_t> started_at;  // unix seconds
};

// None for a missing or unreadable file, text that is not a JSON object, or
// a sessionId that is not 1 to 64 ASCII letters, digits and hyphens.
std::optional<ViviroSession> read_session_file(const std::filesystem::path& viviro_dir, std::uint32_t pid);

// The log of the agent behind `pid` (the dispatch script's process, or the
// agent's own), or none. Never fails.
std::optional<SessionLog> live_session_log(const AgentHomeDirs& dirs, const std::filesystem::path& hq, std::uint32_t pid);

// The Antigravity log (Log/Reports/*.agy.log) created less than 16 s from
// `start`, the closest first.
std::optional<SessionLog> agy_report_log(const std::filesystem::path& hq, std::int64_t start);

// The Codex rollout file whose session began from 2 s before to 60 s after
// `start` (closest wins), in `cwd` when that is not empty.
std::optional<SessionLog> session_files_scan(const std::filesystem::path& codex_dir, std::string_view cwd,
                                             std::int64_t start);

// One step of that scan over one day folder's file listing.
struct RolloutBest {
  std::int64_t offset = 0;
  std::filesystem::path file;
};
struct RolloutQuery {
  std::string_view cwd;
  std::int64_t start = 0;
  std::int64_t lower_bound = 0;  // files modified earlier are not opened
};
// The first file of the listing that matches, with the index after it.
std::optional<std::pair<RolloutBest, std::size_t>> first_rollout_match(const std::vector<std::filesystem::path>& files,
                                                                       const RolloutQuery& query);
// `best`, or a file from `from` on whose offset is smaller.
RolloutBest closer_rollout_match(RolloutBest best, const std::vector<std::filesystem::path>& files, std::size_t from,
                                 const RolloutQuery& query);
// The search over the day folders, newest (last) first.
std::optional<RolloutBest> rollout_search_start(const std::vector<std::filesystem::path>& day_dirs,
                                                const RolloutQuery& query);
std::optional<RolloutBest> rollout_search_fold(std::optional<RolloutBest> best,
                                               const std::filesystem::path& day_dir, const RolloutQuery& query);

// The agent process the dispatch record of `pid` names (HQ's
// Log/.dispatch/dispatch-<pid>.pid, first line), else `pid` itself.
std::uint32_t dispatch_agent_pid(const std::filesystem::path& hq, std::uint32_t pid);

// At most `max_bytes` of a regular file, from its start or (with `tail`) its
// end, as raw bytes; none for anything else. A FIFO or device someone left
// where a log is expected never blocks the reader.
std::optional<std::string> regular_file_bytes(const std::filesystem::path& file, std::size_t max_bytes, bool tail);

// A file's creation time (its modification time where the file system keeps
// none), unix seconds.
std::optional<std::int64_t> file_created_secs(const std::filesystem::path& file);
// Whole seconds between the file's time (as file_created_secs gives it, links
// followed) and `reference`, either way, with the path handed back for the
// caller to keep; none for a missing file or a time before 1970.
std::optional<std::pair<std::uint64_t, std::filesystem::path>> file_time_distance(std::uint64_t reference,
                                                                                   std::filesystem::path path);
// The same from what statx answered.
std::optional<std::int64_t> created_secs_of(const struct ::statx& facts);

// The caches hold at most this many entries; the next one empties them first.
inline constexpr std::size_t SESSION_CACHE_LIMIT = 200;
// Entries now in the (session cache, process cache); for tests.
std::pair<std::size_t, std::size_t> session_cache_sizes();
void clear_session_caches();

}  // namespace tamlix::runs
