/*
 * Writes the demo's live state into its HQ: the STATUS.json board and the request record of a run.
 * Board changes go through update_demo_status, which takes a lock directory, reads the board,
 * hands it to a callback and writes it back, so a callback works on the latest board and should
 * change just its own part. demo_status_json puts the sample team there, and the heartbeat loop
 * then renews its time stamp until the program quits.
 */
#include "demo/demo_status.hpp"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "reports/dispatch_runs.hpp"

namespace tamlix::demo {
namespace {

namespace fs = std::filesystem;

// 50 tries 100 ms apart make a writer give up after about 5 s, well before the 30 s at which a
// lock counts as left behind.
constexpr int LOCK_TRIES = 50;
constexpr auto LOCK_PAUSE = std::chrono::milliseconds(100);
constexpr std::int64_t STALE_LOCK_SECS = 30;
constexpr std::size_t MAX_EVENTS = 60;

// The lock's age in seconds, fractions kept; none when it can't be read.
std::optional<double> age_of(const fs::path& lock) {
  struct stat st {};
  // The holder may have removed the lock since mkdir failed; take_lock then pauses and tries
  // again.
  if (::stat(lock.c_str(), &st) != 0) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double then = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return std::chrono::duration<double>(now).count() - then;
}

// mkdir either creates the directory or fails because it exists, in one step, so a single
// contender wins. Other mkdir failures, such as a missing HQ folder, use up the tries in the same
// way and end in false.
bool take_lock(const fs::path& lock) {
  for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
    if (::mkdir(lock.c_str(), 0777) == 0) return true;
    // A writer that died leaves its lock behind: break it and try again at once.
    if (auto age = age_of(lock); age && *age > STALE_LOCK_SECS) {
      std::error_code ec;
      fs::remove_all(lock, ec);
      // Breaking a lock still costs an attempt, so one that can't be removed doesn't loop for
      // ever.
      continue;
    }
    std::this_thread::sleep_for(LOCK_PAUSE);
  }
  return false;
}

}  // namespace

// The callback runs while the lock is held: it should be quick and must not call this function
// itself, or it would wait for its own lock.
Result<void> update_demo_status(const fs::path& hq, const std::function<void(Json& board)>& change) {
  const fs::path file = hq / "STATUS.json";
  const fs::path lock = hq / "STATUS.json.lock";
  if (!take_lock(lock)) return core::fail("STATUS.json is busy");
  // A missing or malformed board starts as an empty object, and "teams" is made an object below,
  // so callbacks can index it without checking.
  Json board = Json::object();
  if (auto text = core::read_file_head(file, 16 << 20)) {
    auto parsed = Json::parse(*text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) board = std::move(parsed);
  }
  if (!board.contains("teams") || !board["teams"].is_object()) board["teams"] = Json::object();
  change(board);
  board["updated"] = core::utc_stamp(core::unix_now_secs());
  (void)core::write_file_atomic(file, board.dump(2));
  ::rmdir(lock.c_str());
  return {};
}

void push_status_event(Json& board, Json event) {
  Json events = Json::array();
  events.push_back(std::move(event));
  if (auto it = board.find("events"); it != board.end() && it->is_array())
    for (auto& e : *it) {
      // The count includes the new event, so a list that already holds 60 keeps its first 59 and
      // loses the last.
      if (events.size() == MAX_EVENTS) break;
      events.push_back(std::move(e));
    }
  board["events"] = std::move(events);
}

std::string lstart_text(std::int64_t unix_secs, std::int64_t offset) {
  // Starts with Thursday because day 0, 1 January 1970, was one.
  static constexpr std::array<const char*, 7> days = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t local = unix_secs + offset;
  std::int64_t day = local / 86400, secs = local % 86400;
  // Division rounds towards zero, so times before 1970 need a correction: local = -1 gives day 0
  // and secs -1, which become day -1 and 86399, or 23:59:59 on 31 December 1969.
  if (secs < 0) {
    secs += 86400;
    --day;
  }
  const core::CivilDate d = core::civil_from_days(day);
  // The remainder of a negative day is negative too; day -1 gives (-1 + 7) % 7 = 6, a Wednesday.
  const auto weekday = static_cast<std::size_t>(((day % 7) + 7) % 7);
  return fmt::format("{} {} {:>2} {:02}:{:02}:{:02} {}", days[weekday], months[d.month - 1], d.day, secs / 3600,
                     secs / 60 % 60, secs % 60, d.year);
}

// The last two texts become lines three and four, so neither may contain a line break. An empty
// fourth adds no line; row_texts_of reads from the fourth line on.
Result<fs::path> write_demo_request_record(const fs::path& hq, std::uint32_t pid, std::int64_t now,
                                           std::int64_t offset, const std::string& third, const std::string& fourth) {
  const fs::path dir = reports::dispatch_dir(hq);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail(ec.message());
  std::string text = fmt::format("{}\n{}\n{}\n", pid, lstart_text(now, offset), third);
  if (!fourth.empty()) text += fourth + "\n";
  const fs::path file = dir / fmt::format("req-{}.txt", pid);
  TAMLIX_TRY(core::sys::reason_only(core::write_private_file(file, text)));
  return file;
}

Result<void> demo_status_json(const fs::path& hq, std::int64_t now, std::int64_t start, std::uint32_t pid) {
  const std::string n = core::utc_stamp(now), s = core::utc_stamp(start);
  using R = RunningSample;
  return update_demo_status(hq, [&](Json& board) {
    Json live = Json::object();
    live[std::to_string(pid)] = {{"pid", pid},       {"seen", n},          {"since", s},      {"task", R::task},
                                 {"project", R::slug}, {"origin", "dispatch"}, {"session", "-"}, {"idle_secs", 0},
                                 {"stalled", false}};
    // Replaces this team's whole entry and leaves the other teams as they are.
    board["teams"][R::key] = {
        {"state", "running"},
        {"since", s},
        {"task", R::task},
        {"heartbeat", n},
        {"agents", {{R::agent, {{"state", "running"}, {"since", n}}}}},
        {"last_task", R::earlier},
        {"live", std::move(live)},
        {"progress", {{"done", 2}, {"of", 5}, {"note", R::note}, {"at", n}}},
    };
  });
}

Result<void> demo_heartbeat(const fs::path& hq) {
  const std::string now = core::utc_stamp(core::unix_now_secs());
  return update_demo_status(hq, [&](Json& board) {
    auto& teams = board["teams"];
    auto team = teams.find(RunningSample::key);
    // A team that is gone is not brought back by a heartbeat, though the board is still written
    // with a new "updated" time.
    if (team == teams.end() || !team->is_object()) return;
    if (auto state = team->find("state"); state != team->end() && *state == "running") (*team)["heartbeat"] = now;
  });
}

void demo_heartbeat_loop(const fs::path& hq) {
  while (core::sleep_unless_quitting(std::chrono::seconds(60))) (void)demo_heartbeat(hq);
}

// Blocks until the child ends, so it belongs on a thread of its own; collecting the exit status is
// what clears the zombie.
void reap_child(pid_t pid) { (void)core::sys::wait(pid); }

}  // namespace tamlix::demo
