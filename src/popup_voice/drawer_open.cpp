#include "popup_voice/drawer_open.hpp"

#include "core/app_log.hpp"
#include "core/handoff.hpp"
#include "core/threads.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/pops.hpp"

namespace tamlix::popup_voice {

Result<void> open_in_drawer(const std::string& address, bool new_tab) {
  // The drawer queues apart from its front tab when a new tab is asked for.
  if (!he_is_typing()) {
    TAMLIX_TRY(core::open_in_drawer(address, new_tab));
    return {};
  }
  auto started = core::start_detached("raise-waits-on-typing", [address, new_tab] {
    wait_while_typing();
    if (auto opened = core::open_in_drawer(address, new_tab); !opened)
      core::debug_linef("browser: {} did not open in the drawer: {}", address, opened.error());
  });
  if (!started) core::debug_linef("no thread for a raise that waits on typing: {}", started.error());
  return {};
}

}  // namespace tamlix::popup_voice
