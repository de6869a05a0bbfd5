// Entry of the window layer, resolved with dlsym by the program: builds the
// application shell, runs set-up on the event loop's first turn and hands the
// main thread to the event loop.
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

#include "apps/deep_links.hpp"
#include "build_info.hpp"

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "core/window_port.hpp"
#include "dispatch/handler.hpp"
#include "shell/commands.hpp"
#include "shell/instance.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/app_views.hpp"
#include "window/gtk/command_bridge.hpp"
#include "window/gtk/commands.hpp"
#include "window/gtk/control_tap.hpp"
#include "window/gtk/drawer_views.hpp"
#include "window/gtk/lifecycle.hpp"
#include "window/gtk/port.hpp"
#include "window/gtk/purchase_windows.hpp"
#include "window/gtk/views.hpp"
#include "window/gtk/setup.hpp"
#include "window/hq_root.hpp"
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

// Every area's commands and the window's own.
core::CommandTable all_commands() {
  core::CommandTable table = shell::collect_commands();
  register_gtk_commands(table);
  return table;
}

gboolean first_turn(gpointer) {
  run_app_setup();
  return G_SOURCE_REMOVE;
}

}  // namespace

// A later launch of the program, handed over by the single-instance server.
void on_second_launch(std::vector<std::string> args) {
  post_to_main([args = std::move(args)] {
    SecondLaunch launch = read_second_launch(args);
    if (launch.route) {
      (void)core::broadcast_navigate(*launch.route);
      return;
    }
    if (!launch.deep_links.empty()) {
      apps::route_deep_link(launch.deep_links, "second-instance", apps::window_deep_link_actions(keyboard_focus_now));
      return;
    }
    reopen_main_window();
  });
}

int run_window(int argc, char** argv) {
  mark_main_thread();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  keep_launch_args(args);
  // Popup placement, keep-above, global keys and raw input exist only on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) crash_note_and_exit("no X11 display could be opened");
  // The areas reach the window through its port from here on.
  if (auto port = core::install_window_port(window_port()); !port) crash_note_and_exit(port.error());
  install_app_views();
  install_purchase_windows();
  // A later launch of the program is handed to this copy.
  if (auto serving = shell::start_instance_server([](shell::ForwardedLaunch launch) { on_second_launch(std::move(launch.args)); });
      !serving)
    core::debug_linef("instance: later launches will not reach this copy: {}", serving.error());
  g_unix_signal_add(SIGTERM, on_end_signal, GINT_TO_POINTER(SIGTERM));
  g_unix_signal_add(SIGINT, on_end_signal, GINT_TO_POINTER(SIGINT));
  auto data = core::app_config_dir();
  make_contexts(data ? &*data : nullptr);
  install_drawer_views(data ? &*data : nullptr);
  dispatch::install_command_table(all_commands());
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

[[gnu::visibility("default")]] int tamlix_window_main(int argc, char** argv) {
  return tamlix::window::gtk::run_window(argc, argv);
}

// Adds the window module's own page commands to a table (for the check
// that no two areas register one name).
[[gnu::visibility("default")]] void tamlix_window_commands(tamlix::core::CommandTable* table) {
  tamlix::window::gtk::register_gtk_commands(*table);
}

}
