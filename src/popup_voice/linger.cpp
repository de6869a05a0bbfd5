/*
 * Runs the idle clock of a shown popup and fades it when the time is up. start_linger resets the
 * clock values in the shared PopupState and starts a thread that wakes every IDLE_TICK, looks at
 * the pointer and compares the clock with the allowance. The page's commands only write to that
 * state; the thread reads it afresh at each tick, so nothing has to wake it. Each thread serves
 * one pop_seq and ends with the show it belongs to.
 */
#include "popup_voice/linger.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/popup.hpp"

namespace tamlix::popup_voice {
namespace {

constexpr std::chrono::milliseconds POINTER_READ_WAIT{500};

// Tells the page, then hides the popup and gives the keyboard back to the window that had it.
void idle_fade(std::uint64_t now, std::uint64_t since, std::uint64_t allowance) {
  // A page command may set `since` after `now` was read; taking the smaller one logs 0 ms then,
  // not a wrapped unsigned number.
  core::debug_linef("popup idle fade: nothing for {} ms (allowance {} ms)", now - std::min(now, since), allowance);
  if (auto sent = core::emit("dovrin://popup-idle", nullptr, core::EventTarget::popup_window); !sent)
    core::debug_linef("could not emit {}: {}", "dovrin://popup-idle", sent.error());
  // What came in stays unread on her page: the pending list and pop_seq are left alone.
  put_away_giving_keyboard_back();
}

// One tick's look at the pointer; the clock goes on when any of it cannot be read.
void note_pointer(PopupState& s, const core::PopupPort& p, std::uint64_t now) {
  if (!p.pointer || !p.frame) return;
  struct Look {
    std::optional<std::pair<double, double>> at;
    core::Rect frame;
  };
  // Pointer and frame are read together on the main thread, so they belong to the same moment.
  // Without an answer in 500 ms last_pointer keeps its old value and the next tick tries again.
  auto channel = core::make_answer_channel<Look>();
  if (!core::post_to_main_thread([p, channel] { channel->send(Look{p.pointer(), p.frame()}); })) return;
  auto look = channel->wait_for(POINTER_READ_WAIT);
  if (!look || !look->at) return;
  const Point here{look->at->first, look->at->second};
  const bool over = point_inside(look->frame, here);
  std::optional<Point> previous;
  {
    std::lock_guard hold(s.pointer_lock);
    previous = std::exchange(s.last_pointer, here);
  }
  // The keyboard is asked only when the pointer moved away from the strip.
  if (previous && pointer_restarts_clock(previous, here, over, !over && popup_has_keyboard())) s.idle_since_ms = now;
}

void linger_tick(std::uint64_t seq) {
  PopupState& s = popup_state();
  while (core::sleep_unless_quitting(IDLE_TICK)) {
    // A newer show has its own pop_seq and its own thread, so this one must end rather than fade a
    // show that is not its own.
    if (s.pop_seq.load() != seq || !popup_exists() || !popup_is_up()) return;
    (void)core::post_to_main_thread([] { order_popup_front("while up"); });
    const std::uint64_t now = wall_ms();
    note_pointer(s, popup_port(), now);
    if (s.pinned.load()) {
      s.idle_since_ms = now;
      continue;
    }
    const std::uint64_t since = s.idle_since_ms.load();
    const std::uint64_t allowance = s.idle_allowance_ms.load();
    if (idle_over(now, since, allowance)) {
      idle_fade(now, since, allowance);
      return;
    }
  }
}

}  // namespace

void start_linger(std::uint64_t seq) {
  PopupState& s = popup_state();
  // Set before the thread starts, so its first tick cannot see the allowance, pin or pointer place
  // of an earlier show.
  s.idle_allowance_ms = SUMMON_IDLE_SECS * 1000;
  s.idle_since_ms = wall_ms();
  s.pinned = false;
  {
    std::lock_guard hold(s.pointer_lock);
    s.last_pointer.reset();
  }
  // Without its clock the show stays up until he puts it away.
  if (auto started = core::start_detached("popup-idle", [seq] { linger_tick(seq); }); !started)
    core::debug_linef("no idle clock for the popup: {}", started.error());
}

bool point_inside(const core::Rect& f, Point p) {
  return p.x >= f.x && p.x < f.x + f.width && p.y >= f.y && p.y < f.y + f.height;
}

// The distance adds both axes: from (100, 50) to (100.4, 50.3) is 0.7 and does not count, to
// (100.6, 50.5) is 1.1 and does. A show's first look has nothing to compare with, so opening under
// a resting pointer is no use of it.
bool pointer_restarts_clock(const std::optional<Point>& previous, Point now, bool over, bool focused) {
  if (!previous) return false;
  const double moved = std::abs(now.x - previous->x) + std::abs(now.y - previous->y);
  return moved >= 1 && (over || focused);
}

// With since 5000 and allowance 10000 the end is 15000: at 14999 it is not over, at 15000 it is.
// Checking the room left before adding keeps the sum from wrapping to an early end.
bool idle_over(std::uint64_t now_ms, std::uint64_t since_ms, std::uint64_t allowance_ms) {
  const std::uint64_t end = since_ms > std::numeric_limits<std::uint64_t>::max() - allowance_ms
                                ? std::numeric_limits<std::uint64_t>::max()
                                : since_ms + allowance_ms;
  return now_ms >= end;
}

void popup_reading(std::uint64_t secs) {
  PopupState& s = popup_state();
  const std::uint64_t wanted = std::min(secs, IDLE_MAX_SECS) * 1000;
  // A shorter request never shortens what the show was given.
  std::uint64_t have = s.idle_allowance_ms.load();
  // A failed exchange reloads `have`, so a longer allowance set meanwhile ends the loop. From
  // 10000, a request for 30 s gives 30000; a later one for 5 s leaves that and just restarts the
  // clock.
  while (have < wanted && !s.idle_allowance_ms.compare_exchange_weak(have, wanted)) {
  }
  s.idle_since_ms = wall_ms();
}

void popup_activity() { popup_state().idle_since_ms = wall_ms(); }

void popup_pin(bool on) {
  PopupState& s = popup_state();
  // Only a change restarts the clock: repeating the same pin state gains no time, while unpinning
  // starts a full allowance.
  if (s.pinned.exchange(on) != on) s.idle_since_ms = wall_ms();
}

nlohmann::ordered_json popup_state_answer() {
  PopupState& s = popup_state();
  nlohmann::ordered_json pending = nlohmann::ordered_json::array();
  for (auto& report : pending_reports(s)) pending.push_back(std::move(report.record));
  const bool visible = popup_exists() && popup_is_up();
  const std::uint64_t allowance = s.idle_allowance_ms.load();
  double width = 0;
  double height = 0;
  {
    std::lock_guard hold(s.size_lock);
    width = s.width;
    height = s.height;
  }
  nlohmann::ordered_json answer;
  answer["pending"] = std::move(pending);
  answer["visible"] = visible;
  answer["focused"] = visible && popup_has_keyboard();
  answer["linger_secs"] = LINGER_SECS;
  answer["idle_secs"] = (allowance + 999) / 1000;
  // Pinned or hidden, there is no end to count to, so the page gets null. Once the time is up
  // `end` is `now`, which gives 0.
  if (visible && !s.pinned.load()) {
    const std::uint64_t now = wall_ms();
    const std::uint64_t since = s.idle_since_ms.load();
    const std::uint64_t end = idle_over(now, since, allowance) ? now : since + allowance;
    answer["idle_left_ms"] = end - now;
  } else {
    answer["idle_left_ms"] = nullptr;
  }
  answer["width"] = width > 0 ? width : DEFAULT_STATE_WIDTH;
  answer["height"] = height > 0 ? height : DEFAULT_STATE_HEIGHT;
  return answer;
}

}  // namespace tamlix::popup_voice
