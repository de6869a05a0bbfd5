/*
 * Sets, stops and lists timers, and owns the one process that plays the ring. Changes to timers
 * run as callbacks inside change_timer_file, while the lists are taken from a loaded copy. The
 * caller passes `now`, so every test within one call uses the same moment. The two halves meet in
 * stop_timer, which silences the player once nothing rings any more.
 */
#include "timers/timer_ops.hpp"

#include <algorithm>
#include <csignal>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/spawn.hpp"
#include "core/state_words.hpp"
#include "core/sys.hpp"
#include "timers/timer_words.hpp"

namespace tamlix::timers {

namespace {

std::mutex ring_mutex;
// Read and changed only under ring_mutex. It can still hold a player that has ended by itself, so
// being set doesn't mean a ring is playing; check_child decides that.
std::unique_ptr<core::SharedChild> ring_player;

TimerBrief brief_of(const Timer& t) { return TimerBrief{t.label, timer_name(t), t.id, t.fires_at}; }

std::string id_list(const std::vector<Timer>& timers) {
  std::string out;
  for (const Timer& t : timers) out += (out.empty() ? "" : ", ") + std::to_string(t.id);
  return "[" + out + "]";
}

}  // namespace

Result<Timer> set_timer(const std::filesystem::path& data_dir, const SetSpec& spec, std::int64_t now) {
  // Exactly 604800 seconds ahead is still accepted, 604801 is not; a time equal to `now` is
  // refused.
  const std::int64_t ahead = spec.fires_at - now;
  if (ahead <= 0) return fail("that's not a length of time.");
  if (ahead > max_ahead_secs) return fail("that's more than a week out. that's a calendar, not a timer.");
  // Set inside the callback when the limit is reached. The callback then returns success with the
  // file's timers unchanged, so the refusal gets its own sentence below instead of being reported
  // as a failed save.
  std::optional<std::size_t> full;
  Timer made;
  auto changed = change_timer_file(data_dir, [&](TimersFile& file) -> Result<void> {
    const std::size_t running = active_timers(file.timers).size();
    if (running >= max_ahead) {
      full = running;
      return {};
    }
    made = Timer{give_timer_id(file), spec.kind, spec.label, now, spec.fires_at, spec.secs, {}, {}, {}, {}};
    file.timers.push_back(made);
    return {};
  });
  if (!changed) return fail(fmt::format("i couldn't save the timer: {}", changed.error()));
  if (full) return fail(fmt::format("{} are already running. cancel one first.", *full));
  core::debug_linef("timer set #{} {} {} fires_at={} (in {}s)", made.id, core::state_text(made.kind), made.label,
                    made.fires_at, ahead);
  return made;
}

Result<std::vector<Timer>> stop_timer(const std::filesystem::path& data_dir, std::optional<std::uint64_t> id,
                                      std::string_view source, std::int64_t now) {
  std::vector<Timer> stopped;
  TAMLIX_TRY(change_timer_file(data_dir, [&](TimersFile& file) -> Result<void> {
    for (Timer& t : file.timers)
      if (is_ringing(t, now) && (!id || t.id == *id)) {
        t.stopped_at = now;
        stopped.push_back(t);
      }
    return {};
  }));
  // The timers are loaded again after the change. If two ring and only one is stopped by id, the
  // other still needs the sound, so the player is left alone.
  if (!stopped.empty() && ringing_timers(data_dir, now).empty()) silence_ring();
  core::debug_linef("timer stopped by {}: {}", source, id_list(stopped));
  return stopped;
}

// The pointers lead into the caller's vector and hold only while it lives and isn't resized or
// reordered.
std::vector<const Timer*> active_timers(const std::vector<Timer>& timers) {
  std::vector<const Timer*> out;
  for (const Timer& t : timers)
    if (counting_down(t)) out.push_back(&t);
  std::stable_sort(out.begin(), out.end(), [](const Timer* a, const Timer* b) { return a->fires_at < b->fires_at; });
  return out;
}

std::vector<TimerBrief> ringing_timers(std::vector<Timer> timers, std::int64_t now) {
  std::stable_sort(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.fires_at < b.fires_at; });
  std::vector<TimerBrief> out;
  for (const Timer& t : timers)
    if (is_ringing(t, now)) out.push_back(brief_of(t));
  return out;
}

std::vector<TimerBrief> pending_timers(const std::vector<Timer>& timers, std::int64_t now) {
  std::vector<TimerBrief> out;
  // active_timers doesn't look at the clock, so a timer that is due but not yet marked as gone off
  // is still among them; the test against `now` leaves it out.
  for (const Timer* t : active_timers(timers))
    if (t->kind == TimerKind::timer && t->fires_at > now) out.push_back(brief_of(*t));
  return out;
}

std::vector<TimerBrief> ringing_timers(const std::filesystem::path& data_dir, std::int64_t now) {
  return ringing_timers(load_timers(data_dir).timers, now);
}

std::vector<TimerBrief> pending_timers(const std::filesystem::path& data_dir, std::int64_t now) {
  return pending_timers(load_timers(data_dir).timers, now);
}

// Shows the two largest units and cuts off the rest: 97200 gives "1d 3h", 3900 gives "1h 05m",
// 86399 gives "23h 59m". A time already past counts as 0 and gives "0s".
std::string fmt_left(std::int64_t secs) {
  const std::int64_t s = std::max<std::int64_t>(secs, 0);
  if (s >= 86400) return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
  if (s >= 3600) return fmt::format("{}h {:02}m", s / 3600, (s % 3600) / 60);
  if (s >= 60) return fmt::format("{}m {:02}s", s / 60, s % 60);
  return fmt::format("{}s", s);
}

std::string stopped_words(const std::vector<Timer>& stopped, std::size_t count) {
  if (count == 1 && !stopped.empty()) return fmt::format("stopped {}.", timer_name(stopped.front()));
  return fmt::format("stopped all {}.", count);
}

// The lock is held while `start` runs, so two callers can't both start a player. `start` must not
// call back into the ring functions here, since the mutex isn't recursive. If it fails, the slot
// stays empty and the next call tries again.
Result<RingSlot> keep_ring_playing(const std::function<Result<pid_t>()>& start) {
  std::lock_guard lock(ring_mutex);
  if (ring_player && !core::check_child(*ring_player).ended) return RingSlot::already_playing;
  ring_player.reset();
  const pid_t pid = TAMLIX_TRY(start());
  ring_player = std::make_unique<core::SharedChild>();
  ring_player->pid = pid;
  return RingSlot::started;
}

void silence_ring() {
  std::lock_guard lock(ring_mutex);
  // Taking the player out empties the slot on every path below. The lock is held until the child
  // is dealt with, so a new ring can't start in between.
  std::unique_ptr<core::SharedChild> player = std::move(ring_player);
  if (!player) return;
  // The player leads its own process group; nothing of it may outlive the stop.
  if (!core::check_child(*player).ended) (void)core::sys::kill_group(player->pid, SIGKILL);
  core::kill_child(*player);
}

std::optional<pid_t> ring_player_pid() {
  std::lock_guard lock(ring_mutex);
  if (!ring_player || core::check_child(*ring_player).ended) return std::nullopt;
  return ring_player->pid;
}

}  // namespace tamlix::timers
