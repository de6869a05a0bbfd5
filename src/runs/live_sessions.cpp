/*
 * Finds the log file that belongs to a running agent, starting from a process id. live_session_log
 * drives the search: it resolves the agent's own pid, looks for a matching unsettled drain run,
 * then for a session file, and last compares the process's start time with the logs on disk. Codex
 * logs are found by walking the day folders and keeping the rollout with the smallest offset from
 * the start. Two mutex-guarded caches shared by all callers spare repeated searches, and a hit
 * counts only while its file still exists. Failed lookups come back as an empty optional, which
 * lets the next source be tried.
 */
#include "runs/live_sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "brains/local_tools.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/spawn.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"

namespace tamlix::runs {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Exclusive limit in seconds: a log 15 s from the start passes, one 16 s away does not.
constexpr std::int64_t AGY_LOG_WINDOW = 16;
// Slack in seconds below the start for a rollout's last write: with a start of 1000, files
// modified before 995 are skipped unopened.
constexpr std::int64_t ROLLOUT_EARLY = 5;

// The error_code form makes a missing or unreachable path answer false instead of throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Both caches are bounded by emptying: a long-lived program sees many runs,
// and a stale entry costs only one more search.
template <class Map>
void bounded_insert(Map& map, typename Map::key_type key, SessionLog value) {
  // The size is checked before the insert, so with 200 entries held the next one leaves a map of
  // one, even when its key was already there.
  if (map.size() >= SESSION_CACHE_LIMIT) map.clear();
  map.insert_or_assign(std::move(key), std::move(value));
}

// Each map has its own mutex. No function here holds both at once, so there is no lock order to
// keep.
struct Caches {
  std::mutex session_lock;
  std::unordered_map<std::string, SessionLog> sessions;  // viviro session id
  std::mutex process_lock;
  std::map<std::pair<std::uint32_t, std::int64_t>, SessionLog> processes;  // (pid, start)
};

// A local static is built on first use, and C++ makes that first use thread-safe.
Caches& caches() {
  static Caches c;
  return c;
}

// The entry is copied out under the lock and its file checked after release, so a slow disk
// doesn't hold up other callers. An entry whose file is gone counts as a miss and stays until a
// new search overwrites it or the map is emptied.
std::optional<SessionLog> cached_session(const std::string& id) {
  std::optional<SessionLog> hit;
  {
    std::lock_guard lock(caches().session_lock);
    if (auto it = caches().sessions.find(id); it != caches().sessions.end()) hit = it->second;
  }
  if (hit && is_regular(hit->path)) return hit;
  return std::nullopt;
}

void remember_session(const std::string& id, const SessionLog& log) {
  std::lock_guard lock(caches().session_lock);
  bounded_insert(caches().sessions, id, log);
}

// Works as cached_session does. The start is part of the key, so the same pid with another start
// time misses.
std::optional<SessionLog> cached_process(std::uint32_t pid, std::int64_t start) {
  std::optional<SessionLog> hit;
  {
    std::lock_guard lock(caches().process_lock);
    if (auto it = caches().processes.find({pid, start}); it != caches().processes.end()) hit = it->second;
  }
  if (hit && is_regular(hit->path)) return hit;
  return std::nullopt;
}

void remember_process(std::uint32_t pid, std::int64_t start, const SessionLog& log) {
  std::lock_guard lock(caches().process_lock);
  bounded_insert(caches().processes, std::make_pair(pid, start), log);
}

// The id becomes a file name in viviro_transcript; without "/" or "." among the allowed characters
// it can't point outside the folder searched.
bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// A decimal number of 32 bits with an optional leading "+".
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Ten digits are enough for 4294967295 and keep the sum far below the 64-bit limit, so the range
  // check after the loop sees the true number: 4294967296 is refused there. A lone "+" is empty by
  // now and refused too.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Viviro Code names a project's transcript folder after its working folder.
std::string project_folder_name(std::string_view cwd) {
  // Works by code point, not by byte, and turns everything but ASCII letters and digits into a
  // hyphen: "/srv/my_app" becomes "-srv-my-app".
  std::string out;
  std::size_t i = 0;
  while (i < cwd.size()) {
    const std::size_t at = i;
    const char32_t c = core::next_utf8_char(cwd, i);
    // Guarantees progress, so the loop ends even if the decoder did not move on.
    if (i == at) ++i;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  return out;
}

// The folder derived from the session's cwd is tried first. Different paths can share a folder
// name and the cwd may be absent, but the file name holds the session id, so every other project
// folder can be searched for it as well.
std::optional<fs::path> viviro_transcript(const fs::path& viviro_dir, const ViviroSession& session) {
  const fs::path projects = viviro_dir / "projects";
  const std::string name = session.session_id + ".jsonl";
  const fs::path direct = projects / project_folder_name(session.cwd) / name;
  if (is_regular(direct)) return direct;
  std::error_code ec;
  fs::directory_iterator it(projects, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const fs::path candidate = entry.path() / name;
    if (is_regular(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::int64_t> modified_secs(const fs::path& file) {
  auto st = core::sys::stat(file, true);
  if (!st || st->st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st->st_mtim.tv_sec);
}

}  // namespace

std::optional<SessionLog> agy_report_log(const fs::path& hq, std::int64_t start) {
  std::error_code ec;
  fs::directory_iterator it(hq / "Log" / "Reports", ec);
  if (ec) return std::nullopt;
  std::optional<std::pair<std::uint64_t, fs::path>> best;
  if (start < 0) return std::nullopt;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".agy.log") || !is_regular(entry.path())) continue;
    auto near = file_time_distance(static_cast<std::uint64_t>(start), entry.path());
    // The distance counts in both directions, so a log made shortly before the start can win too.
    // On equal distances the first one listed stays.
    if (!near || near->first >= static_cast<std::uint64_t>(AGY_LOG_WINDOW)) continue;
    if (!best || near->first < best->first) best = std::move(near);
  }
  if (!best) return std::nullopt;
  return SessionLog{SessionKind::agy, best->second};
}

namespace {

// The process's working folder as text; empty when it cannot be read.
std::string process_cwd(std::uint32_t pid) {
  std::error_code ec;
  // An empty result is not an error for the caller: judge_rollout then matches without regard to
  // the working folder.
  const fs::path link = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd", ec);
  if (ec) return {};
  return core::lossy_utf8(link.native());
}

bool rollout_name(std::string_view name) {
  return name.size() >= 8 && name.starts_with("rollout-") && name.ends_with(".jsonl") && core::is_valid_utf8(name);
}

// The checks run from cheap to costly: name, file type and change time come before
// match_codex_session looks at the session itself. A live session's file can't have been last
// written well before its start, which is why the time alone rules out old files.
std::optional<RolloutBest> judge_rollout(const fs::path& file, const RolloutQuery& query) {
  const std::string name = file.filename().string();
  if (!rollout_name(name) || !is_regular(file)) return std::nullopt;
  const auto mtime = modified_secs(file);
  if (!mtime || *mtime < query.lower_bound) return std::nullopt;
  std::optional<fs::path> cwd;
  if (!query.cwd.empty()) cwd = fs::path(std::string(query.cwd));
  const auto match = match_codex_session(file, cwd, query.start);
  if (!match) return std::nullopt;
  return RolloutBest{match->diff, file};
}

std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const auto& entry : it) out.push_back(entry.path());
  return out;
}

// The entries of a folder that are folders; none when it cannot be listed.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  while (auto folder = brains::next_sub_folder(it)) out.push_back(std::move(*folder));
  return out;
}

