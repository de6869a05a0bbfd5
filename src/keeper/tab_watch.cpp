#include "keeper/tab_watch.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "account/google_connectors.hpp"
#include "browser/addresses.hpp"
#include "browser/browser_guard.hpp"
#include "browser/browser_state.hpp"
#include "browser/navigation.hpp"
#include "core/app_log.hpp"
#include "core/fetch.hpp"
#include "core/handoff.hpp"
#include "core/tab_port.hpp"
#include "core/threads.hpp"
#include "keeper/sign_in.hpp"
#include "keeper/tessmoor_save.hpp"
#include "page_watch/page_watch.hpp"
#include "window/page_health.hpp"

namespace tamlix::keeper {

namespace {

using Clock = std::chrono::steady_clock;

// A second refusal this soon after the last one acted upon is left on the
// page: clearing the cookies again would only go round in a circle.
constexpr auto kRefusalQuiet = std::chrono::seconds(120);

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

// When a Google refusal was last acted upon, for all tabs of the run.
struct RefusalTime {
  std::mutex lock;
  std::optional<Clock::time_point> at;
};
RefusalTime& refusal_time() {
  static auto* r = new RefusalTime();
  return *r;
}

void hand_off(std::function<void()> job) {
  if (auto started = core::start_detached("", std::move(job)); !started)
    core::debug_linef("browser: could not start a worker ({})", started.error());
}

void check_page_health(std::uint32_t tab, std::string loaded) {
  window::HealthProbe probe;
  probe.tab_url = [](std::uint32_t t) { return core::tab_view_url(t, std::chrono::seconds(3)); };
  probe.page_json = [](std::uint32_t t, const std::string& script) {
    return core::tab_script_answer(t, script, std::chrono::seconds(3));
  };
  probe.write_line = [](const std::string& line) { core::debug_line(line); };
  hand_off([tab, loaded = std::move(loaded), probe = std::move(probe)] { window::probe_page_health(tab, loaded, probe); });
}

void repair_google_refusal(std::uint32_t tab, const core::WebUrl& url) {
  auto sign_in = google_refusal_sign_in(url);
  if (!sign_in) return;
  {
    auto& r = refusal_time();
    std::lock_guard lock(r.lock);
    const auto now = Clock::now();
    if (r.at && now - *r.at < kRefusalQuiet) {
      core::debug_linef("google session: tab {} refused at SetOSID again within {}s; left on the page", tab,
                        kRefusalQuiet.count());
      return;
    }
    r.at = now;
  }
  if (auto started = core::start_reset_google_session(tab, "https://" + url.host, *sign_in); !started)
    core::debug_linef("google session: tab {}: could not clear the drawer's Google sign-in: {}", tab, started.error());
}

void page_started(std::uint32_t tab, const core::WebUrl* url) {
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  // The owner's leave to read a sign-in page holds for its host only.
  if (t && t->sign_in_allowed && (url == nullptr || *t->sign_in_allowed != url->host))
    (void)browser::with_state([tab](browser::BrowserState& s) -> core::Result<void> {
      if (browser::Tab* live = browser::find_tab(s, tab)) live->sign_in_allowed.reset();
      return {};
    });
  page_watch::reset_tab_watch(tab);
  browser::set_tab_trouble(tab, "");
}

}  // namespace

std::optional<std::string> google_refusal_sign_in(const core::WebUrl& url) {
  if (url.scheme != "https" || !account::is_google_host(url.host) || url.path != "/accounts/SetOSID")
    return std::nullopt;
  return "https://accounts.google.com/ServiceLogin?continue=" + core::percent_encode("https://" + url.host + "/");
}

void reset_google_refusal_time() {
  auto& r = refusal_time();
  std::lock_guard lock(r.lock);
  r.at.reset();
}

void tab_page_load(std::uint32_t tab, browser::LoadPhase phase, std::string_view address) {
  const std::string shown_text = browser::shown_address(address);
  auto url = core::parse_web_url(shown_text);
  if (phase == browser::LoadPhase::started) page_started(tab, url ? &*url : nullptr);
  browser::note_tab_load(tab, phase, address);
  if (phase != browser::LoadPhase::finished) return;
  if (!url) return;
  std::optional<std::string> back;
  {
    auto& s = shown();
    std::lock_guard lock(s.lock);
    if (auto it = s.last.find(tab); it != s.last.end()) back = it->second;
  }
  if (auto secure = browser::secure_origin(*url)) {
    core::debug_linef("browser: tab {}: http → https for {} (when it showed)", tab, url->host);
    hand_off([tab, to = secure->text()] { browser::send_tab_to(tab, to); });
    return;
  }
  const browser::BrowserState state = browser::browser_snapshot();
  const browser::Tab* t = browser::find_tab(state, tab);
  if (t && !t->protected_tab && browser::is_protected_url(*url)) {
    core::debug_linef("browser: tab {}: {} is a protected site; opening it in a protected tab (when it showed)", tab,
                      url->host);
    hand_off([tab, to = *url, back] { browser::move_to_protected_tab(tab, to, back); });
    return;
  }
  {
    auto& s = shown();
    std::lock_guard lock(s.lock);
    s.last[tab] = url->text();
  }
  if (url->scheme != "https" && url->scheme != "http") return;
  const bool guarded = t && t->protected_tab;
  core::debug_linef("browser: tab {} loaded {}{}", tab, url->host, guarded ? " (protected)" : "");
  if (t && !guarded) check_page_health(tab, shown_text);
  repair_google_refusal(tab, *url);
  // The keeper's look at the page: its sign-in card, and a sign-in on its own.
  if (t && !guarded) {
    start_offer_sign_in(tab);
    hand_off([tab] {
      offer_moved_on(tab);
      keeper_page_scripts(tab);
    });
  }
}

}  // namespace tamlix::keeper
