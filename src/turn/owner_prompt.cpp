#include "turn/owner_prompt.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <glib.h>

#include "core/busy.hpp"
#include "core/data_dir.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "turn/dovrin_bridge.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

namespace fs = std::filesystem;

namespace {

// The last turn has told the page it ended and is letting go of the busy
// flag: he may already have sent the next message (from the phone, or a held
// line sent on at the end). Takes the flag once it is free; false when no
// turn is ending or it does not let go within 2 s.
bool last_turn_let_go() {
  // The window's own thread never waits: the ending turn may be waiting on it
  // (to read the main window or bring the popup up).
  const bool window_thread = g_main_context_is_owner(g_main_context_default());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!window_thread && core::TURN_ENDING().load() && std::chrono::steady_clock::now() < until) {
    if (!BUSY().exchange(true)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // It may have let go between the last look and the end of the wait.
  return !BUSY().exchange(true);
}

}  // namespace

Result<std::uint64_t> start_turn(const std::string& prompt, const std::optional<std::string>& hold_id,
                                 const std::optional<std::string>& ask_id) {
  if (is_blank_prompt(prompt)) return fail("nothing to send.");
  if (core::HQ_MOVING().load()) return fail("HQ is moving to its new folder. ask again once it's done.");
  if (BUSY().exchange(true) && !last_turn_let_go()) return fail("i'm still on the last one. give it a second.");
  auto data = core::app_config_dir();
  if (!data) {
    BUSY().store(false);
    return fail(data.error());
  }
  const std::uint64_t turn_id = take_turn_id(*data);
  fs::path home = core::home_dir();
  if (home.empty()) home = "/";
  const core::Settings settings = core::load_settings(*data, home);
  const core::Brain brain = core::brain_or_viviro(settings.brain);
  TurnGuard guard(BUSY(), turn_id, true, brain, Speed::conversation);
  guard.set_guard_prompt(*data, false);
  TurnThreadInput in{.prompt = prompt, .hq_root = settings.hq_root, .data_folder = *data, .home = home,
                     .hold_id = hold_id, .ask_id = ask_id, .brain = brain};
  // The closure owns the guard; a thread that never starts drops it, which
  // only gives the busy flag back.
  auto body = std::make_shared<std::pair<TurnGuard, TurnThreadInput>>(std::move(guard), std::move(in));
  auto started = core::start_detached(fmt::format("dovrin-turn-{}", turn_id), [body] {
    turn_thread(std::move(body->first), std::move(body->second));
  });
  if (!started) {
    BUSY().store(false);
    return fail(fmt::format("couldn't start that one — the machine wouldn't give me a thread ({}). try again.",
                            started.error()));
  }
  return turn_id;
}

}  // namespace tamlix::turn