std::vector<fs::path> day_folders(const fs::path& codex_dir) {
  std::vector<fs::path> days;
  for (const fs::path& year : sub_folders(codex_dir / "sessions"))
    for (const fs::path& month : sub_folders(year))
      for (const fs::path& day : sub_folders(month)) days.push_back(day);
  // Sorting whole paths orders them by year, month and day folder name; rollout_search_start
  // relies on the newest being last.
  std::sort(days.begin(), days.end());
  return days;
}

}  // namespace

std::optional<ViviroSession> read_session_file(const fs::path& viviro_dir, std::uint32_t pid) {
  const auto text = core::read_text_or_error(viviro_dir / "sessions" / (std::to_string(pid) + ".json"));
  if (!text) return std::nullopt;
  // Text that fails to parse becomes a JSON null, so the object check below covers both cases.
  const Json doc = core::json::parse_text(*text).value_or(Json());
  if (!doc.is_object()) return std::nullopt;
  const auto id = doc.find("sessionId");
  if (id == doc.end() || !id->is_string() || !valid_session_id(id->get_ref<const std::string&>())) return std::nullopt;
  ViviroSession session;
  session.session_id = id->get<std::string>();
  if (auto cwd = doc.find("cwd"); cwd != doc.end() && cwd->is_string()) session.cwd = cwd->get<std::string>();
  if (auto at = doc.find("startedAt"); at != doc.end()) {
    // Unsigned has to be tested first, because the library's is_number_integer is true for
    // unsigned values as well. Milliseconds become whole seconds, 1700000000123 giving 1700000000;
    // a value too large for the signed type leaves started_at empty.
    if (at->is_number_unsigned()) {
      const auto ms = at->get<std::uint64_t>();
      if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        session.started_at = static_cast<std::int64_t>(ms) / 1000;
    } else if (at->is_number_integer()) {
      session.started_at = at->get<std::int64_t>() / 1000;
    }
  }
  return session;
}

