#include "popup_voice/keyboard.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_state.hpp"

namespace tamlix::popup_voice {
namespace {

using Clock = std::chrono::steady_clock;

struct TakenFrom {
  std::optional<std::string> label;
  Clock::time_point at{};
};
std::mutex taken_lock;
TakenFrom taken_from;

std::atomic<bool> escape_wanted{false};
std::atomic<bool> escape_is_held{false};
std::mutex escape_hold_lock;

// Main thread only: set while the deferred hand-over runs.
bool taking_now = false;

void emit_logged(const std::string& name, const nlohmann::ordered_json& payload, core::EventTarget target) {
  if (auto sent = core::emit(name, payload, target); !sent) core::debug_linef("could not emit {}: {}", name, sent.error());
}

// The window of ours the popup took the keyboard from, if it is still there for him.
bool give_keyboard_back(const TakenFrom& record) {
  if (!record.label || *record.label != "main") return false;
  auto main = core::read_main_window(std::chrono::milliseconds(750));
  if (!main || !main->exists || !main->visible || main->minimized) return false;
  (void)core::post_to_main_thread([] { (void)core::open_window(core::WindowRequest{"main", "", "", 900, 700}); });
  core::debug_linef("pointer lock: keyboard back to {}", *record.label);
  return true;
}

void keys_up_wait(std::uint64_t seq) {
  const auto start = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(KEYS_UP_POLL);
    if (!popup_exists()) return;
    if (popup_state().pop_seq.load() != seq || !popup_is_up()) {
      core::debug_line("popup gone before his keys came up; the keyboard stays where it is");
      return;
    }
    const auto waited = Clock::now() - start;
    if (keys_held() && waited < KEYS_UP_LONGEST) continue;
    core::debug_linef("popup takes the keyboard {} ({} ms)",
                      waited < KEYS_UP_LONGEST ? "now his keys are up" : "though a key is still held",
                      std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    (void)core::post_to_main_thread([] {
      if (!popup_exists()) return;
      taking_now = true;
      give_popup_keyboard();
      taking_now = false;
    });
    return;
  }
}

void hold_escape() {
  std::lock_guard hold(escape_hold_lock);
  const bool wanted = escape_wanted.load();
  if (wanted == escape_is_held.load()) return;
  const core::PopupPort p = popup_port();
  if (wanted) {
    if (!p.hold_escape) return;
    auto channel = core::make_answer_channel<Result<void>>();
    (void)core::post_to_main_thread([p, channel] {
      channel->send(p.hold_escape([] {
        core::debug_line("popup escape (held while up unfocused)");
        if (auto sent = core::emit("dovrin://popup-escape", nullptr, core::EventTarget::popup_window); !sent) {
          core::debug_linef("could not emit {}: {}", "dovrin://popup-escape", sent.error());
          dismiss(false);
        }
      }));
    });
    auto held = channel->wait_for(std::chrono::seconds(2)).value_or(fail("the main thread did not answer"));
    if (held) {
      escape_is_held = true;
      core::debug_line("popup escape held");
    } else {
      core::debug_linef("popup escape not held ({}); click her to put her away", held.error());
    }
    return;
  }
  if (p.release_escape) {
    auto channel = core::make_answer_channel<Result<void>>();
    (void)core::post_to_main_thread([p, channel] { channel->send(p.release_escape()); });
    auto let = channel->wait_for(std::chrono::seconds(2)).value_or(fail("the main thread did not answer"));
    if (!let) core::debug_linef("popup escape could not be let go ({})", let.error());
  }
  escape_is_held = false;
  core::debug_line("popup escape let go");
}

}  // namespace

bool popup_has_keyboard() {
  const core::PopupPort p = popup_port();
  auto key = core::make_answer_channel<bool>();
  (void)core::post_to_main_thread([p, key] { key->send(p.is_key && p.is_key()); });
  return key->wait_for(std::chrono::milliseconds(500)).value_or(false);
}

std::optional<std::string> focused_window_label() {
  for (const char* label : {"popup", "main"})
    if (core::window_has_focus(label)) return std::string(label);
  return std::nullopt;
}

void give_popup_keyboard() {
  if (!taking_now && keys_held()) {
    show_popup();
    core::debug_line("popup up; the keyboard waits for his held keys to come up");
    const std::uint64_t seq = popup_state().pop_seq.load();
    // Without the thread the popup stays up without the keyboard.
    (void)core::start_detached("popup-keys-up", [seq] { keys_up_wait(seq); });
    return;
  }
  auto posted = core::post_to_main_thread([] {
    if (!popup_exists()) return;
    const auto who = focused_window_label();
    {
      std::lock_guard hold(taken_lock);
      if (!who) {
        taken_from = {};
      } else if (*who != "popup") {
        core::debug_linef("pointer lock: the popup took the keyboard from {}", *who);
        taken_from = {who, Clock::now()};
      }
    }
    mark_shown();
    take_popup_keyboard();
    reveal_popup();
  });
  if (!posted) show_popup();
}

void arm_escape_if_unfocused() {
  if (popup_exists() && popup_has_keyboard()) return;
  escape_wanted = true;
  arm_escape();
}

void arm_escape() { (void)core::start_detached("popup-escape", hold_escape); }

void let_escape_go() {
  if (escape_wanted.exchange(false) || escape_is_held.load()) arm_escape();
}

bool escape_held() { return escape_is_held.load(); }

void forget_keyboard_owner() {
  std::lock_guard hold(taken_lock);
  taken_from = {};
}

void dismiss(bool read) {
  if (read) emit_logged("dovrin://read-in-popup", nullptr, core::EventTarget::main_window);
  clear_pending_reports(popup_state());
  ++popup_state().pop_seq;
  put_away_giving_keyboard_back();
}

void put_away_giving_keyboard_back() {
  if (!popup_exists()) return;
  const bool had = popup_has_keyboard();
  TakenFrom record;
  {
    std::lock_guard hold(taken_lock);
    record = std::exchange(taken_from, {});
  }
  if (record.label) core::debug_linef("popup put away: had the keyboard={}, taken from \"{}\"", had, *record.label);
  hide_popup();
  if (had) (void)give_keyboard_back(record);
}

std::vector<std::string> read_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    if (kept.size() >= MAX_READ_IDS) break;
    if (id.empty() || id.size() > MAX_READ_ID_BYTES || !g_utf8_validate(id.data(), static_cast<gssize>(id.size()), nullptr))
      continue;
    bool clean = true;
    for (const char* c = id.data(); c < id.data() + id.size(); c = g_utf8_next_char(c)) {
      const gunichar u = g_utf8_get_char(c);
      if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) clean = false;
    }
    if (clean && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  return kept;
}

void popup_read(const std::vector<std::string>& ids) {
  const auto kept = read_ids(ids);
  if (kept.empty()) return;
  emit_logged("dovrin://read-in-popup", nlohmann::ordered_json{{"ids", kept}}, core::EventTarget::main_window);
}

void tour_popup_done() { (void)core::emit("dovrin://popup-tour-done", nullptr); }

void reset_keyboard_for_tests() {
  forget_keyboard_owner();
  escape_wanted = false;
  escape_is_held = false;
}

}  // namespace tamlix::popup_voice
