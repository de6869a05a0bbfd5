#include "popup_voice/media_hush.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/threads.hpp"
#include "platform/media_players.hpp"

namespace tamlix::popup_voice {
namespace {

enum class Hush { pause, resume };

struct Channel {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Hush> messages;
  std::string bus;
  bool started = false;
  bool broken = false;  // the thread could not start: nothing outside is told for the run
};
Channel& channel() {
  static auto* c = new Channel();
  return *c;
}

std::string names_text(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& n : names) quoted.push_back(fmt::format("\"{}\"", n));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// The thread's own memory: what the last pause paused.
void hush_other_players() {
  Channel& c = channel();
  std::vector<std::string> paused;
  for (;;) {
    Hush message;
    std::string bus;
    {
      std::unique_lock hold(c.lock);
      c.wake.wait(hold, [&] { return !c.messages.empty() || core::quitting(); });
      if (c.messages.empty()) return;
      message = c.messages.front();
      c.messages.pop_front();
      bus = c.bus;
    }
    if (message == Hush::pause) {
      auto now = platform::pause_playing_players(bus);
      if (!now) core::debug_linef("media hush: the players said {}", now.error());
      paused = now ? *now : std::vector<std::string>{};
      core::debug_linef("media hush: paused players {}", names_text(paused));
      continue;
    }
    if (paused.empty()) continue;
    const auto played = std::exchange(paused, {});
    for (const auto& refusal : platform::play_players(bus, played)) core::debug_linef("media hush: {}", refusal);
    core::debug_linef("media hush: played again {}", names_text(played));
  }
}

void send(Hush message) {
  Channel& c = channel();
  std::lock_guard hold(c.lock);
  if (c.broken) return;
  if (!c.started) {
    c.started = true;
    if (auto started = core::start_detached("media-hush", hush_other_players); !started) {
      c.broken = true;
      return;
    }
    core::on_quit("media-hush", [] { channel().wake.notify_all(); });
  }
  c.messages.push_back(message);
  c.wake.notify_one();
}

}  // namespace

void hush_media() {
  auto data = core::app_config_dir();
  if (data && core::load_settings(*data, core::home_dir()).voice_keep_playing) {
    core::debug_line("media hush: kept playing, as Settings asks");
    return;
  }
  core::debug_line("media hush: pause");
  send(Hush::pause);
}

void resume_hushed_media() {
  core::debug_line("media hush: resume");
  send(Hush::resume);
}

void set_hush_bus(std::string address) {
  std::lock_guard hold(channel().lock);
  channel().bus = std::move(address);
}

}  // namespace tamlix::popup_voice
