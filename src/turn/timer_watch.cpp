/*
 * Polls the timer file about twice a second, announces timers that come due and keeps the ringing
 * going until it stops. Each pass marks due rows as fired, lets go_off write the line and alert
 * the user, then has tell compare the file with what was last reported, and ring play the sound
 * and repeat the push. TimerWatch carries the memory between passes: the pending and ringing
 * timers last told, the ring count and the time of the last push. That order matters, because ring
 * works from the ringing list that tell has just stored. The effects on popup, sound and phone go
 * through the hooks.
 */
#include "turn/timer_watch.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "platform/resources.hpp"
#include "timers/timer_ops.hpp"
#include "timers/timer_views.hpp"
#include "turn/timer_replies.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

using timers::Timer;
using timers::TimerKind;

std::string ids_text(const std::vector<std::uint64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ", ")); }

std::string presence_text(const core::MainWindowReading& m) {
  // X11 cannot tell whether the window stands on the active workspace or the cursor's screen.
  return fmt::format(
      "MainWindowState {{ visible: {}, minimized: {}, focused: {}, on_active_space: None, on_cursor_display: None, "
      "her_page_shown: {} }}",
      m.visible, m.minimized, m.focused, m.her_page_shown);
}

void emit_ringing(const std::vector<timers::TimerBrief>& ringing) {
  core::emit_or_log("dovrin://timers-changed", core::json::Json{{"ringing", timers::timer_ui_json(ringing)}});
}

void emit_popped() { core::emit_or_log("dovrin://reply-popped", core::json::Json::object()); }

// Handles one timer already marked as fired. If the transcript line can't be written, the alert
// still goes ahead. From there a timer that rings gets the popup and a push, while a reminder or
// an overdue timer gets a single chime.
void go_off(TimerWatch& w, const TimerWatchHooks& hooks, const Timer& t, std::int64_t now) {
  const std::int64_t offset = core::local_utc_offset(t.fires_at);
  // Found late after a sleep is not "while the app was closed": only a time before this run began is.
  const bool late = now - t.fires_at > 30 && t.fires_at < w.started_at;
  // A timer found after its ringing time has run out is announced but doesn't ring.
  const bool rings = t.kind == TimerKind::timer && !t.stopped_at && !t.cancelled_at && now - t.fires_at < timers::ring_secs;
  const std::string line = ring_text(t, late, scan_recent_turns(w.data_dir), now, offset);
  auto appended = append_turn_now(w.data_dir, "dovrin", line);
  if (!appended) {
    core::debug_linef("timer #{}: could not write her line: {}", t.id, appended.error());
  } else {
    if (rings) {
      // `t` is a copy, so the line's id is stored by finding the row again by id in the file.
      const std::string line_id = appended->turn.id;
      (void)timers::change_timer_file(w.data_dir, [&](timers::TimersFile& f) -> Result<void> {
        for (Timer& row : f.timers)
          if (row.id == t.id) row.line_id = line_id;
        return {};
      });
    }
    emit_transcript_appended(appended->turn);
  }
  if (!rings) {
    bool popped = false;
    std::optional<std::string> chime;
    if (hooks.popup_exists()) {
      const bool visible = hooks.popup_is_up();
      const core::MainWindowReading main = hooks.main_window();
      // The popup opens only if neither it nor her page in the main window is already showing.
      // Either popup_chime or play_chime is called, not both.
      popped = !visible && !main.her_page_shown;
      core::debug_linef("timer: pop={} popup_visible={} main={}", popped, visible, presence_text(main));
      if (popped) {
        hooks.show_popup();
        hooks.popup_chime();
        emit_popped();
      }
    }
    if (!popped) chime = hooks.play_chime();
    core::debug_linef("timer fired #{} late={} popped={} chime={}: {}", t.id, late, popped, chime.value_or("None"), line);
    return;
  }
  bool popped = false;
  if (hooks.popup_exists()) {
    const bool visible = hooks.popup_is_up();
    core::debug_linef("timer ringing: popup_visible={}", visible);
    // No chime here, since ring plays the sound later in the same pass. The event goes out even if
    // the popup was already up.
    if (!visible) hooks.show_popup();
    emit_popped();
    popped = !visible;
  }
  hooks.push(w.data_dir, ring_push(t.id, line));
  core::debug_linef("timer fired #{} late={} ringing popped={}: {}", t.id, late, popped, line);
}

