#include "shell/timer_thread.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "phone_apns/apns_alerts.hpp"
#include "platform/sound.hpp"
#include "phone_apns/apns_notes.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/pops.hpp"
#include "window/chime.hpp"

namespace tamlix::shell {

namespace fs = std::filesystem;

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
  h.push = [](const fs::path& data_dir, const phone_apns::ApnsNote& job) {
    // Each push runs on a thread of its own; what it did goes to the log.
    auto started = core::start_detached(
        "timer-push", [data_dir, note = job] { phone_apns::timer_phone_push(data_dir, note); });
    if (!started) core::debug_linef("timer phone push {}: {}", phone_apns::note_debug_text(job), started.error());
  };
  h.backstage = [] {
    const char* v = std::getenv("TAMLIX_BACKSTAGE");
    return v != nullptr && std::string_view(v) == "1";
  };
  return h;
}

}  // namespace tamlix::shell
