#pragma once
// A stand-in for the window's tab views: each build, placement, script and
// load is written down; scripts answer what the test set for them; a build
// can be made to fail. The drawer's records start empty for each case.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browser/addresses.hpp"
#include "browser/browser_notify.hpp"
#include "browser/browser_state.hpp"
#include "browser/downloads.hpp"
#include "browser/navigation.hpp"
#include "browser/saved_tabs.hpp"
#include "core/events.hpp"
#include "core/tab_port.hpp"

namespace tamlix::test {

struct FakeTabs {
  std::mutex mutex;
  std::set<std::uint32_t> views;
  std::vector<std::string> done;  // "build 3 url", "place 3 x,y,w,h", "show 3", "hide 3", "run 3 script", "load 3 url", "reload 3", "focus 3", "close 3"
  std::vector<core::TabViewBuild> builds;
  std::string refuse_build;       // the build's error when not empty
  std::map<std::string, std::string> answers;  // script → answer text
  std::string answer_all;         // the answer of any other script ("" → no answer in time)
  std::map<std::uint32_t, std::string> urls;
  std::vector<std::string> events;
  std::uint64_t listener = 0;
  // Clears the tab's Google sign-in cookies; unset, none are there to clear.
  std::function<void(std::uint32_t tab, std::function<void(std::uint64_t)> answer)> clear_cookies;

  FakeTabs() {
    browser::reset_browser_state();
    browser::reset_saved_tabs();
    browser::reset_page_folders();
    browser::reset_site_notifications();
    browser::forget_clicks();
    browser::forget_downloads();
    core::TabViewPort port;
    port.build = [this](const core::TabViewBuild& b) -> core::Result<void> {
      std::lock_guard lock(mutex);
      if (!refuse_build.empty()) return core::fail(refuse_build);
      builds.push_back(b);
      views.insert(b.tab);
      urls[b.tab] = b.url;
      done.push_back("build " + std::to_string(b.tab) + " " + b.url);
      return {};
    };
    port.exists = [this](std::uint32_t tab) {
      std::lock_guard lock(mutex);
      return views.contains(tab);
    };
    port.place = [this](std::uint32_t tab, double x, double y, double w, double h) {
      return note("place " + std::to_string(tab) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)) + "," +
                  std::to_string(int(w)) + "," + std::to_string(int(h)));
    };
    port.show = [this](std::uint32_t tab) { return note("show " + std::to_string(tab)); };
    port.hide = [this](std::uint32_t tab) { return note("hide " + std::to_string(tab)); };
    port.run_script = [this](std::uint32_t tab, const std::string& s) { return note("run " + std::to_string(tab) + " " + s); };
    port.script_answer = [this](std::uint32_t tab, const std::string& s, std::chrono::milliseconds) -> core::Result<std::string> {
      std::lock_guard lock(mutex);
      done.push_back("ask " + std::to_string(tab) + " " + s.substr(0, 60));
      if (auto it = answers.find(s); it != answers.end()) return it->second;
      if (answer_all.empty()) return core::fail("the page did not answer in time (it may be loading)");
      return answer_all;
    };
    // The agents' script world answers like the page's in this fake.
    port.agent_script_answer = port.script_answer;
    port.navigate = [this](std::uint32_t tab, const std::string& url) {
      {
        std::lock_guard lock(mutex);
        urls[tab] = url;
      }
      return note("load " + std::to_string(tab) + " " + url);
    };
    port.reload = [this](std::uint32_t tab) { return note("reload " + std::to_string(tab)); };
    port.focus = [this](std::uint32_t tab) { return note("focus " + std::to_string(tab)); };
    port.close = [this](std::uint32_t tab) {
      {
        std::lock_guard lock(mutex);
        views.erase(tab);
      }
      return note("close " + std::to_string(tab));
    };
    port.current_url = [this](std::uint32_t tab, std::chrono::milliseconds) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      if (auto it = urls.find(tab); it != urls.end()) return it->second;
      return std::nullopt;
    };
    port.tls = [](std::uint32_t, std::chrono::milliseconds) -> std::optional<core::TabTls> {
      core::TabTls tls;
      tls.answered = true;
      return tls;
    };
    port.clear_google_cookies = [this](std::uint32_t tab, std::function<void(std::uint64_t)> answer) {
      if (clear_cookies) clear_cookies(tab, std::move(answer));
      else answer(0);
    };
    if (!core::install_tab_view_port(std::move(port))) std::abort();
    listener = core::add_event_listener([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.push_back(name + " " + payload);
    });
  }
  ~FakeTabs() {
    core::remove_event_listener(listener);
    core::remove_tab_view_port();
    browser::reset_browser_state();
    browser::reset_saved_tabs();
    browser::reset_page_folders();
    browser::reset_site_notifications();
  }

  core::Result<void> note(std::string what) {
    std::lock_guard lock(mutex);
    done.push_back(std::move(what));
    return {};
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(done, {});
  }
  std::size_t count_events(const std::string& name) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& e : events)
      if (e.starts_with(name + " ")) ++n;
    return n;
  }
  bool did(const std::string& what) {
    std::lock_guard lock(mutex);
    for (const auto& d : done)
      if (d == what) return true;
    return false;
  }
  bool did_prefix(const std::string& what) {
    std::lock_guard lock(mutex);
    for (const auto& d : done)
      if (d.starts_with(what)) return true;
    return false;
  }
};

// The drawer with its single slot measured, as the drawer page does first.
inline browser::Rect slot() { return browser::Rect{600, 80, 600, 600}; }

}  // namespace tamlix::test
