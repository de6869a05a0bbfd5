#include "shell/timer_thread.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "platform/sound.hpp"
#include "popup_voice/phone_push.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/pops.hpp"
#include "window/chime.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;

// The timer watch's job as the note the iPhone is sent.
phone_apns::ApnsNote note_of(const popup_voice::TimerPush& job) {
  if (const auto* ring = std::get_if<popup_voice::TimerRing>(&job))
    return phone_apns::TimerRing{ring->id, ring->title, ring->body};
  if (const auto* stop = std::get_if<popup_voice::TimerStop>(&job)) return phone_apns::TimerStop{stop->ids};
  const auto& sync = std::get<popup_voice::TimerSync>(job);
  return phone_apns::TimerSync{sync.timers, sync.ringing};
}

turn::TimerWatchHooks window_timer_hooks() {
  turn::TimerWatchHooks h;
  h.now = core::unix_now_secs;
  h.popup_exists = popup_voice::popup_exists;
  h.popup_is_up = popup_voice::popup_is_up;
  h.main_window = [] { return core::read_main_window().value_or(core::MainWindowReading{}); };
  // The strip draws the ringing timers with their Stop; its chime is the hook's own.
  h.show_popup = [] { (void)popup_voice::pop_for_notice("timer", false); };
  h.popup_chime = [] { (void)window::play_chime_sound(); };
  h.play_chime = [] {
    auto played = window::play_chime_sound();
    return played ? std::string(*played ? "played" : "silenced") : played.error();
  };
  h.start_ring = platform::start_ring_player;
  h.push = [](const fs::path& data_dir, const popup_voice::TimerPush& job) {
    // Each push runs on a thread of its own; what it did goes to the log.
    auto started = core::start_detached(
        "timer-push", [data_dir, note = note_of(job)] { phone_apns::timer_phone_push(data_dir, note); });
    if (!started) core::debug_linef("timer phone push {}: {}", popup_voice::push_debug_text(job), started.error());
  };
  h.backstage = [] {
    const char* v = std::getenv("TAMLIX_BACKSTAGE");
    return v != nullptr && std::string_view(v) == "1";
  };
  return h;
}

}  // namespace tamlix::shell