// Sends only differences from the last pass: a sync for changed pending timers, an event for a
// changed ringing list, and a stop for ids that no longer ring.
void tell(TimerWatch& w, const TimerWatchHooks& hooks, std::int64_t now, const std::vector<Timer>& file) {
  const auto ringing = timers::ringing_timers(file, now);
  const auto pending = timers::pending_timers(file, now);
  std::vector<std::uint64_t> ringing_ids;
  for (const auto& b : ringing) ringing_ids.push_back(b.id);
  std::vector<std::pair<std::uint64_t, std::int64_t>> pairs;
  for (const auto& b : pending) pairs.emplace_back(b.id, b.fires_at);
  bool sync = false;
  // On the first pass nothing has been told yet, so a sync is sent only if something is pending.
  if (!w.pending) {
    sync = !pairs.empty();
  } else {
    // Whole (id, time) pairs are compared, so a moved timer counts as new: (2, 900) turning into
    // (2, 950) causes a sync.
    for (const auto& p : pairs)
      if (std::find(w.pending->begin(), w.pending->end(), p) == w.pending->end()) sync = true;
    for (const auto& [id, at] : *w.pending) {
      const bool still_pending = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == id; });
      const bool now_ringing = std::find(ringing_ids.begin(), ringing_ids.end(), id) != ringing_ids.end();
      // An id that left pending because it now rings needs no sync for that; one that was
      // cancelled does.
      if (!still_pending && !now_ringing) sync = true;
    }
  }
  if (sync) hooks.push(w.data_dir, phone_apns::TimerSync{pending, ringing_ids});
  w.pending = pairs;
  // Ends the pass's reporting when the ringing list is unchanged, so the event and the stop push
  // aren't repeated every half second.
  if (ringing_ids == w.ringing) return;
  std::vector<std::uint64_t> stopped;
  for (std::uint64_t id : w.ringing)
    if (std::find(ringing_ids.begin(), ringing_ids.end(), id) == ringing_ids.end()) stopped.push_back(id);
  core::debug_linef("timers ringing {} (stopped or quiet: {})", ids_text(ringing_ids), ids_text(stopped));
  emit_ringing(ringing);
  if (!stopped.empty()) hooks.push(w.data_dir, phone_apns::TimerStop{stopped});
  if (ringing_ids.empty()) {
    // With nothing ringing the sound is cut, and the count returns to 0 so that the next timer
    // starts at the lowest volume.
    timers::silence_ring();
    w.ring_count = 0;
  } else if (std::any_of(ringing_ids.begin(), ringing_ids.end(), [&](std::uint64_t id) {
               return std::find(w.ringing.begin(), w.ringing.end(), id) == w.ringing.end();
             })) {
    // Restarts the 28-second wait, since a timer that go_off has just announced had its own push.
    w.last_push = now;
  }
  w.ringing = ringing_ids;
}

void ring(TimerWatch& w, const TimerWatchHooks& hooks, std::int64_t now) {
  if (w.ringing.empty() || !w.ring_sound) return;
  const fs::path sound = *w.ring_sound;
  auto played = timers::keep_ring_playing([&]() -> Result<pid_t> {
    // The volume is taken before the count rises, so the first ring uses count 0. The count rises
    // on failed starts too, which is what limits the log line below to the first try.
    const double volume = ring_volume(w.ring_count);
    ++w.ring_count;
    if (hooks.backstage()) return fail("a test copy on the stage plays no sound");
    std::error_code ec;
    if (!fs::is_regular_file(sound, ec)) return fail(fmt::format("the bundled ring is missing at {}", sound.string()));
    return hooks.start_ring(sound, volume);
  });
  if (!played && w.ring_count == 1) core::debug_linef("timer ring could not play: {}", played.error());
  // With a last push at second 100, the next goes out from second 128 on. It names only the first
  // ringing timer, and the empty recent list spares a transcript scan on each repeat.
  if (now - w.last_push >= 28) {
    const timers::TimersFile file = timers::load_timers(w.data_dir);
    std::string line;
    for (const Timer& t : file.timers)
      if (t.id == w.ringing.front()) line = ring_text(t, false, {}, now, core::local_utc_offset(t.fires_at));
    auto job = ring_push(w.ringing.front(), fmt::format("{} (still ringing)", line));
    hooks.push(w.data_dir, job);
    w.last_push = now;
  }
}

}  // namespace

