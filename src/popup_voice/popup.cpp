/*
 * Shows, reveals and hides the popup window through the installed port. A show orders the window
 * in fully clear, then fades it in once the page reports its first paint or a time cap runs out; a
 * hide fades it out and then takes the window away. Work queued by one show or hide carries its
 * generation number and does nothing once a newer one has begun. Window work for showing and
 * fading is posted to the main thread, with the toolkit's plain show and hide as the fallback.
 */
#include "popup_voice/popup.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "popup_voice/focus_loss.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/popup_glide.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex port_lock;
core::PopupPort& port_store() {
  // Never deleted, so a detached thread that is still running at exit does not meet a destroyed
  // port.
  static auto* p = new core::PopupPort();
  return *p;
}
PopupNeeds& needs_store() {
  static auto* n = new PopupNeeds();
  return *n;
}
// Hands out a copy, so the window calls run without port_lock held. A callback that came back here
// under the lock would deadlock.
core::PopupPort port() {
  std::lock_guard hold(port_lock);
  return port_store();
}

std::atomic<bool> shown_flag{false};
// The generation of the show still waiting to be revealed; 0 when none is.
std::atomic<std::uint64_t> pending_reveal{0};

std::mutex reveal_lock;
std::optional<Clock::time_point> reveal_started;

// The generation last checked by order_popup_front and the remedies tried for it.
struct WhereCheck {
  std::uint64_t generation = 0;
  std::uint8_t remedies = 0;
};
std::mutex where_lock;
WhereCheck where_check;

bool rig_hides(const core::PopupPort& p) { return p.rig_hides_windows && p.rig_hides_windows(); }

// The glide and the fade-out's end reach the window through these.
PopupMotionHooks motion_hooks(const core::PopupPort& p) {
  PopupMotionHooks h;
  h.popup_exists = p.exists;
  h.backing_scale = p.backing_scale;
  h.set_strip_frame = [](const core::Rect& frame) { set_strip_frame(frame); };
  h.show_frame = p.set_frame;
  h.tell_page = [](double height) { core::run_view_script("popup", strip_height_script(height)); };
  h.order_out = p.order_out;
  h.set_alpha = p.set_alpha;
  h.rig_hides_windows = p.rig_hides_windows;
  h.hide_popup_window = [plain = p.plain_hide]() -> Result<void> {
    if (plain) plain();
    return {};
  };
  return h;
}

// A hide that cannot take its own road: the fade is over, the toolkit hides it.
void plain_hide(const core::PopupPort& p) {
  note_alpha_set_while_visible();
  if (p.plain_hide) p.plain_hide();
}

void start_seen_check(std::uint64_t g) {
  (void)core::start_detached("popup-seen", [g] {
    std::this_thread::sleep_for(SEEN_CHECK);
    (void)core::post_to_main_thread([g] {
      const core::PopupPort p = port();
      // A show or hide in the meantime makes this check pointless: it would report on another
      // show's window.
      if (g != show_hide_generation() || fade_running() || !p.exists || !p.exists()) return;
      const core::Sighting s = p.sight();
      core::debug_linef("popup sighting: {} seen_here={}", core::state_text(s), sighting_seen_here(s));
      order_popup_front("after the reveal");
    });
  });
}

}  // namespace

void install_popup_port(core::PopupPort p, PopupNeeds needs) {
  std::lock_guard hold(port_lock);
  port_store() = std::move(p);
  needs_store() = std::move(needs);
}

void remove_popup_port() {
  std::lock_guard hold(port_lock);
  port_store() = {};
  needs_store() = {};
}

bool popup_exists() {
  const core::PopupPort p = port();
  return p.exists && p.exists();
}

PopupMotionHooks popup_motion_hooks() { return motion_hooks(port()); }

PopupNeeds popup_needs() {
  std::lock_guard hold(port_lock);
  return needs_store();
}

std::optional<bool> popup_visible() {
  const core::PopupPort p = port();
  if (!p.exists || !p.exists() || !p.visible) return std::nullopt;
  return p.visible();
}

bool popup_is_up() {
  // A popup that is fading counts as down, so a reply or report that lands just then can still pop
  // it.
  auto visible = popup_visible();
  return visible && *visible && !fade_running();
}

bool popup_shown() { return shown_flag.load(); }

std::uint64_t show_generation() { return show_hide_generation(); }
std::uint64_t reveal_pending() { return pending_reveal.load(); }

bool sighting_here(const core::Sighting& s) {
  return s.visible && s.on_active_space && s.listed_here && s.joins_all_spaces;
}

