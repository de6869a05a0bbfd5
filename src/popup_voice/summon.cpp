/*
 * Turns a summons into one appearance of the popup, or of the main window when no popup exists.
 * summon_for_listen drops a repeated dictation gesture and passes the rest to show_for_summon,
 * which drops a hot key and a link that come from the same press. Both compare with the last
 * arrival, kept under last_lock, and reach the windows through the functions of a SummonWindow, so
 * the decisions can run without real windows.
 */
#include "popup_voice/summon.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "core/app_log.hpp"
#include "core/events.hpp"
#include "core/window_port.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/popup_state.hpp"
#include "popup_voice/keyboard.hpp"
#include "popup_voice/linger.hpp"
#include "popup_voice/pops.hpp"

namespace tamlix::popup_voice {
namespace {

constexpr std::uint64_t kSameGestureMs = 800;

struct LastSummon {
  std::string way;  // a source word, or a listen path
  std::uint64_t at = 0;
};

std::atomic<std::uint64_t> latest_summon_ms{0};
std::mutex last_lock;
std::optional<LastSummon> last_key_or_link;
std::optional<LastSummon> last_listen;

// The same gesture reaching the program another way, soon after the first.
bool same_gesture(const std::optional<LastSummon>& prev, std::string_view way, std::uint64_t now) {
  // Two arrivals match when their ways differ and less than 800 ms lie between them: a hotkey at
  // 1000 and a url at 1500 are one gesture, at 1800 two. A clock set back counts as no time
  // passed.
  return prev && prev->way != way && (now > prev->at ? now - prev->at : 0) < kSameGestureMs;
}

}  // namespace

SummonWindow window_summon() {
  SummonWindow w;
  w.popup = [] {
    PopupFacts facts;
    facts.exists = popup_exists();
    auto visible = popup_visible();
    facts.visible = visible && *visible;
    facts.up = popup_is_up();
    return facts;
  };
  w.show_popup = [](const core::SummonRequest& request) {
    set_wanted_height(popup_state(), 0);
    const std::uint64_t seq = place_popup();
    give_popup_keyboard();
    start_linger(seq);
    if (auto sent = core::emit("dovrin://summon", core::json::to_value(request), core::EventTarget::popup_window); !sent)
      core::debug_linef("could not emit {} to {}: {}", "dovrin://summon", "popup", sent.error());
  };
  w.raise_main = [](const core::SummonRequest& request) {
    (void)core::post_to_main_thread([] {
      // Opening a window that is open brings it forward.
      if (core::window_is_open("main")) (void)core::open_window(core::WindowRequest{"main", "", "", 900, 700});
    });
    core::emit_or_log("dovrin://summon", core::json::to_value(request));
  };
  w.now_ms = wall_ms;
  return w;
}

void show_for_summon(const core::SummonRequest& request, const SummonWindow& window) {
  core::debug_linef("summon path={} at={}", request.source, request.at);
  const std::uint64_t now = window.now_ms();
  latest_summon_ms.store(now);
  const bool candidate = !request.ask_id && (request.source == "hotkey" || request.source == "url");
  std::optional<LastSummon> prev;
  {
    std::lock_guard hold(last_lock);
    prev = last_key_or_link;
    // Stored even when this summon turns out to be the repeat, so the next one is measured from
    // here.
    if (candidate) last_key_or_link = LastSummon{request.source, now};
  }
  const PopupFacts popup = window.popup();
  // A popup that exists but is not up is shown even for a repeat, since ignoring it would leave
  // nothing on the screen.
  if (candidate && popup.exists && popup.up && same_gesture(prev, request.source, now)) {
    core::debug_linef("summon path={} is the same keypress as the last; ignored", request.source);
    return;
  }
  if (popup.exists)
    window.show_popup(request);
  else
    window.raise_main(request);
}

bool summon_for_listen(std::string_view path, const SummonWindow& window) {
  const PopupFacts popup = window.popup();
  const bool hidden = !popup.exists || !popup.visible;
  const std::uint64_t now = window.now_ms();
  {
    std::lock_guard hold(last_lock);
    // An ignored gesture returns before last_listen is written, so the 800 ms still run from the
    // one carried out.
    if (!hidden && same_gesture(last_listen, path, now)) {
      core::debug_linef("listen ({}): the same double-tap as the last summon; ignored", path);
      return false;
    }
    last_listen = LastSummon{std::string(path), now};
  }
  core::debug_linef("listen ({}): voice summon", path);
  // last_lock is released by now: show_for_summon locks it again, and one thread can't lock a
  // std::mutex twice.
  show_for_summon(core::new_voice_summon(), window);
  return true;
}

std::uint64_t last_summon_ms() { return latest_summon_ms.load(); }

void forget_summons_for_tests() {
  std::lock_guard hold(last_lock);
  last_key_or_link.reset();
  last_listen.reset();
  latest_summon_ms.store(0);
}

}  // namespace tamlix::popup_voice
