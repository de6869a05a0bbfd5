#pragma once
// Installed apps opened as pages of their own: the view "appview-<id>" laid
// over the main window's stage, shown, moved, put away and ended, and
// open_app, the one door through which the program opens an installed app.
// The window draws the views through the AppViewPort it installs; everything
// here is free of the toolkit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/installed.hpp"
#include "core/app_view_port.hpp"
#include "core/handoff.hpp"
#include "core/json.hpp"
#include "core/records_shared.hpp"
#include "core/result.hpp"
#include "core/window_port.hpp"

namespace tamlix::app_runtime {


// In the main window's logical points.

// All four finite and under 100000 in size, at least 1 by 1.
bool valid_rect(const core::Rect& rect);

struct AppViewInfo {
  std::string id;
  std::string name;
  std::string icon_url;
  std::optional<std::string> background;
  bool has_docs = false;
};
TAMLIX_RECORD(AppViewInfo, (id, req), (name, req), (icon_url, req), (background, opt), (has_docs, req));

inline constexpr std::string_view app_view_prefix = "appview-";
inline constexpr std::string_view app_window_prefix = "vapp-";
std::string app_view_label(std::string_view id);

// "zorvapp://<id>/<page>", parsed as an address; else the parser's words.
Result<std::string> app_page_address(std::string_view id, std::string_view page);

// The page a view shows: the path asked for when it lies under app/ or is one
// of the app's help pages and never climbs with "..", else the entry.
std::string choose_app_page(const apps::Installed& app, const std::optional<std::string>& path);

// "#rrggbb" of the window's background for the appearance, or none.
std::optional<std::string> window_background(const core::json::Json& window, bool dark);

// What an app view does with a navigation its page asks for.
using core::AppNavigation;
AppNavigation app_navigation(std::string_view id, std::string_view url, bool offline);

// The open-apps list: the ids of the apps that have a view or a window open.
void note_open_apps(const std::vector<std::string>& labels);
std::vector<std::string> open_apps();
bool app_is_open(std::string_view id);
// The list taken again from the window's views and windows.
void refresh_open_apps();

// The window's side of the views (core/app_view_port.hpp).
using core::AppViewPort;
using core::AppViewSpec;
using core::AppWindowSpec;

// Installs the window's side for this run (the start-up, or a test).
void install_app_view_port(AppViewPort port);
// Takes it away again once no timer is in the middle of using it.
void remove_app_view_port();

using AppViewPortHandle = std::shared_ptr<const AppViewPort>;
// The installed side; without one, "the main window is not open".
Result<AppViewPortHandle> app_view_port_now();
// Every web view's label, read on the main thread.
std::vector<std::string> labels_now(const AppViewPortHandle& port);
// Lists the apps open now, read from the window's views.
void note_open_apps_now(const AppViewPortHandle& port);

// Runs the step on the main thread and waits for its answer; none when the
// window did not answer in time. The step holds its own copies: it may run
// after its caller gave up waiting.
template <class T>
std::optional<T> on_main_now(std::function<T()> step) {
  auto channel = core::make_answer_channel<T>();
  auto posted = core::post_to_main_thread([channel, step = std::move(step)] { channel->send(step()); });
  if (!posted) return std::nullopt;
  return channel->wait_for(std::chrono::seconds(5));
}

// The scripts the program sends into app pages; a page without the function ignores them.
inline constexpr std::string_view resume_script = "window.__tamlixLife&&window.__tamlixLife('resume')";
inline constexpr std::string_view suspend_script = "window.__tamlixLife&&window.__tamlixLife('suspend')";
inline constexpr std::string_view end_script = "window.__tamlixLife&&window.__tamlixLife('end')";
std::string quiet_script(bool on);

// How long a put-away view lives, and how long its end waits for its save.
struct ViewLifeLimits {
  // A suspended view is told again after the first two waits and ends after all three (an hour).
  std::chrono::milliseconds suspend_first{1000};
  std::chrono::milliseconds suspend_again{500};
  std::chrono::milliseconds suspend_rest{3'598'500};
  std::chrono::milliseconds save_first{400};
  std::chrono::milliseconds save_poll{50};
  std::chrono::milliseconds save_give_up{3000};
  std::chrono::milliseconds gone_wait{2000};
  // How often the shown views are silenced or woken by whether the main window is seen.
  std::chrono::milliseconds seen_period{2000};
};
void set_view_life_limits(const ViewLifeLimits& limits);
inline constexpr std::size_t max_suspended_views = 3;

// Hides and suspends every app view but the kept one; beyond three suspended,
// the oldest end.
void suspend_views(const std::optional<std::string>& kept);
bool is_view_suspended(std::string_view label);
// The app view over the main window he sees: of the views not put away, the
// one shown last; none while no app view is shown.
std::optional<std::string> front_app_view();
bool is_view_ending(std::string_view label);
// Ends one app's view: its page told, the view closed, the pages told.
// Blocks for up to about five seconds while the page saves.
void end_view(std::string_view id, std::string_view reason);
// The main window was closed: every app view ends, each on a thread of its own.
void end_views_of_closed_window();
// Waits until the app's bridge calls have settled, but no longer than the end's limit from `began`.
void wait_for_calls_to_settle(std::string_view id, std::chrono::steady_clock::time_point began);
// The app load watch's outcomes: the page makes the view anew, or says it is stuck.
void load_watch_ended(std::string_view id);
void load_watch_stuck(std::string_view id);

// The route the main window takes; nothing or the route's error sentence.
using RouteFunction = std::function<Result<void>(const std::string& route)>;
// Checks the app may open and sends the main window where it is shown;
// answers the app's name.
Result<std::string> open_app(const std::filesystem::path& data_dir, std::string_view id, const RouteFunction& route);

Result<AppViewInfo> app_view_show(const std::filesystem::path& data_dir, std::string_view id, const core::Rect& rect,
                                  const std::optional<std::string>& path);
Result<void> app_view_bounds(std::string_view id, const core::Rect& rect);
void app_view_hide(const std::optional<std::string>& id, bool close);
// Whether the view of this app is gone within the limit (a close under load may take longer than it waits).
bool app_view_gone_within(std::string_view id, std::chrono::milliseconds limit);
// The address the view of this app shows now.
Result<std::string> app_view_page(std::string_view id);
// A script in the agents' own script world of the app's view, waited for at
// most `limit`: the string it returned, or why not.
Result<std::string> app_view_agent_answer(std::string_view id, const std::string& script,
                                          std::chrono::milliseconds limit);
// The same in the page's own world: what the app's own scripts see.
Result<std::string> app_view_page_answer(std::string_view id, const std::string& script,
                                         std::chrono::milliseconds limit);

}  // namespace tamlix::app_runtime