bool sighting_seen_here(const core::Sighting& s) { return sighting_here(s) && s.alpha > 0; }

void mark_shown() {
  // A newer show: any fade-out's end and any older reveal are stale now.
  note_alpha_set_while_visible();
  shown_flag = true;
  const core::PopupPort p = port();
  if (!p.exists || !p.exists()) return;
  // Made clear only when it is not on screen, so it does not flash before its page has painted.
  // One already visible keeps its alpha.
  if (auto visible = p.visible(); !visible || !*visible) p.set_alpha(0);
}

void show_popup() {
  auto posted = core::post_to_main_thread([] {
    const core::PopupPort p = port();
    if (!p.exists || !p.exists()) return;
    // The order matters: mark_shown starts the new generation and clears the window, so it is
    // ordered in unseen and reveal_popup waits under the right number.
    mark_shown();
    p.order_front();
    reveal_popup();
  });
  if (!posted) {
    const core::PopupPort p = port();
    if (p.plain_show) p.plain_show();
  }
}

void take_popup_keyboard() {
  const core::PopupPort p = port();
  if (p.exists && p.exists() && p.take_keyboard) p.take_keyboard();
}

void reveal_popup() {
  const core::PopupPort p = port();
  if (!p.exists || !p.exists()) return;
  // Part of the window can already be seen, so there is no paint to wait for; it fades on to full
  // from where it is.
  if (p.alpha() > 0) {
    pending_reveal = 0;
    fade_window(FADE_IN, 1.0);
    return;
  }
  const std::uint64_t g = show_hide_generation();
  pending_reveal = g;
  {
    std::lock_guard hold(reveal_lock);
    reveal_started = Clock::now();
  }
  // Without the thread the page's own "painted" still reveals the show.
  (void)core::start_detached("popup-reveal", [g] {
    std::this_thread::sleep_for(REVEAL_CAP);
    fade_in_when_painted(g, "cap");
  });
}

void fade_in_when_painted(std::optional<std::uint64_t> generation, std::string reason) {
  (void)core::post_to_main_thread([generation, reason = std::move(reason)] {
    std::uint64_t g = generation ? *generation : pending_reveal.load();
    if (g == 0) return;
    std::uint64_t expected = g;
    // The cap and the page's "painted" race for the same reveal, and the exchange lets one win.
    // With generation 5 pending, "painted" swaps 5 for 0 and the cap then finds 0 and stops; a
    // leftover cap of generation 4 finds 5 and leaves it alone.
    if (!pending_reveal.compare_exchange_strong(expected, 0)) return;
    const core::PopupPort p = port();
    if (g != show_hide_generation() || !p.exists || !p.exists()) return;
    fade_window(FADE_IN, 1.0);
    std::int64_t ms = 0;
    {
      std::lock_guard hold(reveal_lock);
      if (reveal_started)
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *reveal_started).count();
    }
    core::debug_linef("popup revealed ({}) after {} ms", reason, ms);
    start_seen_check(g);
  });
}

void hide_popup() {
  let_escape_go();
  forget_keyboard_owner();
  // Cleared before the early returns, so order_popup_front does not bring back a popup that was
  // meant to go.
  shown_flag = false;
  const core::PopupPort p = port();
  if (!p.exists || !p.exists()) return;
  auto visible = p.visible();
  if (!visible || !*visible) return;
  auto g = claim_fade_out();
  if (!g) return;  // a hide is already under way
  // Without this a late "painted" could claim the old reveal during the fade-out.
  pending_reveal = 0;
  if (!core::post_to_main_thread([] { fade_window(FADE_OUT, 0.0); })) {
    plain_hide(p);
    return;
  }
  // If the end of the fade cannot be scheduled, the window is hidden at once rather than left on
  // screen, clear but present.
  if (!start_fade_out(*g, motion_hooks(p))) plain_hide(p);
}

void fade_window(std::chrono::milliseconds duration, double alpha) {
  const core::PopupPort p = port();
  if (!p.exists || !p.exists()) return;
  if (rig_hides(p)) alpha = 0;
  if (p.reduced_motion && p.reduced_motion()) {
    p.set_alpha(alpha);
    return;
  }
  p.animate_alpha(alpha, duration);
}