std::uint32_t dispatch_agent_pid(const fs::path& hq, std::uint32_t pid) {
  const auto head =
      regular_file_bytes(hq / "Log" / ".dispatch" / ("dispatch-" + std::to_string(pid) + ".pid"), 4096, false);
  if (!head) return pid;
  std::string_view line = *head;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto agent = parse_pid(core::trim_text(line));
  // A missing record, an unreadable number and a pid of 0 all fall back to the pid passed in.
  return agent && *agent != 0 ? *agent : pid;
}

std::optional<std::string> regular_file_bytes(const fs::path& file, std::size_t max_bytes, bool tail) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The type is then checked on the open descriptor,
  // so the file checked is the file read even if the path is replaced meanwhile.
  auto fd = core::sys::open(file, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY});
  if (!fd) return std::nullopt;
  auto st = core::sys::fstat(*fd, file);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(std::max<off_t>(st->st_size, 0));
  const std::size_t want = std::min(size, max_bytes);
  // As want is at most size, the offset can't wrap: the last 4096 bytes of a 10000-byte file start
  // at 5904.
  auto bytes = core::sys::read_at(*fd, tail ? size - want : 0, want, file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::int64_t> created_secs_of(const struct ::statx& facts) {
  // Many file systems (overlay, older tmpfs, network folders) keep no birth
  // time: the last write stands in for it.
  if ((facts.stx_mask & STATX_BTIME) != 0 && facts.stx_btime.tv_sec > 0) return facts.stx_btime.tv_sec;
  // A change time of 0 is accepted, while a birth time of 0 above counts as not recorded.
  if ((facts.stx_mask & STATX_MTIME) != 0 && facts.stx_mtime.tv_sec >= 0) return facts.stx_mtime.tv_sec;
  return std::nullopt;
}

std::optional<std::int64_t> file_created_secs(const fs::path& file) {
  if (auto facts = core::sys::statx(file, true, STATX_BTIME | STATX_MTIME)) return created_secs_of(*facts);
  return modified_secs(file);
}

std::optional<std::pair<std::uint64_t, fs::path>> file_time_distance(std::uint64_t reference, fs::path path) {
  const auto made = file_created_secs(path);
  if (!made || *made < 0) return std::nullopt;
  const std::int64_t ref = static_cast<std::int64_t>(reference);
  // The smaller time is taken from the larger, so the unsigned result never wraps: against a
  // reference of 1000, both 1010 and 990 give 10.
  const std::uint64_t distance = *made > ref ? static_cast<std::uint64_t>(*made - ref) : static_cast<std::uint64_t>(ref - *made);
  return std::make_pair(distance, std::move(path));
}

std::optional<std::pair<RolloutBest, std::size_t>> first_rollout_match(const std::vector<fs::path>& files,
                                                                       const RolloutQuery& query) {
  // The index returned is one past the hit, so the caller can go on without judging that file
  // twice.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (auto hit = judge_rollout(files[i], query)) return std::make_pair(std::move(*hit), i + 1);
  return std::nullopt;
}

RolloutBest closer_rollout_match(RolloutBest best, const std::vector<fs::path>& files, std::size_t from,
                                 const RolloutQuery& query) {
  // Only a strictly smaller offset replaces the best, so on a tie the file found earlier stays.
  for (std::size_t i = from; i < files.size(); ++i)
    if (auto hit = judge_rollout(files[i], query); hit && hit->offset < best.offset) best = std::move(*hit);
  return best;
}

std::optional<RolloutBest> rollout_search_fold(std::optional<RolloutBest> best, const fs::path& day_dir,
                                               const RolloutQuery& query) {
  const std::vector<fs::path> files = listing(day_dir);
  // With a best from a newer day the whole listing competes against it. Without one, the first
  // match sets the mark: if it sits at index 2 of five files, only 3 and 4 are still judged.
  if (best) return closer_rollout_match(std::move(*best), files, 0, query);
  auto first = first_rollout_match(files, query);
  if (!first) return std::nullopt;
  return closer_rollout_match(std::move(first->first), files, first->second, query);
}

std::optional<RolloutBest> rollout_search_start(const std::vector<fs::path>& day_dirs, const RolloutQuery& query) {
  std::optional<RolloutBest> best;
  // A match doesn't end the walk, since an older day folder may hold a closer one; ties go to the
  // newer day.
  for (auto it = day_dirs.rbegin(); it != day_dirs.rend(); ++it) best = rollout_search_fold(std::move(best), *it, query);
  return best;
}

std::optional<SessionLog> session_files_scan(const fs::path& codex_dir, std::string_view cwd, std::int64_t start) {
  // The query only views cwd, so the caller's text must live until the search returns. The lower
  // bound stops at 0 for starts under 5.
  const RolloutQuery query{cwd, start, std::max<std::int64_t>(start - ROLLOUT_EARLY, 0)};
  auto best = rollout_search_start(day_folders(codex_dir), query);
  if (!best) return std::nullopt;
  return SessionLog{SessionKind::codex, std::move(best->file)};
}

// The order of sources matters: an unsettled drain run for agy or codex decides the answer even
// when a session file exists, and the start-time search is the last resort.
std::optional<SessionLog> live_session_log(const AgentHomeDirs& dirs, const fs::path& hq, std::uint32_t pid) {
  const std::uint32_t agent = dispatch_agent_pid(hq, pid);
  std::optional<ViviroSession> session = read_session_file(dirs.viviro, agent);
  // When the dispatch record named another process but that one has no session file, the pid
  // passed in gets its turn.
  if (!session && agent != pid) session = read_session_file(dirs.viviro, pid);

  if (!dirs.data_dir.empty() && pid != 0) {
    const std::vector<DrainRun> runs = read_drain_runs(dirs.data_dir);
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
      // Runs are compared with the pid passed in, not the resolved agent, and walked from the back
      // so that the last unsettled entry decides.
      if (it->second.pid != pid || it->second.settled) continue;
      const std::string engine = session_engine(it->first);
      const std::int64_t started = it->second.started;
      if (engine == "agy") {
        const fs::path log = it->first / "agy.jsonl";
        if (is_regular(log)) return SessionLog{SessionKind::agy, log};
        // The run is known to be this engine's, so a log not there yet means none for now, not a
        // search elsewhere that could return another run's file.
        return std::nullopt;
      }
      if (engine == "codex") {
        if (auto hit = cached_process(pid, started)) return hit;
        if (!dirs.codex) return std::nullopt;
        auto found = session_files_scan(*dirs.codex, hq.string(), started);
        // Only finds are remembered. A miss is searched again on the next call, when the log may
        // have appeared.
        if (found) remember_process(pid, started, *found);
        return found;
      }
      // For other engines the run adds nothing, and the session file or the process itself decides
      // below.
      break;
    }
  }

  if (session) {
    if (auto hit = cached_session(session->session_id)) return hit;
    auto path = viviro_transcript(dirs.viviro, *session);
    if (!path) return std::nullopt;
    SessionLog log{SessionKind::viviro, std::move(*path)};
    remember_session(session->session_id, log);
    return log;
  }

  const auto stat = core::process_stat(agent);
  if (!stat) return std::nullopt;
  const std::int64_t start = stat->started_at;
  // The process's own start time completes the key here, where the drain branch used the run's
  // recorded start.
  if (auto hit = cached_process(agent, start)) return hit;
  std::optional<SessionLog> found = agy_report_log(hq, start);
  // The nearest agy log takes precedence; Codex folders are walked only when none is close enough
  // and a Codex folder is known.
  if (!found && dirs.codex) found = session_files_scan(*dirs.codex, process_cwd(agent), start);
  if (found) remember_process(agent, start, *found);
  return found;
}

// The locks are taken one after the other, so under concurrent use the two counts may come from
// slightly different moments.
std::pair<std::size_t, std::size_t> session_cache_sizes() {
  std::size_t sessions = 0;
  {
    std::lock_guard lock(caches().session_lock);
    sessions = caches().sessions.size();
  }
  std::lock_guard lock(caches().process_lock);
  return {sessions, caches().processes.size()};
}

void clear_session_caches() {
  {
    std::lock_guard lock(caches().session_lock);
    caches().sessions.clear();
  }
  std::lock_guard lock(caches().process_lock);
  caches().processes.clear();
}

}  // namespace tamlix::runs
