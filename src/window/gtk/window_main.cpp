// Entry of the window layer, resolved with dlsym by the program's start-up:
// brings the toolkit up, hands the start-up the engine, runs its set-up on
// the event loop's first turn and hands the main thread to the event loop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "build_info.hpp"

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "platform/gtk/global_keys.hpp"
#include "window/engine.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/app_views.hpp"
#include "window/gtk/commands.hpp"
#include "window/gtk/control_tap.hpp"
#include "window/gtk/drawer_keys.hpp"
#include "window/gtk/desktop_look.hpp"
#include "window/gtk/drawer_views.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/lifecycle.hpp"
#include "window/gtk/menu.hpp"
#include "window/gtk/popup.hpp"
#include "window/gtk/port.hpp"
#include "window/gtk/rig_ops.hpp"
#include "window/gtk/rig_reports.hpp"
#include "window/gtk/views.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

constexpr std::size_t config_stack_bytes = 8u << 20;

// The signal that ended the run, when one did (0: the owner's own Quit).
int ended_by_signal = 0;

gboolean on_end_signal(gpointer signal) {
  ended_by_signal = GPOINTER_TO_INT(signal);
  core::debug_linef("exit: {} received; quitting", ended_by_signal == SIGTERM ? "SIGTERM" : "SIGINT");
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

// Stops what the run started and waits for its threads; those that do not
// stop in time end with the process, which then leaves at once. A run that a
// signal ended ends by that signal, so that its parent sees it as such.
int end_of_run(int status) {
  mark_loop_ended();
  constexpr auto grace = std::chrono::seconds(3);
  auto left = core::quit_run(grace);
  if (!left.empty())
    core::debug_linef("exit: still running after {} s, ended with the process: {}", grace.count(),
                      fmt::join(left, ", "));
  if (ended_by_signal != 0) {
    ::signal(ended_by_signal, SIG_DFL);
    ::raise(ended_by_signal);
  }
  if (!left.empty()) std::_Exit(status);
  return status;
}

// Set-up could not go on: the owner gets the crash note, and the run ends
// with what it started stopped.
[[noreturn]] void leave_run(int status) {
  std::exit(end_of_run(status));
}

[[noreturn]] void crash_note_and_exit(const std::string& error) {
  core::debug_linef("could not open the app: {}", error);
  core::debug_linef("crash note: {}: {}", "Tamlix could not open",
                    "Something went wrong while Tamlix was starting. Your work is safe. Try opening it again; if "
                    "this keeps happening, restart your computer.");
  leave_run(5);
}

// The application's own configuration: the pages it carries, with the main window's.
void build_configuration() {
  bool ok = false;
  auto ran = core::run_with_stack("app-context", config_stack_bytes, [&] { ok = builtin_page("index.html").has_value(); });
  if (!ran) {
    std::fprintf(stderr, "tamlix: no thread with an 8 MiB stack could be created: %s\n", ran.error().c_str());
    leave_run(1);
  }
  if (!ok) {
    core::debug_line("the embedded configuration could not be made");
    leave_run(101);
  }
}

void note_instance() {
  const char* value = std::getenv("TAMLIX_INSTANCE");
  if (value == nullptr || core::trim_text(value).empty()) return;
  if (auto id = core::bundle_id_for(value)) core::debug_linef("instance: running as {} (its own config folder)", *id);
  else core::debug_linef("instance: TAMLIX_INSTANCE {:?} is not a usable name; ignored", std::string(value));
}

gboolean first_turn(gpointer) {
  engine_needs().set_up();
  return G_SOURCE_REMOVE;
}

// The main window and its page, dressed in their glass.
std::optional<GlassBackend> dress_main_window() {
  GtkWindow* main = find_window("main");
  WebKitWebView* main_view = find_webview("main");
  if (main == nullptr || main_view == nullptr) return std::nullopt;
  GlassBackend glass = apply_glass(main, main_view);
  keep_glass_backend(glass);
  return glass;
}

void keyboard_between_page_and_drawer() {
  WebKitWebView* main_view = find_webview("main");
  if (main_view == nullptr) {
    core::debug_line("drawer keys: no main page; Control-Control in the drawer stays deaf");
    return;
  }
  record_main_page_view(main_view);
  install_drawer_keys();
}

Engine make_engine(const std::filesystem::path* data) {
  Engine e;
  e.window = window_port();
  e.tabs = drawer_view_port(data);
  e.apps = app_view_port();
  e.add_commands = register_gtk_commands;
  e.dress_main_window = dress_main_window;
  e.watch_main_window = [] {
    if (GtkWindow* main = find_window("main")) watch_main_window(main);
  };
  e.create_popup = [] { (void)create_popup_window(); };
  e.popup = popup_port();
  e.init_global_keys = platform::init_global_keys;
  e.bind_global_key = platform::bind_global_key;
  e.unbind_global_key = platform::unbind_global_key;
  e.install_local_tap = install_local_tap;
  e.install_global_tap = install_global_tap;
  e.install_drawer_keys = keyboard_between_page_and_drawer;
  e.build_app_menu = build_app_menu;
  e.reopen_main_window = reopen_main_window;
  e.leave = [](int status) { leave_after_failed_setup(status); };
  e.rig_started = rig_started;
  e.hide_windows_for_rig = hide_windows_for_rig;
  e.rig_op = run_rig_op;
  return e;
}

}  // namespace

int run_window(int argc, char** argv, const EngineNeeds& start_up) {
  keep_engine_needs(start_up);
  mark_main_thread();
  // Popup placement, keep-above, global keys and raw input exist only on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) crash_note_and_exit("no X11 display could be opened");
  // Before any window is themed: the toolkit's dark switch is still the desktop's.
  follow_desktop_look();
  auto data = core::app_config_dir();
  if (auto started = engine_needs().started(make_engine(data ? &*data : nullptr)); !started) crash_note_and_exit(started.error());
  g_unix_signal_add(SIGTERM, on_end_signal, GINT_TO_POINTER(SIGTERM));
  g_unix_signal_add(SIGINT, on_end_signal, GINT_TO_POINTER(SIGINT));
  make_contexts(data ? &*data : nullptr);
  build_configuration();
  note_instance();
  build_main_window();
  g_idle_add_full(G_PRIORITY_HIGH, first_turn, nullptr, nullptr);
  gtk_main();
  return end_of_run(0);
}

[[noreturn]] void leave_after_failed_setup(int status) { leave_run(status); }

}  // namespace tamlix::window::gtk

extern "C" {

// What the program checks when it loads this module: a module from another
// build never runs.
[[gnu::visibility("default")]] extern const char tamlix_window_stamp[];
const char tamlix_window_stamp[] = TAMLIX_BUILD_STAMP;

[[gnu::visibility("default")]] int tamlix_window_main(int argc, char** argv, const tamlix::window::EngineNeeds* needs) {
  return tamlix::window::gtk::run_window(argc, argv, *needs);
}

// Adds the window module's own page commands to a table (for the check
// that no two areas register one name).
[[gnu::visibility("default")]] void tamlix_window_commands(tamlix::core::CommandTable* table) {
  tamlix::window::gtk::register_gtk_commands(*table);
}

}