void order_popup_front(std::string_view reason) {
  const core::PopupPort p = port();
  if (!p.exists || !p.exists()) return;
  const std::uint64_t g = show_hide_generation();
  const bool should_be_up = shown_flag.load() && !fade_running();
  // A clear window is expected while its reveal is pending or the rig hides windows, so alpha 0 is
  // then not something to mend.
  const bool held_clear = pending_reveal.load() != 0 || rig_hides(p);
  const core::Sighting s = p.sight();
  std::uint8_t tries = 0;
  {
    std::lock_guard hold(where_lock);
    // A good sighting gives this generation its remedies back; a different generation starts from
    // 0 as well.
    if (sighting_here(s)) where_check = {g, 0};
    tries = where_check.generation == g ? where_check.remedies : 0;
  }
  if (!should_be_up) return;
  core::FrontStep remedy = core::FrontStep::nothing;
  if (sighting_here(s)) {
    if (s.alpha > 0 || held_clear) return;
    remedy = core::FrontStep::opaque;
    core::debug_linef("popup not where he is ({}): {}; {}", reason, core::state_text(s), core::state_text(remedy));
    p.set_alpha(1.0);
  } else {
    // One remedy is tried per call, and the count carries over. In generation 9 the first bad
    // sighting orders the window in again and stores {9, 1}; the next moves it here, as far as
    // MAX_REMEDIES allows.
    if (tries >= MAX_REMEDIES) return;
    remedy = tries == 0 ? core::FrontStep::order_in_again : core::FrontStep::move_here;
    core::debug_linef("popup not where he is ({}): {}; {}", reason, core::state_text(s), core::state_text(remedy));
    p.bring_here(remedy == core::FrontStep::move_here);
    if (!held_clear && p.alpha() <= 0) p.set_alpha(1.0);
    std::lock_guard hold(where_lock);
    where_check = {g, static_cast<std::uint8_t>(tries + 1)};
  }
  const core::Sighting after = p.sight();
  core::debug_linef("popup after {}: {} seen_here={}", core::state_text(remedy), core::state_text(after),
                    sighting_seen_here(after));
}

std::string strip_height_script(double height) {
  // The && skips the call while the page has not yet defined the function. A height of 200 is sent
  // as 200.00.
  return fmt::format("window.__zorvStrip&&window.__zorvStrip({:.2f})", height);
}

core::PopupPort popup_port() { return port(); }

void set_strip_frame(const core::Rect& frame) {
  const core::PopupPort p = port();
  if (!p.exists || !p.exists()) return;
  p.set_frame(frame);
  tell_page(frame);
}

void tell_page(const core::Rect& frame) {
  const core::PopupPort p = port();
  // The page needs the height of its content, which may differ from that of the frame; without a
  // converter the frame's height is used.
  const double height = p.content_height ? p.content_height(frame) : frame.height;
  core::run_view_script("popup", strip_height_script(height));
}

core::MainWindowState presence_of(const std::optional<core::MainWindowReading>& reading) {
  core::MainWindowState m;
  if (reading && !reading->exists) return m;
  if (!reading) {
    // The main thread did not answer: nothing is known but that a window may be there.
    return m;
  }
  const core::MainWindowReading& r = *reading;
  m.visible = r.visible;
  m.minimized = r.minimized;
  m.focused = r.focused && r.app_active.value_or(true);
  m.on_active_space = r.on_active_space;
  m.on_cursor_display = r.on_cursor_display;
  // What the desktop cannot tell counts as yes: a visible window that is not minimized, with both
  // optionals empty, is taken as seen, which holds the pops back.
  const bool seen = r.visible && !r.minimized && r.on_active_space.value_or(true) && r.mostly_on_screen.value_or(true);
  m.her_page_shown = r.her_page_shown && seen;
  m.setup_page_shown = r.setup_page_shown && seen;
  return m;
}

void popup_painted() {
  if (popup_exists()) fade_in_when_painted(std::nullopt, "painted");
}

// The glass is the desktop's own, applied when the window was built.
std::string popup_glass(bool) { return "native"; }

void popup_close_requested() { hide_popup(); }

void popup_focus_changed(bool gained) {
  if (gained) {
    core::debug_line("popup focused=true");
    popup_state().idle_since_ms = wall_ms();
    let_escape_go();
    return;
  }
  if (!popup_exists()) return;
  const bool up = popup_is_up();
  core::debug_linef("popup focused=false visible={} (hides if visible)", up);
  if (!up) return;
  // With a question open she stays for his answer; Escape still puts her away.
  if (question_open())
    arm_escape_if_unfocused();
  else
    hide_on_focus_loss();
}

void reset_popup_for_tests() {
  shown_flag = false;
  pending_reveal = 0;
  note_alpha_set_while_visible();
  std::lock_guard hold(where_lock);
  where_check = {};
}

}  // namespace tamlix::popup_voice
