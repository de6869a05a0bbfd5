#pragma once
// The popup strip's motion off the main thread: the glide, a critically
// damped spring that moves the strip's frame to a new target on the thread
// "popup-resize", and the end of a fade-out, which takes the faded strip off
// the screen on the thread "popup-fade-out". Each frame is posted to the main
// thread, where a newer glide, show or hide makes an older message stale.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/result.hpp"
#include "core/state_words.hpp"

namespace tamlix::popup_voice {

// The strip's base height in points.
inline constexpr double POPUP_HEIGHT = 300;
// The fade-out's own length, and how long its end waits before taking the strip away.
inline constexpr std::chrono::milliseconds FADE_OUT{120};
inline constexpr std::chrono::milliseconds FADE_OUT_WAIT{140};

inline constexpr std::chrono::milliseconds GLIDE_FRAME_INTERVAL{8};
inline constexpr double GLIDE_SPRING_RATE = 22;       // per second
inline constexpr double GLIDE_LONGEST_STEP = 0.05;    // seconds of spring time per frame
inline constexpr double GLIDE_SETTLED_DISTANCE = 1;   // points
inline constexpr double GLIDE_SETTLED_SPEED = 40;     // points per second
inline constexpr std::chrono::milliseconds GLIDE_LONGEST{1200};

using GlideClock = std::chrono::steady_clock;

// The one glide of the process.
struct GlideRecord {
  core::Rect target;
  core::Rect current;
  std::array<double, 4> velocity{};  // x, y, width, height
  std::uint64_t generation = 0;
  std::optional<GlideClock::time_point> start;  // none: no glide under way
};

// One frame handed to the main thread.
struct GlideFrameMessage {
  std::uint64_t generation = 0;
  core::Rect target;
  core::Rect current;
  bool done = false;
};

// What the popup does with its window, passed by whoever moves it; all but
// the last two run on the main thread.
struct PopupMotionHooks {
  std::function<bool()> popup_exists;
  // The screen's device pixels per point.
  std::function<double()> backing_scale;
  // Sets the strip exactly to the frame and tells the page.
  std::function<void(const core::Rect& frame)> set_strip_frame;
  // Sets the window's frame, redisplays it and recomputes its shadow.
  std::function<void(const core::Rect& frame)> show_frame;
  // Tells the page the strip's new height.
  std::function<void(double height)> tell_page;
  // Takes the strip off the screen, and sets its alpha.
  std::function<void()> order_out;
  std::function<void(double alpha)> set_alpha;
  // Any thread: whether the recording rig keeps the windows hidden.
  std::function<bool()> rig_hides_windows;
  // Any thread: asks the shell to hide the popup window.
  std::function<Result<void>()> hide_popup_window;
};
// ---- The spring, as pure steps ----

// Seconds of spring time between two ticks: at most GLIDE_LONGEST_STEP, 0
// when the clock went backwards.
double glide_step_seconds(GlideClock::time_point previous, GlideClock::time_point now);

// Moves the record one step of `dt` seconds at `now`; true when the glide is
// done (settled, or GLIDE_LONGEST since its start), which also ends it.
bool advance_glide(GlideRecord& record, double dt, GlideClock::time_point now);

// Each value on whole device pixels (a scale of 0 or less counts as 1).
core::Rect device_pixel_frame(const core::Rect& frame, double backing_scale);

// ---- The glide ----

std::uint64_t glide_generation();

// Glides the strip from its present frame to the target: retargets the glide
// under way (which keeps the steps it started with), else starts a new
// generation and its thread "popup-resize", which shows its frames through `motion`.
Result<void> glide_height(const core::Rect& present, const core::Rect& target, PopupMotionHooks motion);

// The strip's frame is being set without a glide: ends any glide under way.
void stop_glide();

// A copy of the glide record.
GlideRecord glide_record();

// Main thread: shows one frame unless a newer glide or frame set made it stale.
void apply_glide_frame(const GlideFrameMessage& message, const PopupMotionHooks& motion);

// ---- The fade-out ----

std::uint64_t show_hide_generation();
bool fade_running();

// A hide begins its fade: unless one runs, sets the fade flag and gives the
// new show/hide generation.
std::optional<std::uint64_t> claim_fade_out();

// The popup's alpha was set while it is visible: any fade's end is stale.
void note_alpha_set_while_visible();

// Starts "popup-fade-out" for the hide that produced `generation`: after
// `wait` it takes the strip off the screen through `motion`, unless the popup
// was shown or hidden again meanwhile.
Result<void> start_fade_out(std::uint64_t generation, PopupMotionHooks motion,
                            std::chrono::milliseconds wait = FADE_OUT_WAIT);

}  // namespace tamlix::popup_voice
