#pragma once
// The report watcher: every report that lands in HQ's Log/Reports/ becomes one
// line in the conversation (who reported, what it comes to), Action Items for
// the steps it leaves to the owner, and the hand-over to its report turn. It
// runs on the "report-watch" thread, a pass every 2 s, and restarts itself
// after a crash up to three times.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/state_words.hpp"
#include "core/window_port.hpp"
#include "reports/landed.hpp"

namespace tamlix::turn {

inline constexpr std::int64_t WATCH_TICK_SECS = 2;
inline constexpr std::int64_t SETTLE_SECS = 2;
inline constexpr std::size_t REPORT_READ_MAX_BYTES = 262144;
inline constexpr std::int64_t SAME_REQUEST_SECS = 1800;
inline constexpr std::size_t ANNOUNCED_KEEP = 500;
inline constexpr std::uint32_t MAX_RESTARTS = 3;
// Report turns that reports may start within an hour; past it a report asks
// the owner whether the chain goes on, whatever depth it claims.
inline constexpr std::size_t REPORT_TURNS_PER_HOUR = 12;
// Reports that landed while the program was closed and are announced when it
// starts again; older ones than these count as read.
inline constexpr std::size_t CATCH_UP_MAX = 20;
inline constexpr std::string_view kAnnouncedFile = "announced-reports.json";

// The reports already announced, oldest first, at most ANNOUNCED_KEEP.
struct AnnouncedList {
  std::deque<std::string> paths;
  std::set<std::string> lookup;
  bool has(const std::string& path) const { return lookup.contains(path); }
  void add(const std::string& path);
};
// A missing or unreadable file, or one of another shape, reads as empty.
AnnouncedList read_announced(const std::filesystem::path& data_folder);
Result<void> save_announced(const std::filesystem::path& data_folder, const AnnouncedList& list);

// What the watcher asks of the rest of the program.
struct WatchHooks {
  std::function<reports::ChainDecision(const std::filesystem::path& hq_root, const std::string& report_path,
                                       std::uint32_t depth)>
      decide;
  std::function<void(const reports::ReportTurnRequest& request, const reports::LandedReport& landed, bool pop,
                     const reports::ChainDecision& decision)>
      start_chain;
  // The main window's state; none when it gave no answer.
  std::function<std::optional<core::MainWindowReading>()> main_window;
};
// decide_report_turn, start_chain_decision and the window port.
WatchHooks default_watch_hooks(const std::filesystem::path& data_folder);

// One life's memory.
struct WatchState {
  AnnouncedList announced;
  std::set<std::string> seen;
  bool primed = false;
  std::optional<std::string> hq_root;
  std::vector<std::pair<std::string, std::int64_t>> recent_requests;
  std::deque<std::int64_t> report_turns;  // when reports last asked for a turn
};
// A new life: the announced list read back, nothing seen yet.
WatchState start_watch_life(const std::filesystem::path& data_folder);

// One pass at `now` (no sleep): the paths it announced, in order.
std::vector<std::string> report_watch_pass(WatchState& state, const std::filesystem::path& data_folder,
                                           const std::filesystem::path& home, const WatchHooks& hooks,
                                           std::int64_t now);

// The chain depth a report's head gives; none when it has no such line.
std::optional<std::uint32_t> stated_chain_depth(std::string_view text);
// Whether the report carries the trailer the kit's dispatch writes after a run.
bool has_run_trailer(std::string_view text);

// Files a report's plain steps as Action Items in TODO.md under its lock:
// (derived id, text) candidates; the ids taken or added, in candidate order.
Result<std::vector<std::string>> add_report_action_items(
    const std::filesystem::path& hq_root, const std::string& report_path,
    const std::vector<std::pair<std::string, std::string>>& candidates, std::int64_t now);

// One life: passes every WATCH_TICK_SECS until the run ends; throws on a crash.
void report_watcher(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                    const WatchHooks& hooks);
// States a crash in the conversation.
void report_watcher_died(const std::filesystem::path& data_folder, const core::RestartOutcome& outcome);

using WatchLife = std::function<void(const std::filesystem::path&, const std::filesystem::path&, const WatchHooks&)>;
// The "report-watch" thread's body: runs lives, restarting after a crash up to
// MAX_RESTARTS times, then gives up until the program starts again.
void report_watch_supervisor(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                             const WatchHooks& hooks, const WatchLife& life = report_watcher,
                             std::chrono::milliseconds restart_pause = std::chrono::seconds(2));

// The popup's part for a landed report: it pops when `pop` says so, and the
// pages hear "dovrin://report-landed".
void pop_for_report(const reports::LandedReport& landed, bool pop);

}  // namespace tamlix::turn
