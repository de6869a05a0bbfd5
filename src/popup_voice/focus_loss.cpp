#include "popup_voice/focus_loss.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "platform/hands.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/linger.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_state.hpp"
#include "popup_voice/summon.hpp"
#include "popup_voice/takes.hpp"

namespace tamlix::popup_voice {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double HAND_RECENT = 0.7;
constexpr double AFTER_SUMMON = 1.2;
constexpr double KEY_AFTER_SUMMON = 0.05;

std::atomic<bool> popup_draft{false};

std::mutex losses_lock;
std::deque<Clock::time_point> other_program_losses;

std::string optional_word(const std::optional<FocusProbe>& probe, bool FocusProbe::*field) {
  return probe ? fmt::format("{}", (*probe).*field) : "absent";
}

// The main thread's look at the pointer and our windows; none when it does not answer in time.
std::optional<FocusProbe> focus_loss_probe() {
  const core::PopupPort p = popup_port();
  if (!p.exists || !p.exists()) return std::nullopt;
  auto channel = core::make_answer_channel<FocusProbe>();
  const auto posted = core::post_to_main_thread([p, channel] {
    FocusProbe probe;
    probe.button = p.mouse_pressed && p.mouse_pressed();
    if (p.pointer && p.frame)
      if (auto at = p.pointer()) probe.over = point_inside(p.frame(), Point{at->first, at->second});
    probe.modal = p.modal_open && p.modal_open();
    probe.active = p.app_active && p.app_active();
    probe.other_key = p.other_window_key && p.other_window_key();
    channel->send(probe);
  });
  if (!posted) return std::nullopt;
  return channel->wait_for(FOCUS_PROBE_WAIT);
}

// Another program took the focus: true while fewer than six take-backs fell in the last 20 s.
bool take_back_from_other_program() {
  std::lock_guard hold(losses_lock);
  const auto now = Clock::now();
  while (!other_program_losses.empty() && now - other_program_losses.front() >= OTHER_PROGRAM_WINDOW)
    other_program_losses.pop_front();
  if (other_program_losses.size() >= OTHER_PROGRAM_TAKEBACKS) return false;
  other_program_losses.push_back(now);
  return true;
}

std::string hiding_reason(const FocusLossPass& pass) {
  if (!pass.probe) return "the pointer could not be read";
  if (focus_loss_pressed(pass))
    return pass.probe->over ? "released over her" : "his click or drag ended away from her";
  return fmt::format("his hand took the keyboard away (app active {}, another Tamlix window key {})", pass.probe->active,
                     pass.probe->other_key);
}

void log_first_wait(const FocusLossStart& start, const FocusLossPass& pass) {
  if (pass.probe && pass.probe->modal && !pass.picker_seen) {
    core::debug_line("popup focus lost to her file picker; kept up until it closes");
    return;
  }
  if (!pass.first) return;
  const bool pressed = focus_loss_pressed(pass);
  if (start.engaged && !pressed) {
    core::debug_linef("popup focus lost while he is {}; seeing where the keyboard went",
                      start.talking ? "talking" : "typing");
  } else if (pressed) {
    core::debug_line("popup focus lost with a button held; waiting for the release");
  } else {
    const std::uint64_t summon = last_summon_ms();
    const std::uint64_t now = wall_ms();
    const std::string since =
        summon == 0 ? "no summon yet"
                    : fmt::format("{:.2f} s after a summon", static_cast<double>(now - std::min(now, summon)) / 1000.0);
    core::debug_linef("popup focus lost with no hand of his ({}); seeing where the keyboard went", since);
  }
}

void keep_and_focus(const FocusLossStart& start, const FocusLossPass& pass) {
  const bool pressed = focus_loss_pressed(pass);
  if (pass.picker_seen) {
    core::debug_line("popup file picker closed; kept up and focused");
  } else if (!start.hand && !pressed && (!pass.probe || !pass.probe->other_key)) {
    if (!take_back_from_other_program()) {
      core::debug_line("popup focus taken again by another program; kept up without the keyboard");
      arm_escape_if_unfocused();
      return;
    }
    core::debug_line("popup focus taken by another program with no hand of his; kept up, keyboard back");
  } else if (start.engaged && !pressed) {
    core::debug_linef("popup focus went to another Tamlix window while he is {}; kept up, keyboard back",
                      start.talking ? "talking" : "typing");
  } else if (pressed) {
    core::debug_line("popup released over the popup (a drop); kept up and focused");
  } else {
    core::debug_line("popup focus went to another Tamlix window with no hand of his; kept up, keyboard back");
  }
  give_popup_keyboard();
}

}  // namespace

