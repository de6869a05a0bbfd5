#include "keeper/tab_watch.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "browser/addresses.hpp"
#include "browser/browser_guard.hpp"
#include "browser/browser_state.hpp"
#include "browser/navigation.hpp"
#include "core/app_log.hpp"
#include "core/threads.hpp"
#include "core/web_url.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_save.hpp"

namespace tamlix::keeper {

namespace {

// The last page of its own each tab showed: where a tab goes back to when
// the page it moved on to must open in a protected tab instead.
struct Shown {
  std::mutex lock;
  std::map<std::uint32_t, std::string> last;
};
Shown& shown() {
  static auto* s = new Shown();
  static const bool listening = [] {
    browser::on_tab_closed([](std::uint32_t tab) {
      std::lock_guard lock(s->lock);
      s->last.erase(tab);
    });
    return true;
  }();
  (void)listening;
  return *s;
}

void hand_off(std::function<void()> job) {
  if (auto started = core::start_detached("", std::move(job)); !started)
    core::debug_linef("browser: could not start a worker ({})", started.error());
}

}  // namespace

void generate_tab_watch(std::uint32_t tab, browser::LoadPhase phase, std::string_view address) {
  browser::note_tab_load(tab, phase, address);
  if (phase != browser::LoadPhase::finished) return;
  auto url = core::parse_web_url(browser::shown_address(address));
  if (!url) return;
  std::optional<std::string> back;
  {
    auto& s = shown();
    std::lock_guard lock(s.lock);
    if (auto it = s.last.find(tab); it != s.last.end()) back = it->second;
  }
  if (auto secure = browser::secure_origin(*url)) {
    hand_off([tab, to = secure->text()] { browser::send_tab_to(tab, to); });
    return;
  }
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  if (t && !t->protected_tab && browser::is_protected_url(*url)) {
    core::debug_linef("browser: tab {}: {} showed in an ordinary tab; moving it to a protected tab", tab, url->host);
    hand_off([tab, to = *url, back] { browser::move_to_protected_tab(tab, to, back); });
    return;
  }
  {
    auto& s = shown();
    std::lock_guard lock(s.lock);
    s.last[tab] = url->text();
  }
  // The keeper's look at the page: its sign-in card, and a sign-in on its own.
  if ((url->scheme == "https" || url->scheme == "http") && t && !t->protected_tab) {
    start_offer_sign_in(tab);
    hand_off([tab] {
      offer_moved_on(tab);
      keeper_page_scripts(tab);
    });
  }
}

}  // namespace tamlix::keeper
