#pragma once
// Installed apps' views as the app runtime reaches them: each app's page is a
// web view of its own, laid over the main window's stage ("appview-<id>") or
// in a window of its own ("vapp-<id>", and the hidden background pages). The
// window module makes and drives them; the app runtime holds the port.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/state_words.hpp"

namespace tamlix::core {

// What an app view does with a navigation its page asks for.
enum class AppNavigation { allow, open_in_drawer, drop };

// What an app view is made with.
struct AppViewSpec {
  std::string label;
  std::string id;
  std::string url;
  std::string init_script;  // main frame only, before the page's first script
  std::optional<std::string> background;
  Rect rect;
  bool offline = false;
};

// What an app's own window is made with.
struct AppWindowSpec {
  std::string label;
  std::string id;
  std::string title;
  std::string url;
  std::string init_script;
  double width = 900;
  double height = 640;
  bool resizable = true;
  std::optional<std::string> background;
  bool dark = false;
  // Never shown and never focused; its page still runs.
  bool hidden = false;
};

// The window's side, every member called on the main thread.
struct AppViewPort {
  std::function<std::vector<std::string>()> labels;  // every web view's label
  std::function<bool(const std::string& label)> exists;
  std::function<Result<void>(const AppViewSpec& spec)> create;
  std::function<Result<void>(const std::string& label, const Rect& rect)> place;
  std::function<void(const std::string& label, bool shown)> set_shown;
  std::function<void(const std::string& label, const std::string& script)> run_script;
  // The script in the agents' own script world of the view; `done` gets the
  // string it returns or the error. May be left out.
  std::function<void(const std::string& label, const std::string& script,
                     std::function<void(Result<std::string>)> done)>
      agent_script;
  // The same in the page's own script world, for what only the page sees.
  std::function<void(const std::string& label, const std::string& script,
                     std::function<void(Result<std::string>)> done)>
      page_script;
  std::function<void(const std::string& label, const std::string& url)> navigate;
  std::function<void(const std::string& label, bool muted)> set_muted;
  std::function<void(const std::string& label)> focus;
  std::function<void(const std::string& label)> close;
  std::function<std::optional<std::string>(const std::string& label)> address;
  // Her page or the browser page is in front of the app page.
  std::function<bool()> other_page_in_front;
  std::function<bool()> dark;
  // The main window can be seen: it is there, shown and not minimized.
  std::function<bool()> main_window_seen;
  // An app's own window: made, or brought to the front when it is open.
  std::function<Result<void>(const AppWindowSpec& spec)> open_window;
  std::function<Result<void>(const std::string& label)> present_window;
  // An open window's title, none when no window has the label.
  std::function<std::optional<std::string>(const std::string& label)> window_title;
  std::function<void(const std::string& label, const std::string& title)> set_window_title;
};

// What the app runtime hears of its views, handed to the window when its run
// starts. Every member is called on the main thread.
// An installed app's background under the owner's theme, when its manifest gives one.
struct AppLook {
  std::string id;
  std::optional<std::string> background;
};

struct AppViewEvents {
  // What a view does with a navigation its page asks for.
  std::function<AppNavigation(std::string_view id, std::string_view url, bool offline)> navigation;
  // A view's page began loading: its load is watched from here on, and told
  // when its engine began and finished the load.
  std::function<void(const std::string& label)> load_watched;
  std::function<void(const std::string& label)> load_began;
  std::function<void(const std::string& label)> load_finished;
  // Her page or the browser page came in front of the app page.
  std::function<void()> page_covered;
  // Main thread: the main window was closed (only hidden).
  std::function<void()> window_closed;
  // Every installed app's look, the owner's theme being dark or not.
  std::function<std::vector<AppLook>(bool dark)> looks;
};

}  // namespace tamlix::core