std::string_view focus_loss_name(FocusLoss d) {
  switch (d) {
    case FocusLoss::Wait: return "Wait";
    case FocusLoss::Hide: return "Hide";
    case FocusLoss::KeepAndFocus: return "KeepAndFocus";
    case FocusLoss::KeepUnfocused: return "KeepUnfocused";
    case FocusLoss::Stop: return "Stop";
  }
  return "Stop";
}

bool focus_loss_pressed(const FocusLossPass& pass) {
  return pass.pressed_seen || (pass.probe && (pass.probe->button || pass.probe->modal));
}

FocusLoss decide_focus_loss(const FocusLossStart& start, const FocusLossPass& pass) {
  const bool pressed = focus_loss_pressed(pass);
  const bool his_move = pass.picker_seen || pressed || (start.hand && !start.engaged);
  const auto unfocused_or_hide = [&] { return start.talking ? FocusLoss::KeepUnfocused : FocusLoss::Hide; };
  if (pass.gone) return FocusLoss::Stop;
  if (his_move) {
    if (!pass.probe) return FocusLoss::Hide;
    const FocusProbe& p = *pass.probe;
    if (p.modal) return pass.elapsed_secs < PICKER_LONGEST_SECS ? FocusLoss::Wait : FocusLoss::Hide;
    if (pass.picker_seen) return FocusLoss::KeepAndFocus;
    if (pass.first) return p.button ? FocusLoss::Wait : FocusLoss::Hide;
    if (p.button) return pass.elapsed_secs < HELD_BUTTON_LONGEST_SECS ? FocusLoss::Wait : FocusLoss::Hide;
    return p.over ? FocusLoss::KeepAndFocus : FocusLoss::Hide;
  }
  if (!pass.probe) return unfocused_or_hide();
  if (pass.first) return FocusLoss::Wait;
  const FocusProbe& p = *pass.probe;
  if (p.other_key) return FocusLoss::KeepAndFocus;
  if (!p.active) return !start.hand ? FocusLoss::KeepAndFocus : unfocused_or_hide();
  return pass.elapsed_secs < NO_KEY_WINDOW_WAIT_SECS ? FocusLoss::Wait : unfocused_or_hide();
}

void hide_on_focus_loss() {
  const std::uint64_t seq0 = popup_state().pop_seq.load();
  FocusLossStart start = typing_or_talking();
  start.hand = input_recent();
  core::debug_linef("popup focus loss: his hand {}, typing or talking {}", start.hand, start.engaged);
  if (auto started = core::start_detached("popup-focus-loss", [seq0, start] { focus_loss_step(seq0, start); }); !started)
    hide_popup();
}

