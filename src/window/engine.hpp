#pragma once
// The window run's two sides. The start-up (src/shell/) knows the areas and
// no toolkit; the window module (src/window/gtk/, loaded with dlopen only for
// the window run) knows GTK and WebKit and no area above the window. The
// start-up hands the module an EngineNeeds when it starts it; the module
// answers with its Engine once the toolkit is up, and runs the event loop.
// Neither calls the other by name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_view_port.hpp"
#include "core/command_table.hpp"
#include "core/popup_port.hpp"
#include "core/result.hpp"
#include "core/sys.hpp"
#include "core/tab_port.hpp"
#include "core/window_port.hpp"
#include "window/glass.hpp"

namespace tamlix::window {

// A request to one of the schemes whose answers come from the areas, read
// whole by the window, and the answer it sends back.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string view_label;  // the asking web view's
};

struct SchemeResponse {
  int status = 200;
  std::string mime = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file sent from `file_offset` to its end in place of `body` (a video
  // she rendered, however big): the web view reads it as it plays.
  std::shared_ptr<const core::sys::Fd> file = nullptr;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
};

// Called on a thread of the request's own; sends the answer once (a request
// left unanswered gets a server error).
using SchemeAnswer =
    std::function<void(SchemeRequest request, const std::function<void(SchemeResponse response)>& send)>;

// What the module offers: the ports the areas reach it by, and the steps of
// set-up that need the toolkit. Every step of set-up runs on the main thread.
struct Engine {
  core::WindowPort window;
  core::TabViewPort tabs;
  core::AppViewPort apps;
  // Adds the module's own page commands to the table.
  std::function<void(core::CommandTable& table)> add_commands;

  // The main window's glass, applied; none when the configuration made no
  // window labelled "main".
  std::function<std::optional<GlassBackend>()> dress_main_window;
  // Attaches the close and focus handling to the main window.
  std::function<void()> watch_main_window;
  // Builds the hidden popup window.
  std::function<void()> create_popup;
  // The popup window's native steps, once create_popup has built it.
  core::PopupPort popup;
  // Readies the desktop-wide key grabs.
  std::function<Result<void>()> init_global_keys;
  // Main thread: grabs a combination (GTK accelerator text) for the whole desktop, or lets it go.
  std::function<Result<void>(const std::string& accelerator, std::function<void()> on_press)> bind_global_key;
  std::function<void(const std::string& accelerator)> unbind_global_key;
  // The double tap of the chosen key: in our windows, and on the whole desktop.
  std::function<void()> install_local_tap;
  std::function<void()> install_global_tap;
  // The keyboard guard between her page and the drawer's tabs.
  std::function<void()> install_drawer_keys;
  // The application menu: the last step of set-up.
  std::function<void()> build_app_menu;
  // A later launch with nothing to hand over: raises the main window (or rebuilds it).
  std::function<void()> reopen_main_window;
  // Set-up cannot go on: stops what the run started and ends the program.
  std::function<void(int status)> leave;

  // The recording rig: it is on (its windows out of sight when `hide`); the
  // hiding again before each scan of its ops; and one op, carried out from
  // the rig's thread (its answer or the error sentence).
  std::function<void(bool hide)> rig_started;
  std::function<void()> hide_windows_for_rig;
  std::function<Result<nlohmann::ordered_json>(const std::filesystem::path& rig_root, const nlohmann::ordered_json& op)>
      rig_op;
};

// What the start-up hands the module for the run.
struct EngineNeeds {
  // Once the toolkit is up: the areas get the engine's ports and the command
  // table is installed. An error ends the run with the crash note.
  std::function<Result<void>(const Engine& engine)> started;
  // The first turn of the event loop: set-up, which turns the bare windows
  // into the running application.
  std::function<void()> set_up;
  // The drawer's side of its tab views.
  core::TabViewEvents drawer;
  // The app runtime's side of its views.
  core::AppViewEvents apps;
  // Main thread: the popup window moved, was asked to close, took or lost the keyboard.
  struct PopupEvents {
    std::function<void()> moved;
    std::function<void()> close_requested;
    std::function<void(bool gained)> focus_changed;
  } popup;
  // Calls the popup up to listen (a double tap heard with no window of ours in front).
  std::function<void(const std::string& reason)> summon_for_listen;
  // True while Settings reads keys: a double tap then is the key being read,
  // not a gesture.
  std::function<bool()> reading_keys;
  // Main thread: the web content process of the view with this label ended;
  // `address` is what it showed.
  std::function<void(const std::string& label, const std::string& address)> web_process_died;
  // The schemes of local page previews (zorvpreview:, the path alone), of the
  // current store's site (zorvstore:) and of installed apps (zorvapp:).
  SchemeAnswer preview_scheme;
  SchemeAnswer store_scheme;
  SchemeAnswer app_scheme;
  // The recording rig's browser tool op: the drawer's tool with its
  // arguments, called on the rig's thread; the tool's text or its error.
  std::function<Result<std::string>(const std::string& name, const nlohmann::ordered_json& arguments)> drawer_tool;
};

}  // namespace tamlix::window
