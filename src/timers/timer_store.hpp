#pragma once
// timers.json: every timer and reminder the owner set, read by anyone without
// a lock and changed only inside one locked read-change-write cycle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/state_words.hpp"

namespace tamlix::core {
TAMLIX_WORDS(TimerKind, {TimerKind::timer, "timer"}, {TimerKind::reminder, "reminder"});
}  // namespace tamlix::core

namespace tamlix::timers {

using core::SetSpec;
using core::TimerKind;
// What one owner message asks of the timers: set, check or cancel.
using TimerRequest = core::TimerAction;

struct Timer {
  std::uint64_t id = 0;
  TimerKind kind = TimerKind::timer;
  std::string label;
  std::int64_t set_at = 0;
  std::int64_t fires_at = 0;
  std::optional<std::int64_t> secs;  // the length asked for; none for a clock time
  std::optional<std::int64_t> fired_at;
  std::optional<std::int64_t> cancelled_at;
  std::optional<std::int64_t> stopped_at;
  std::optional<std::string> line_id;  // her line that announced the ring
};
TAMLIX_RECORD(Timer,
  (id, req),
  (kind, req),
  (label),
  (set_at, req),
  (fires_at, req),
  (secs, opt),
  (fired_at, opt),
  (cancelled_at, opt),
  (stopped_at, opt | omit_empty),
  (line_id, opt | omit_empty));

struct TimersFile {
  std::uint64_t next_id = 0;  // the highest id given so far
  std::vector<Timer> timers;  // in the order they were set
};
TAMLIX_RECORD(TimersFile,
  (next_id),
  (timers));

// A ring lasts this long after the timer's time; gone-off rows are pruned after two days.
inline constexpr std::int64_t ring_secs = 900;
inline constexpr std::int64_t prune_after_secs = 172800;

std::filesystem::path timers_path(const std::filesystem::path& data_dir);

// Never fails: empty or white-space text is an empty store; text that does
// not read is logged and read as an empty store.
TimersFile read_timers(std::string_view text);
Result<std::string> write_timers(const TimersFile& file);

// The unlocked look: a missing or unreadable file is an empty store.
TimersFile load_timers(const std::filesystem::path& data_dir);

// The one locked cycle every writer goes through: folder, lock, read, change,
// write, release. `change` may fail, which writes nothing. A file that does
// not read is kept aside before the empty store read in its place is written.
Result<void> change_timer_file(const std::filesystem::path& data_dir,
                               const std::function<Result<void>(TimersFile& file)>& change);

// One more than the highest id given or stored; the file's next_id follows.
std::uint64_t give_timer_id(TimersFile& file);

// The states that follow from the fields.
bool counting_down(const Timer& t);
bool is_ringing(const Timer& t, std::int64_t now);

}  // namespace tamlix::timers