double ring_volume(int ring_count) {
  // Successive rings play at 0.55, 0.70, 0.85 and then 1.0.
  const double v = ring_count <= 0 ? 0.55 : ring_count == 1 ? 0.70 : ring_count == 2 ? 0.85 : 1.0;
  return std::clamp(v, 0.05, 1.0);
}

TimerWatch start_timer_watch(const fs::path& data_dir, const std::optional<fs::path>& resources, std::int64_t now) {
  TimerWatch w;
  w.data_dir = data_dir;
  // go_off compares due times with this to tell a timer missed before the start from one found
  // late after a sleep.
  w.started_at = now;
  core::debug_linef("timers: watching, {} running", timers::active_timers(timers::load_timers(data_dir).timers).size());
  if (resources) w.ring_sound = *resources / "sounds/timer-ring.wav";
  std::error_code ec;
  // A missing file is only logged; the path stays set, and ring checks it again when it tries to
  // play.
  if (!w.ring_sound || !fs::is_regular_file(*w.ring_sound, ec))
    core::debug_linef("timers: no ring at {}; a timer will not ring this run",
                      w.ring_sound ? w.ring_sound->string() : std::string("None"));
  return w;
}

// Takes one clock reading for the whole pass, so due, pending and ringing are judged at the same
// instant.
void timer_watch_pass(TimerWatch& w, const TimerWatchHooks& hooks) {
  const std::int64_t now = hooks.now();
  const timers::TimersFile look = timers::load_timers(w.data_dir);
  auto prunable = [now](const Timer& t) {
    // A row's age counts from when it fired, or else from when it was cancelled. Rows with neither
    // are never pruned.
    const auto since = t.fired_at ? t.fired_at : t.cancelled_at;
    return since && now - *since > timers::prune_after_secs;
  };
  auto due = [now](const Timer& t) { return timers::counting_down(t) && t.fires_at <= now; };
  // The file is read again only when this pass changed it.
  const bool work = std::any_of(look.timers.begin(), look.timers.end(), [&](const Timer& t) { return prunable(t) || due(t); });
  if (work) {
    std::vector<Timer> gone_off;
    auto taken = timers::change_timer_file(w.data_dir, [&](timers::TimersFile& f) -> Result<void> {
      // Emptied at the start of the callback so the list holds only rows from this run of it.
      gone_off.clear();
      std::erase_if(f.timers, prunable);
      for (Timer& t : f.timers)
        if (due(t)) {
          t.fired_at = now;
          gone_off.push_back(t);
        }
      return {};
    });
    // If the change fails nothing is announced, and the next pass reads the file afresh.
    if (!taken) {
      core::debug_linef("timers: could not take due rows: {}", taken.error());
    } else {
      // Several due at once are announced earliest first; equal times keep their file order.
      std::stable_sort(gone_off.begin(), gone_off.end(), [](const Timer& a, const Timer& b) { return a.fires_at < b.fires_at; });
      for (const Timer& t : gone_off) go_off(w, hooks, t, now);
    }
  }
  // After a change the file is read again, because go_off may also have written to it.
  tell(w, hooks, now, work ? timers::load_timers(w.data_dir).timers : look.timers);
  ring(w, hooks, now);
}

void timer_watch_loop(const fs::path& data_dir, const TimerWatchHooks& hooks) {
  auto resources = platform::resource_dir();
  TimerWatch w = start_timer_watch(data_dir, resources ? std::optional<fs::path>(*resources) : std::nullopt, hooks.now());
  // At least one pass runs, even if the program is already quitting.
  do {
    timer_watch_pass(w, hooks);
  } while (core::sleep_unless_quitting(std::chrono::milliseconds(500)));
  timers::silence_ring();
}

}  // namespace tamlix::turn
