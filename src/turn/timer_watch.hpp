#pragma once
// The `timers` thread: twice a second it looks at timers.json; what is due
// goes off (her line, the popup or the chime), a timer rings (the repeated
// sound, the popup's ring bar, the phone) until stopped or 900 s after its
// time, the windows and the phone are told what rings, and old rows go.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/window_port.hpp"
#include "phone_apns/apns_notes.hpp"

namespace tamlix::turn {

// What the watch does outside the file.
struct TimerWatchHooks {
  std::function<std::int64_t()> now;
  std::function<bool()> popup_exists;
  std::function<bool()> popup_is_up;
  std::function<core::MainWindowReading()> main_window;
  // Places and shows the popup without the keyboard, with its idle clock and Escape.
  std::function<void()> show_popup;
  std::function<void()> popup_chime;
  // The program's chime; what happened, for the log.
  std::function<std::string()> play_chime;
  // Starts the ring player on the sound at that volume, in its own process group.
  std::function<Result<pid_t>(const std::filesystem::path& sound, double volume)> start_ring;
  std::function<void(const std::filesystem::path& data_dir, const phone_apns::ApnsNote& job)> push;
  std::function<bool()> backstage;
};

// What the thread keeps between passes.
struct TimerWatch {
  std::filesystem::path data_dir;
  std::int64_t started_at = 0;  // a timer due before this went off while the program was closed
  std::optional<std::filesystem::path> ring_sound;  // none: no ring this run
  std::vector<std::uint64_t> ringing;
  std::optional<std::vector<std::pair<std::uint64_t, std::int64_t>>> pending;
  int ring_count = 0;
  std::int64_t last_push = 0;
};

// The watch's start: its first line, and the ring sound looked up in the resources.
TimerWatch start_timer_watch(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& resources,
                             std::int64_t now);

// One pass.
void timer_watch_pass(TimerWatch& watch, const TimerWatchHooks& hooks);

// The thread's body: a pass every 500 ms until the program quits.
void timer_watch_loop(const std::filesystem::path& data_dir, const TimerWatchHooks& hooks);

// The volume of the ring's n-th play: quiet first, full from the fourth.
double ring_volume(int ring_count);

}  // namespace tamlix::turn