void focus_loss_step(std::uint64_t seq0, FocusLossStart start) {
  const auto t0 = Clock::now();
  FocusLossPass pass;
  for (;;) {
    if (!popup_exists()) return;
    // The popup's record lives for the whole run, so only pop_seq tells one show from another.
    const bool same_show = popup_state().pop_seq.load() == seq0;
    pass.gone = !same_show || !popup_is_up() || (!pass.first && popup_has_keyboard());
    pass.probe = pass.gone ? std::nullopt : focus_loss_probe();
    pass.elapsed_secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const FocusLoss d = decide_focus_loss(start, pass);
    const bool pressed = focus_loss_pressed(pass);
    const bool his_move = pass.picker_seen || pressed || (start.hand && !start.engaged);
    if (!his_move && !pass.first && !pass.gone)
      core::debug_linef("popup focus loss while engaged: app active {}, another Tamlix window key {} -> {}",
                        optional_word(pass.probe, &FocusProbe::active), optional_word(pass.probe, &FocusProbe::other_key),
                        focus_loss_name(d));
    switch (d) {
      case FocusLoss::Wait:
        log_first_wait(start, pass);
        if (!core::sleep_unless_quitting(FOCUS_LOSS_PASS)) return;
        pass.picker_seen = pass.picker_seen || (pass.probe && pass.probe->modal);
        pass.pressed_seen = pressed;
        pass.first = false;
        continue;
      case FocusLoss::Hide:
        // His plain click away on the first pass: the page's own blur puts her away.
        if (!(pass.first && !start.engaged && start.hand))
          (void)core::emit("dovrin://popup-away", nullptr, core::EventTarget::popup_window);
        core::debug_linef("popup hidden on focus loss: {}", hiding_reason(pass));
        hide_popup();
        return;
      case FocusLoss::KeepAndFocus:
        keep_and_focus(start, pass);
        return;
      case FocusLoss::KeepUnfocused:
        core::debug_line("popup focus went to another app mid-take; kept up, Escape held, the take still open");
        arm_escape_if_unfocused();
        return;
      case FocusLoss::Stop:
        if (pass.first) return;
        core::debug_linef("popup focus loss settled: {}",
                          popup_state().pop_seq.load() != seq0 ? "shown again"
                          : popup_is_up()                       ? "she has the keyboard again"
                                                                : "put away by another road");
        return;
    }
  }
}

bool popup_focus_held() {
  if (question_open() || typing_or_talking().engaged || !input_recent()) return true;
  const core::PopupPort p = popup_port();
  if (!p.mouse_pressed) return false;
  auto channel = core::make_answer_channel<bool>();
  if (!core::post_to_main_thread([p, channel] { channel->send(p.mouse_pressed()); })) return false;
  return channel->wait_for(FOCUS_PROBE_WAIT).value_or(false);
}

void note_popup_draft(bool has_draft) { popup_draft.store(has_draft); }
bool popup_has_draft() { return popup_draft.load(); }

bool input_recent() {
  const auto mouse = platform::seconds_since_pointer(platform::PointerMove::click);
  const auto wheel = platform::seconds_since_pointer(platform::PointerMove::wheel);
  const auto recent = [](const std::optional<double>& s) { return s && *s < HAND_RECENT; };
  const std::uint64_t summon = last_summon_ms();
  const std::uint64_t now = wall_ms();
  if (summon != 0) {
    const double since_summon = static_cast<double>(now - std::min(now, summon)) / 1000.0;
    if (since_summon < AFTER_SUMMON) {
      const auto key = platform::seconds_since_key(platform::KeyMove::down);
      return recent(mouse) || recent(wheel) || (key && since_summon - *key > KEY_AFTER_SUMMON);
    }
  }
  // No modifier flags to read here: a key held now or any key moved just now stands in for them.
  const KeyReading keys = read_keys();
  return keys_held(keys) || recent(keys.since_down) || recent(keys.since_up) || recent(wheel) || recent(mouse);
}

FocusLossStart typing_or_talking() {
  FocusLossStart s;
  s.talking = take_running();
  s.engaged = s.talking || popup_has_draft();
  return s;
}

bool question_open() {
  const PopupNeeds needs = popup_needs();
  return needs.question_open && needs.question_open();
}

void reset_focus_loss_for_tests() {
  std::lock_guard hold(losses_lock);
  other_program_losses.clear();
  popup_draft.store(false);
}

}  // namespace tamlix::popup_voice
