/*
 * Pauses what plays in the drawer tabs and in other players, and later plays it again. hush_media
 * and resume_hushed_media hand a script to the tabs themselves and queue a message for one
 * background thread, which talks to the players. The queue keeps pauses and resumes in order and
 * spares the caller the wait for the players. Each page and the thread keep their own list of what
 * they paused, and a resume works from those lists alone.
 */
#include "popup_voice/media_hush.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/handoff.hpp"
#include "core/settings.hpp"
#include "core/tab_port.hpp"
#include "core/threads.hpp"
#include "platform/media_players.hpp"

namespace tamlix::popup_voice {
namespace {

// Each drawer tab's page pauses what plays there and keeps those elements,
// then plays exactly those again (one still in its page and still paused).
constexpr std::string_view HUSH_SCRIPT =
    "(function(){var l=[];document.querySelectorAll('video,audio').forEach(function(m){try{if(!m.paused&&!m.ended)"
    "{m.pause();l.push(m)}}catch(e){}});window.__tamlixHushed=l;return l.length})()";
// The list is emptied before anything plays, so a second resume plays nothing. A refused play() is
// swallowed, so the count tells how many were asked to play, not how many do.
constexpr std::string_view RESUME_SCRIPT =
    "(function(){var l=window.__tamlixHushed||[];window.__tamlixHushed=[];var n=0;l.forEach(function(m){try{if("
    "m.isConnected&&m.paused){var p=m.play();if(p&&p.catch)p.catch(function(){});n++}}catch(e){}});return n})()";

// Hands the script to every drawer tab with a view, without waiting for it; the tabs it reached.
std::size_t run_in_drawer_tabs(std::string_view script) {
  std::size_t asked = 0;
  for (const core::DrawerTab& tab : core::browser_snapshot())
    if (core::tab_view_exists(tab.id) && core::run_tab_script(tab.id, std::string(script))) ++asked;
  return asked;
}

enum class Hush { pause, resume };

struct Channel {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Hush> messages;
  std::string bus;
  bool started = false;
  bool broken = false;  // the thread could not start: nothing outside is told for the run
};
// Never freed, so the detached thread can still use the lock and the queue while static objects
// are destroyed at exit.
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
      // The lock covers only taking the message and copying the address, so send and set_hush_bus
      // do not wait while the players are called.
      std::unique_lock hold(c.lock);
      c.wake.wait(hold, [&] { return !c.messages.empty() || core::quitting(); });
      // On quit, messages still queued are worked off first; the thread ends once none is left.
      if (c.messages.empty()) return;
      message = c.messages.front();
      c.messages.pop_front();
      bus = c.bus;
    }
    if (message == Hush::pause) {
      auto now = platform::pause_playing_players(bus);
      if (!now) core::debug_linef("media hush: the players said {}", now.error());
      // A failed pause leaves the list empty, so the resume after it plays nothing here.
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
      // Without the thread nothing would empty the queue, so this message and later ones are
      // dropped.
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
  // Without a data folder the setting cannot be read, and the media is paused as if it were off.
  if (data && core::load_settings(*data, core::home_dir()).voice_keep_playing) {
    core::debug_line("media hush: kept playing, as Settings asks");
    return;
  }
  core::debug_linef("media hush: pause (drawer tabs asked: {})", run_in_drawer_tabs(HUSH_SCRIPT));
  send(Hush::pause);
}

// The setting is not asked here: when nothing was paused the lists are empty and a resume changes
// nothing.
void resume_hushed_media() {
  core::debug_linef("media hush: resume (drawer tabs asked: {})", run_in_drawer_tabs(RESUME_SCRIPT));
  send(Hush::resume);
}

void set_hush_bus(std::string address) {
  // The thread copies the address with each message it takes, so a new one counts from the next
  // message on.
  std::lock_guard hold(channel().lock);
  channel().bus = std::move(address);
}

}  // namespace tamlix::popup_voice
