/*
 * Moves the popup strip on a spring and finishes its fade-out, each on a detached thread that
 * posts window work to the main thread. glide_height either retargets the running glide or starts
 * a thread; that thread steps the shared record under glide_mutex and posts a copy to
 * apply_glide_frame. A hide calls claim_fade_out first and passes the generation it got to
 * start_fade_out. Two counters, one for glides and one for shows and hides, let work already
 * posted notice that it is out of date.
 */
#include "popup_voice/popup_glide.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "core/handoff.hpp"
#include "core/threads.hpp"

namespace tamlix::popup_voice {
namespace {

std::atomic<std::uint64_t> glide_counter{0};
std::atomic<std::uint64_t> show_hide_counter{0};
std::atomic<bool> fade_flag{false};

std::mutex glide_mutex;
// Never freed, so a detached glide thread can still use it while the process exits. Callers hold
// glide_mutex.
GlideRecord& glide_store() {
  static auto* r = new GlideRecord();
  return *r;
}

// Same order as GlideRecord::velocity, which advance_glide indexes alongside; the pointers let it
// write into the rect.
std::array<double*, 4> parts(core::Rect& r) { return {&r.x, &r.y, &r.width, &r.height}; }

void glide_thread(std::uint64_t generation, const std::shared_ptr<const PopupMotionHooks>& motion) {
  auto previous = GlideClock::now();
  for (;;) {
    std::this_thread::sleep_for(GLIDE_FRAME_INTERVAL);
    auto now = GlideClock::now();
    double dt = glide_step_seconds(previous, now);
    GlideFrameMessage message;
    {
      std::lock_guard lock(glide_mutex);
      auto& record = glide_store();
      // Ends this thread after stop_glide or once a newer glide owns the record, so two threads
      // never step the same glide.
      if (!record.start || record.generation != generation) return;
      message.done = advance_glide(record, dt, now);
      message.generation = generation;
      message.target = record.target;
      message.current = record.current;
    }
    if (!core::post_to_main_thread([message, motion] { apply_glide_frame(message, *motion); })) return;
    if (message.done) return;
    previous = now;
  }
}

}  // namespace

double glide_step_seconds(GlideClock::time_point previous, GlideClock::time_point now) {
  if (now < previous) return 0;
  double dt = std::chrono::duration<double>(now - previous).count();
  // A tick that comes 200 ms late counts as 50 ms, so a stalled thread does not make the strip
  // jump.
  return std::min(dt, GLIDE_LONGEST_STEP);
}

bool advance_glide(GlideRecord& record, double dt, GlideClock::time_point now) {
  // Exact solution of a critically damped spring over dt, not an Euler step. From rest 100 points
  // short with dt 0.008: k is about 0.839, a is -2200, and the new offset is (-100 - 17.6) *
  // 0.839, about -98.6, at roughly 325 points per second.
  const double w = GLIDE_SPRING_RATE;
  const double k = std::exp(-w * dt);
  auto current = parts(record.current);
  auto target = parts(record.target);
  bool settled = true;
  for (std::size_t i = 0; i < 4; ++i) {
    double e = *current[i] - *target[i];
    double v = record.velocity[i];
    double a = e * w + v;
    *current[i] = (e + dt * a) * k + *target[i];
    record.velocity[i] = (v - a * w * dt) * k;
    if (std::abs(*current[i] - *target[i]) > GLIDE_SETTLED_DISTANCE ||
        !(std::abs(record.velocity[i]) < GLIDE_SETTLED_SPEED))
      settled = false;
  }
  // A growing strip shows at least its base height at once; a shrinking one glides down.
  record.current.height = std::max(record.current.height, std::min(record.target.height, POPUP_HEIGHT));
  // glide_height renews start on each retarget, so the limit runs from the latest target.
  bool timed_out = record.start && now - *record.start >= GLIDE_LONGEST;
  bool done = settled || timed_out;
  if (done) record.start.reset();
  return done;
}

core::Rect device_pixel_frame(const core::Rect& frame, double backing_scale) {
  double f = backing_scale > 0 ? backing_scale : 1;
  // At scale 2, 312.3 becomes 625 / 2 = 312.5.
  auto snap = [f](double v) { return std::round(v * f) / f; };
  return core::Rect{snap(frame.x), snap(frame.y), snap(frame.width), snap(frame.height)};
}

std::uint64_t glide_generation() { return glide_counter.load(); }

Result<void> glide_height(const core::Rect& present, const core::Rect& target, PopupMotionHooks motion) {
  std::lock_guard lock(glide_mutex);
  auto& record = glide_store();
  auto now = GlideClock::now();
  // Position and velocity stay as they are, so the strip bends towards the new target without a
  // jolt.
  if (record.start && record.generation == glide_counter.load()) {
    record.target = target;
    record.start = now;
    return {};
  }
  std::uint64_t generation = ++glide_counter;
  record = GlideRecord{target, present, {}, generation, now};
  auto steps = std::make_shared<const PopupMotionHooks>(std::move(motion));
  auto started = core::start_detached("popup-resize", [generation, steps] { glide_thread(generation, steps); });
  // Without its thread the glide would be retargeted forever and never move.
  if (!started) record.start.reset();
  return started;
}

void stop_glide() {
  std::lock_guard lock(glide_mutex);
  // Clearing start ends the thread; raising the counter also voids frames already posted.
  ++glide_counter;
  glide_store().start.reset();
}

GlideRecord glide_record() {
  std::lock_guard lock(glide_mutex);
  return glide_store();
}

void apply_glide_frame(const GlideFrameMessage& message, const PopupMotionHooks& h) {
  if (glide_counter.load() != message.generation) return;
  if (!h.popup_exists || !h.popup_exists()) return;
  if (message.done) {
    // The spring stops up to a point away or on timeout, so the last frame uses the exact target.
    if (h.set_strip_frame) h.set_strip_frame(message.target);
    return;
  }
  core::Rect frame = device_pixel_frame(message.current, h.backing_scale ? h.backing_scale() : 1);
  if (h.show_frame) h.show_frame(frame);
  if (h.tell_page) h.tell_page(frame.height);
}

std::uint64_t show_hide_generation() { return show_hide_counter.load(); }

bool fade_running() { return fade_flag.load(); }

std::optional<std::uint64_t> claim_fade_out() {
  bool expected = false;
  // Only one caller can turn the flag from false to true, so overlapping hides start one fade.
  if (!fade_flag.compare_exchange_strong(expected, true)) return std::nullopt;
  return ++show_hide_counter;
}

void note_alpha_set_while_visible() {
  // Counter before flag: the other way round, a hide could claim in between and have its own
  // generation made stale.
  ++show_hide_counter;
  fade_flag = false;
}

Result<void> start_fade_out(std::uint64_t generation, PopupMotionHooks motion, std::chrono::milliseconds wait) {
  auto steps = std::make_shared<const PopupMotionHooks>(std::move(motion));
  auto started = core::start_detached("popup-fade-out", [generation, wait, steps] {
    std::this_thread::sleep_for(wait);
    auto posted = core::post_to_main_thread([generation, steps] {
      // Leaves the flag alone, since it may already belong to a newer hide.
      if (show_hide_counter.load() != generation) return;
      const PopupMotionHooks& h = *steps;
      if (h.order_out) h.order_out();
      bool hidden = h.rig_hides_windows && h.rig_hides_windows();
      // Alpha returns to 1 only after the strip is off the screen, otherwise it would flash back.
      if (h.set_alpha) h.set_alpha(hidden ? 0.0 : 1.0);
      fade_flag = false;
    });
    if (!posted) {
      fade_flag = false;
      if (steps->hide_popup_window) (void)steps->hide_popup_window();
    }
  });
  // A fade that never ends would keep every later hide from starting one.
  if (!started) fade_flag = false;
  return started;
}

}  // namespace tamlix::popup_voice
