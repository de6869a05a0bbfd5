// Entry of the window layer, resolved with dlsym by the program: builds the
// application shell, runs set-up on the event loop's first turn and hands the
// main thread to the event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/handoff.hpp"
#include "core/settings_commands.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "shell/instance.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/command_bridge.hpp"
#include "window/gtk/control_tap.hpp"
#include "window/gtk/lifecycle.hpp"
#include "window/gtk/schemes.hpp"
#include "window/gtk/setup.hpp"
#include "window/hq_root.hpp"
#include "window/pages.hpp"

namespace tamlix::window::gtk {
namespace {

constexpr std::size_t config_stack_bytes = 8u << 20;

void crash_note_and_exit(const std::string& error) {
  core::debug_linef("could not open the app: {}", error);
  core::debug_linef("crash note: {}: {}", "Tamlix could not open",
                    "Something went wrong while Tamlix was starting. Your work is safe. Try opening it again; if "
                    "this keeps happening, restart your computer.");
  std::exit(5);
}

// The application's own configuration: the pages it carries, with the main window's.
void build_configuration() {
  bool ok = false;
  auto ran = core::run_with_stack("app-context", config_stack_bytes, [&] { ok = builtin_page("index.html").has_value(); });
  if (!ran) {
    std::fprintf(stderr, "tamlix: no thread with an 8 MiB stack could be created: %s\n", ran.error().c_str());
    std::exit(1);
  }
  if (!ok) {
    std::fputs("TAMLIX_DEBUG the embedded configuration panicked during its creation\n", stderr);
    std::exit(101);
  }
}

void note_instance() {
  const char* value = std::getenv("TAMLIX_INSTANCE");
  if (value == nullptr || core::trim_text(value).empty()) return;
  if (auto id = core::bundle_id_for(value)) core::debug_linef("instance: running as {} (its own config folder)", *id);
  else core::debug_linef("instance: TAMLIX_INSTANCE {:?} is not a usable name; ignored", std::string(value));
}

// What the core hands to the window: the way to the main thread, the
// window hooks that exist here and what a saved settings change applies.
void install_core_hooks() {
  core::set_main_thread_poster([](std::function<void()> step) -> Result<void> {
    if (!post_to_main(std::move(step))) return fail("the event loop has ended");
    return {};
  });
  core::ShellHandoffHooks shell;
  // X11 asks no permission to hear other programs' keys.
  shell.accessibility_trusted = [] { return true; };
  shell.install_control_tap = install_global_tap;
  shell.window_open = [](const std::string& label) { return find_window(label) != nullptr; };
  core::set_shell_handoff_hooks(std::move(shell));
  core::PopupHandoffHooks popup;
  popup.read_main_window = read_main_window;
  core::set_popup_handoff_hooks(std::move(popup));
  core::SettingsAppliers appliers;
  appliers.allow_hq_root_in_scopes = allow_hq_root_in_scopes;
  appliers.apply_hq_root = apply_hq_root;
  core::set_settings_appliers(std::move(appliers));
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
      // The link router belongs to the store, which is not built yet.
      core::debug_linef("second-instance: {} deep link(s) and no link router in this build", launch.deep_links.size());
      return;
    }
    reopen_main_window();
  });
}

void install_commands();

int run_window(int argc, char** argv) {
  mark_main_thread();
  install_core_hooks();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  keep_launch_args(args);
  // Popup placement, keep-above, global keys and raw input exist only on X11.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) crash_note_and_exit("no X11 display could be opened");
  // A later launch of the program is handed to this copy.
  if (auto serving = shell::start_instance_server([](shell::ForwardedLaunch launch) { on_second_launch(std::move(launch.args)); });
      !serving)
    core::debug_linef("instance: later launches will not reach this copy: {}", serving.error());
  register_schemes(webkit_web_context_get_default());
  // Pages call the core through the command bridge, which also tells the
  // command handler our pages' origins.
  install_command_bridge(webkit_web_context_get_default());
  install_commands();
  build_configuration();
  note_instance();
  install_event_sink();
  build_main_window();
  g_idle_add_full(G_PRIORITY_HIGH, first_turn, nullptr, nullptr);
  gtk_main();
  mark_loop_ended();
  return 0;
}

}  // namespace tamlix::window::gtk

extern "C" int tamlix_window_main(int argc, char** argv) {
  return tamlix::window::gtk::run_window(argc, argv);
}
