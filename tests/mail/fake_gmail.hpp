/*
 * Puts an in-memory mail view behind core's tab view port for as long as the struct lives. A test
 * sets `page`, `feeds` or `other_scripts`, runs the mail code, then reads `done` and
 * `fetched_urls` to see what it did. The constructor installs the port and the destructor removes
 * it, so the object has to outlive every call that uses the view.
 */
#pragma once
// A stand-in for the hidden mail view: it opens and closes on request, the
// page probe sees `page`, and the feed script answers `feeds` from it, as
// JSON text of a string holding JSON, as Gmail's page answers.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/tab_port.hpp"
#include "mail/mail_check.hpp"

namespace tamlix::test {

using core::Result;
using mail::FeedText;
using mail::Fetched;

struct FakeGmail {
  // Held by each hidden-view callback for its whole run, `other_scripts` included. The mutex isn't
  // recursive, so that function may change the fields directly but must not call back into the
  // port.
  std::mutex mutex;
  std::string page = "https://mail.google.com/mail/u/0/feed/atom";
  std::vector<FeedText> feeds;
  // Openings, feed fetches and closings in the order they happened, such as "open <label> <url>".
  // Page probes and scripts given to `other_scripts` leave no entry.
  std::vector<std::string> done;
  // Holds the addresses of the latest fetch only, as each fetch replaces the list.
  std::vector<std::string> fetched_urls;
  bool open = false;
  // The callback the view was opened with, kept so a test can call it itself; empty until the
  // first opening.
  std::function<bool(std::string_view)> may_go;
  // Answers every script but the page probe, when set.
  std::function<core::json::Json(const std::string& script)> other_scripts;

  FakeGmail() {
    core::TabViewPort port;
    // Takes any arguments, so one lambda serves all the port members that only have to succeed.
    auto nothing = [](auto&&...) -> Result<void> { return {}; };
    port.build = [](const core::TabViewBuild&) -> Result<void> { return {}; };
    // There are no ordinary tabs here: none exists, scripts that want an answer fail, and only the
    // hidden view below has a state.
    port.exists = [](std::uint32_t) { return false; };
    port.place = [](std::uint32_t, double, double, double, double) -> Result<void> { return {}; };
    port.show = nothing;
    port.hide = nothing;
    port.run_script = [](std::uint32_t, const std::string&) -> Result<void> { return {}; };
    port.script_answer = [](std::uint32_t, const std::string&, std::chrono::milliseconds) -> Result<std::string> {
      return core::fail("no tab");
    };
    port.navigate = [](std::uint32_t, const std::string&) -> Result<void> { return {}; };
    port.reload = nothing;
    port.focus = nothing;
    port.close = nothing;
    port.current_url = [](std::uint32_t, std::chrono::milliseconds) -> std::optional<std::string> { return {}; };
    port.tls = [](std::uint32_t, std::chrono::milliseconds) -> std::optional<core::TabTls> { return {}; };
    port.open_hidden = [this](const core::HiddenViewBuild& b) -> Result<void> {
      std::lock_guard lock(mutex);
      done.push_back("open " + b.label + " " + b.url);
      may_go = b.may_go;
      open = true;
      return {};
    };
    port.hidden_exists = [this](const std::string&) {
      std::lock_guard lock(mutex);
      return open;
    };
    port.hidden_script = [this](const std::string&, const std::string& script,
                                std::chrono::milliseconds) -> Result<std::string> {
      std::lock_guard lock(mutex);
      core::json::Json answer;
      // The page probe is known by this piece of its text and is kept from `other_scripts`. If the
      // probe's wording changes, this has to change with it.
      if (other_scripts && script.find("location.href, ready:") == std::string::npos) {
        answer = other_scripts(script);
      } else if (script.find("readyState") != std::string::npos) {
        // Reads `page` at the moment of the probe, so a test can move the view between two looks
        // by assigning it.
        answer = {{"url", page}, {"ready", "complete"}, {"chips", 0}, {"undo", false}};
      } else {
        done.push_back("fetch");
        // The feed script ends in "})(" + a JSON list of addresses + ")". Adding 3 skips the
        // opening and the 4 in the length also drops the last bracket: with 20 characters and
        // start 10, substr(13, 6) stops before the 20th. Anything after that bracket would break
        // the parse.
        const auto start = script.rfind("})(");
        fetched_urls = core::json::parse_text(script.substr(start + 3, script.size() - start - 4))
                           .value()
                           .get<std::vector<std::string>>();
        // Goes through core's own writer, so the field names are those of `Fetched` and aren't
        // spelled out a second time here.
        answer = core::json::parse_text(core::json::write_compact(Fetched{page, feeds})).value();
      }
      // The page scripts end in JSON.stringify: their value is a string holding JSON.
      return core::json::Json(answer.dump()).dump();
    };
    port.close_hidden = [this](const std::string& label) -> Result<void> {
      std::lock_guard lock(mutex);
      done.push_back("close " + label);
      open = false;
      return {};
    };
    // Without the port the mail code wouldn't be talking to this object, so the run ends here.
    if (!core::install_tab_view_port(std::move(port))) std::abort();
  }
  // The callbacks hold `this`, so the port has to go before the fields do; a destructor's body
  // runs ahead of their destruction.
  ~FakeGmail() { core::remove_tab_view_port(); }
};


}  // namespace tamlix::test
