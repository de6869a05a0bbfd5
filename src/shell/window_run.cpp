#include "account/account_client.hpp"
#include "account/google_connectors.hpp"
#include "account/update_fetch.hpp"
#include "shell/window_run.hpp"
#include "shell/design_steps.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_runtime/app_views.hpp"
#include "app_runtime/background_pages.hpp"
#include "app_runtime/build_watch.hpp"
#include "apps/deep_links.hpp"
#include "apps/store_installs.hpp"
#include "apps/store_upkeep.hpp"
#include "app_runtime/folder_apps.hpp"
#include "brain_setup/auth_watch.hpp"
#include "brain_setup/python_runtime.hpp"
#include "browser/drawer_setup.hpp"
#include "browser/tool_surface.hpp"
#include "browser_ext/extension_list.hpp"
#include "browser_tools/browser_confirm.hpp"
#include "build_info.hpp"
#include "context/ledger_ingest.hpp"
#include "context/personality.hpp"
#include "demo/demo_start.hpp"
#include "demo/demo_status.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/files.hpp"
#include "core/settings.hpp"
#include "core/hq_folders.hpp"
#include "core/events.hpp"
#include "core/events_records.hpp"
#include "core/handoff.hpp"
#include "core/own_modules.hpp"
#include "core/threads.hpp"
#include "dispatch/handler.hpp"
#include "guards/backstop.hpp"
#include "guards/brain_cli.hpp"
#include "guards/brain_deny.hpp"
#include "guards/permission_gate.hpp"
#include "guards/startup.hpp"
#include "hq/kit.hpp"
#include "org/choose.hpp"
#include "hq/welcome.hpp"
#include "keeper/tessmoor_driver.hpp"
#include "lists/asks.hpp"
#include "lists/queue_kick.hpp"
#include "lists/todo_watch.hpp"
#include "mail/mail_schedule.hpp"
#include "packages/app_guide.hpp"
#include "page_watch/page_watch.hpp"
#include "phone/access.hpp"
#include "phone/relays.hpp"
#include "phone_apns/reply_push.hpp"
#include "popup_voice/hands.hpp"
#include "popup_voice/hotkey.hpp"
#include "popup_voice/placement.hpp"
#include "popup_voice/speak.hpp"
#include "popup_voice/speech.hpp"
#include "popup_voice/takes.hpp"
#include "popup_voice/popup.hpp"
#include "popup_voice/summon.hpp"
#include "shell/timer_thread.hpp"
#include "shell/upkeep_threads.hpp"
#include "projects/catalog.hpp"
#include "projects/project_crew.hpp"
#include "projects/project_register.hpp"
#include "projects/report_decisions.hpp"
#include "rig/recording_rig.hpp"
#include "window/tap.hpp"
#include "runs/work_titles.hpp"
#include "shell/commands.hpp"
#include "curiosity/pass.hpp"
#include "curiosity/recap_refresh.hpp"
#include "digest/schedule.hpp"
#include "core/window_port.hpp"
#include "shell/phone_host.hpp"
#include "turn/announcement.hpp"
#include "shell/instance.hpp"
#include "shell/window_sides.hpp"
#include "submission/board.hpp"
#include "submission/media.hpp"
#include "turn/brain_switch.hpp"
#include "turn/bug_inbox_pull.hpp"
#include "turn/dispatch_handoff.hpp"
#include "turn/mail_line.hpp"
#include "turn/drain.hpp"
#include "turn/finish_batch.hpp"
#include "turn/live_holds.hpp"
#include "turn/report_watch.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"
#include "window/chime.hpp"
#include "window/engine.hpp"
#include "window/hq_root.hpp"
#include "window/pages.hpp"
#include "window/stay_awake.hpp"
#include "installed_tools/installed_app.hpp"
#include "window/update_handoff.hpp"
#include "window/watchdog.hpp"

namespace tamlix::shell {
namespace {

// The module's engine, kept for set-up and for later launches.
window::Engine& engine() {
  static auto* e = new window::Engine();
  return *e;
}

// The arguments the program was started with, for the links among them.
std::vector<std::string>& launch_args() {
  static auto* a = new std::vector<std::string>();
  return *a;
}

// Where each command-line brain's program is, as a turn would find it; the
// line changes nothing.
void brains_line(const std::filesystem::path& data, const std::filesystem::path& home) {
  const core::Settings settings = core::load_settings(data, home);
  const auto binaries = core::current_providers(settings).binaries;
  std::string line;
  for (const core::Brain brain : {core::Brain::viviro, core::Brain::codex, core::Brain::gemini}) {
    const std::string_view name = core::brain_name(brain);
    if (!line.empty()) line += ", ";
    if (const auto found = guards::find_brain_cli(brain, home, binaries))
      line += fmt::format("{} at {}", name, core::path_text(*found));
    else
      line += fmt::format("{} not found", name);
  }
  core::debug_linef("brains: {}", line);
}

// One background thread of set-up. A thread that cannot start leaves its
// feature off for this run and says so (`failure` holds "{}" for the
// system's reason). A one-off check that nothing on screen waits for runs
// as a background job: on a busy machine the window's start goes first.
enum class Priority { normal, background };
struct SetupThread {
  const char* name;
  const char* failure;
  std::function<void()> body;
  Priority priority = Priority::normal;
};

void start_setup_thread(const SetupThread& row) {
  auto started = row.priority == Priority::background ? core::start_background_job(row.name, row.body)
                                                     : core::start_detached(row.name, row.body);
  if (!started)
    core::debug_line(fmt::vformat(row.failure, fmt::make_format_args(started.error())));
}

// Her lines about the owner's submissions go into the transcript like any
// other line of hers; the pages repaint their submission lists after a check.
submission::StatusVoice submission_voice(const std::filesystem::path& data) {
  return {dovrin_voice(data),
          [] { (void)core::emit("dovrin://submissions-changed", nlohmann::ordered_json::object()); }};
}

window::MainWatch main_watch() {
  window::MainWatch watch;
  watch.post = [](std::function<void()> task) { return core::post_to_main_thread(std::move(task)).has_value(); };
  watch.read_notes = [] {
    return window::CommandNotes{dispatch::read_command_note(dispatch::CURRENT_COMMAND).value_or(""),
                                dispatch::read_command_note(dispatch::LAST_SLOW_COMMAND).value_or("")};
  };
  watch.write_line = [](const std::string& line) { core::debug_line(line); };
  return watch;
}

Result<hq::AdoptedDecisions> adopt_leftover_decisions(const std::filesystem::path& hq_root) {
  auto adopted = TAMLIX_TRY(lists::adopt_stuck_decisions(hq_root, lists::default_asks_sources()));
  return hq::AdoptedDecisions{std::move(adopted.filed), std::move(adopted.given)};
}

// The routes of the program's own links, with the window's reading of which
// of our windows has the keyboard.
apps::DeepLinkActions deep_link_actions() {
  return apps::window_deep_link_actions(
      [] { return apps::KeyboardFocus{core::window_has_focus("main"), core::window_has_focus("popup")}; });
}

// The block of set-up that needs the data folder.
void config_folder_block() {
  auto data = core::app_config_dir();
  if (!data) {
    core::debug_linef("no config dir ({}); report watcher not started", data.error());
    return;
  }
  core::debug_linef("config_dir={} override={}", data->string(), core::config_dir_override().has_value());
  bool demo = core::is_demo_instance();
  // The work titles never ask a brain in the demo copy.
  runs::record_demo_copy(demo);
  if (demo) {
    auto settings = core::app_settings();
    if (settings) (void)demo::demo_hq_check(*data, settings->home, settings->hq_root);
  }
  // The ledger, run and queue folders are this one config folder, which
  // their readers resolve themselves.
  if (auto guide = packages::write_app_guide(*data); !guide) core::debug_linef("app_guide: {}", guide.error());
  // Before any brain touches HQ: every brain's deny rules, and the secret files owner-only.
  start_setup_thread({"secret-guard", "secret guard: could not start ({}); the brains' deny files are as last written",
                      [data = *data] {
                        const std::filesystem::path home = core::home_dir();
                        guards::secret_guard_startup(data, home);
                        guards::lock_down_protected_files(data, home);
                        // Whether the brains' sandbox can run here, said once in the log when not.
                        (void)guards::backstop_check();
                      },
                      Priority::background});
  start_setup_thread({"report-seed", "report seed: could not start ({})", [data = *data] {
                        auto folders = core::app_settings();
                        context::report_bodies_seed_thread(data, folders ? folders->hq_root : std::string());
                      },
                      Priority::background});
  start_setup_thread({"hq-machinery", "hq machinery: could not start ({})", [] {
                        auto folders = core::app_settings();
                        if (!folders) return;
                        hq::hq_machinery_log(folders->hq_root, adopt_leftover_decisions);
                      },
                      Priority::background});
  if (!demo)
    start_setup_thread({"dispatch-handoff", "dispatch hand-off: could not start ({})",
                        [data = *data] { turn::handoff_thread(data); }});
  start_setup_thread({"report-watch", "report watcher could not start ({}); no proactive pops this run",
                      [data = *data] {
                        turn::report_watch_supervisor(data, core::home_dir(), turn::default_watch_hooks(data));
                      }});
  start_setup_thread({"finish-batch", "finish-batch: could not start ({})",
                      [data = *data] { turn::run_finish_batches(data); }});
  if (!demo) {
    start_setup_thread(
        {"project-crew", "project-crew: could not start ({}); project pages read the records themselves",
         [data = *data] { projects::project_crew_thread(core::home_dir(), data); }});
    start_setup_thread({"catalog", "catalog: could not start ({}); pull-ups read the fresh layers only",
                        [] { projects::catalog_loop(projects::CatalogLoop{}); }});
  }
  // In every copy: the loop itself does nothing in the demo's.
  start_setup_thread({"project-register", "project-register: could not start ({}); new project folders wait",
                      projects::project_register_loop});
  if (demo) {
    auto settings = core::app_settings();
    const std::string hq = settings ? settings->hq_root : std::string();
    if (demo::light_demo(*data, hq))
      start_setup_thread({"demo-heartbeat", "demo heartbeat: could not start ({}); the sample team's beat stands still",
                          [hq] { demo::demo_heartbeat_loop(hq); }});
  }
  start_setup_thread({"store-index", "store index: could not start ({})", apps::store_index_loop});
  start_setup_thread({"update-check", "update check: could not start ({}); no new version is looked for this run",
                      [] { account::update_loop(account::update_host()); }});
  start_setup_thread({"mail-list-retry", "email list retry: could not start ({}); the page's Try again still works",
                      account::kit_retry_loop});
  // Only the maker's own copy holds the inbox's token.
  if (turn::bug_inbox_wanted(core::home_dir()))
    start_setup_thread({"bug-inbox", "bug inbox: could not start ({})",
                        [data = *data] { turn::bug_inbox_thread(data, core::home_dir()); }});
  start_setup_thread({"local-app-builds", "local app builds: could not start ({})", app_runtime::app_build_watch});
  // The commands' status checks speak in the same voice as the thread's.
  submission::use_status_voice(submission_voice(*data));
  if (!demo)
    start_setup_thread({"submissions", "submissions: could not start ({})", [data = *data] {
                          submission::watch_submissions(data, submission_voice(data));
                        }});
  start_setup_thread({"stay-awake", "stay awake: could not start ({})", window::stay_awake_loop});
  core::set_design_mcp_status(design_status_fn());
  core::set_design_setup(design_setup_fn());
  if (!demo)
    start_setup_thread({"design-mcp-move", "design tools: could not start the move onto pinned servers ({})",
                        [data = *data] {
                          design_docs::move_to_pinned_servers(data, core::home_dir(), design_bridge_steps(data));
                        },
                        Priority::background});
  start_setup_thread({"art-bible", "art-bible: could not start ({}); no bible will be built this run",
                      [data = *data] {
                        design_docs::art_bible_loop(data, core::home_dir(), art_pass_steps(), dovrin_voice(data));
                      }});
  start_housekeeping(*data);
  start_temp_sweep(*data);
  start_setup_thread(
      {"todo-watch", "todo watcher could not start ({}); Action Items will refresh on the page's poll only",
       [] { lists::todo_watch_loop(lists::TodoWatch{}); }});
  start_setup_thread({"drain-timer", "drain timer: could not start ({}); queued rows wait for the next request",
                      [] { lists::drain_timer_loop(lists::DrainTimer{}); }});
  start_setup_thread({"timers", "timers: could not start ({}); no timer will ring this run",
                      [data = *data] { turn::timer_watch_loop(data, window_timer_hooks()); }});
  start_setup_thread({"mail-triage", "mail: could not start the schedule ({})", [data = *data] {
                        mail::mail_schedule_thread(data, [&data](const std::string& text) { turn::mail_line(data, text); });
                      }});
  start_setup_thread({"digest", "digest: could not start ({}); no digest or app routine is sent this run", [data = *data] {
                        digest::digest_thread(data, {turn::emit_transcript_appended, core::raise_main_at});
                      }});
  start_setup_thread({"curiosity", "curiosity: could not start ({}); her thinking runs only when asked",
                      [data = *data] { curiosity::curiosity_schedule(data); }});
  start_setup_thread({"morning-refresh", "recap: could not start its schedule ({}); HQ's recap is not rewritten this run",
                      [data = *data] { curiosity::recap_schedule(data, core::home_dir()); }});
  start_setup_thread({"auth-watch", "auth watcher could not start ({}); sign-in state updates only on Check again",
                      [data = *data] { brain_setup::sign_in_watch(data, core::home_dir()); }});
  if (!demo) {
    // The phone link answers for the application from here on; until now it said it was not ready.
    phone::register_phone_host(make_phone_host());
    phone::start_phone_link(*data, core::home_dir());
    core::on_quit("phone link", phone::stop_phone_listeners);
    start_setup_thread({"phone-road", "phone road: could not start ({}); the link keeps the addresses it started with",
                        [data = *data] { phone::phone_road_loop(data, core::home_dir()); }});
    // The mirror of her running turn that api/state shows.
    phone::register_turn_relays();
    push_to_phone();
  }
  if (brain_setup::python_dir())
    start_setup_thread({"python-runtime", "python runtime: could not start ({})",
                        [data = *data] { brain_setup::python_runtime_at_launch(data, core::home_dir()); },
                        Priority::background});
  // Her ears: a sidecar an earlier run left is adopted, an installed one started.
  popup_voice::speech_key_and_port(*data);
  start_setup_thread({"speech-at-launch", "speech: could not start ({}); the first take starts her ears",
                      [data = *data] { popup_voice::adopt_or_start_speech(data); }});
  core::on_quit("speech sidecar", popup_voice::stop_speech_sidecar);
  core::on_quit("voice sidecar", popup_voice::stop_voice_out);
  core::on_quit("microphone", [] {
    popup_voice::discard_take();
    popup_voice::disarm_mic();
  });
}

// The recording rig: its folders, then its thread, which hands each op to the window.
void start_recording_rig() {
  auto folders = rig::open_rig_folders();
  if (!folders) {
    core::debug_linef("recording rig: off this run: {}", folders.error());
    return;
  }
  core::debug_linef("recording rig: on ({}), windows hidden={}", folders->in.string(), rig::rig_hides_windows());
  engine().rig_started(rig::rig_hides_windows());
  auto started = core::start_detached("recording-rig", [f = *folders] {
    rig::rig_loop(
        f, [&f](const rig::Json& op) { return engine().rig_op(f.root, op); },
        [] { (void)core::post_to_main_thread(engine().hide_windows_for_rig); });
  });
  if (!started) core::debug_linef("recording rig: could not start ({}); the rig is off this run", started.error());
}

// Links the program was started with.
void route_launch_links() {
  std::vector<std::string> links;
  for (const auto& arg : launch_args())
    if (window::is_deep_link(arg)) links.push_back(arg);
  if (!links.empty()) apps::route_deep_link(links, "cold-launch", deep_link_actions());
}

void global_shortcuts() {
  if (core::is_demo_instance()) return;
  if (auto plugin = engine().init_global_keys(); !plugin) {
    core::debug_linef(
        "global-shortcut plugin unavailable ({}); the pop-up's key will not summon Dovrin, the app runs without it",
        plugin.error());
    core::debug_linef("summon_hotkey registered={}", false);
    return;
  }
  popup_voice::KeyFacility keys;
  keys.bind = engine().bind_global_key;
  keys.unbind = engine().unbind_global_key;
  keys.set_dictation_tap = [](std::optional<core::TapModifier> tap) {
    window::set_tap_key(tap ? static_cast<std::uint8_t>(static_cast<int>(*tap) + 1) : 0);
  };
  // X11 hands raw keys of the whole desktop to any client: no grant is needed to hear a double tap elsewhere.
  keys.tap_anywhere = [] { return true; };
  keys.tap_native = window::tap_native;
  popup_voice::start_hotkeys(std::move(keys));
}

void deep_links_and_keyboard_hooks() {
  if (!core::is_demo_instance()) {
    // Links never reach a copy the recording rig drives.
    if (!rig::rig_on()) {
      route_launch_links();
      core::debug_linef("deep_link installed scheme={}", "dovrin");
    }
    engine().install_global_tap();
  }
  engine().install_local_tap();
  // A page that read the keys before the window heard the double tap itself
  // stops listening for it now.
  if (window::tap_native())
    if (auto sent = core::emit_hotkeys_changed(popup_voice::hotkeys_view()); !sent)
      core::debug_linef("could not emit {}: {}", "dovrin://hotkeys-changed", sent.error());
  engine().install_drawer_keys();
}

// Set-up: runs once on the main thread when the event loop starts.
void set_up() {
  const window::Engine& e = engine();
  // The Decisions the reports raise are told by their projects, which the
  // lists cannot read themselves.
  lists::set_report_harvest(projects::harvest_report_asks);
  // 1. Source folder and HQ root, which a saved settings change follows.
  window::allow_source_root_in_scopes();
  window::apply_hq_root();
  window::follow_saved_hq_root();
  turn::follow_brain_switch();
  // 2. Personality.
  auto data = core::app_config_dir();
  if (data) context::follow_saved_personality(*data);
  // 3. Log file and start banner.
  if (data) core::redirect_stderr_to_log(*data);
  // 4. Brains line.
  if (auto home = core::owner_home_dir(); data && home) brains_line(*data, *home);
  // 5, 6. Main window and its glass.
  auto glass = e.dress_main_window();
  if (!glass) {
    core::debug_line("the embedded configuration must define a window labelled \"main\"");
    std::fputs("tamlix: the embedded configuration must define a window labelled \"main\"\n", stderr);
    e.leave(1);
    return;
  }
  core::debug_linef("glass_backend={} is_os_material={}", window::glass_backend_text(*glass),
                    *glass != window::GlassBackend::solid);
  // 7. The backstage hook keeps a covered window's page drawing on a desktop
  // that stops drawing covered windows; WebKitGTK draws them on, so there is
  // nothing to hook here.
  // 8. Page watch and the main-thread watchdog.
  start_setup_thread({"page-watch", "page watch: could not start ({})", page_watch::page_watch_thread});
  start_setup_thread({"main-watch", "main-watch: could not start ({})", [] { window::watch_main_thread(main_watch()); }});
  // 9. Main window events.
  e.watch_main_window();
  // 10. Popup window and the watch of its displays.
  e.create_popup();
  start_setup_thread({"popup-displays", "popup displays: could not start ({})", popup_voice::display_watch_thread});
  // 11. Config-folder block.
  config_folder_block();
  // 12. Browser tools server; 13. Google connection flag; 14. browser extensions.
  keeper::install_keeper_driver();
  browser::start_tool_server(
      {.installed_app = installed_tools::installed_app_call, .store_agent_action = org::shared_agent_store_action});
  if (data) {
    if (const auto google = account::read_google_connectors(*data)) account::set_google_mail_flag(google->services);
    browser_ext::start_extensions(*data);
  }
  // 15, 16. The site-notification thread, the previews folder, the welcome
  // package and the browser drawer's tabs of last time.
  if (data) {
    hq::resolve_welcome_folder_at_start();
    browser::start_drawer(*data);
  } else {
    browser::fill_drawer_hooks();
  }
  // 17. The recording rig, before the global hot keys.
  if (rig::rig_on()) start_recording_rig();
  // 18. Global shortcuts.
  if (!rig::rig_on() || rig::rig_keys_allowed()) global_shortcuts();
  // 19. Deep links and keyboard hooks.
  deep_links_and_keyboard_hooks();
  // 20.
  start_setup_thread({"dovrin-launch-drain", "holds: no launch drain thread ({})",
                      [] { turn::launch_drain_holds(turn::live_drain_deps()); }});
  // 21. Update hand-off.
  if (data) window::check_update_handoff(*data, core::kVersion);
  // 22.
  start_setup_thread({"store-follow", "store follow: could not start ({})", [] { apps::store_follow_loop(app_runtime::held); }});
  // 23. Application menu.
  e.build_app_menu();
}

// A later launch of the program, handed over by the single-instance server.
void on_second_launch(std::vector<std::string> args) {
  (void)core::post_to_main_thread([args = std::move(args)] {
    window::SecondLaunch launch = window::read_second_launch(args);
    if (launch.route) {
      (void)core::broadcast_navigate(*launch.route);
      return;
    }
    if (!launch.deep_links.empty()) {
      apps::route_deep_link(launch.deep_links, "second-instance", deep_link_actions());
      return;
    }
    engine().reopen_main_window();
  });
}

// Every area's commands and the window's own.
core::CommandTable all_commands(const window::Engine& e) {
  core::CommandTable table = collect_commands();
  e.add_commands(table);
  return table;
}

// The toolkit is up: the areas reach the window through its ports from here on.
Result<void> started(const window::Engine& e) {
  engine() = e;
  core::WindowPort window = e.window;
  // The raises of every area wait on the tests of his hands.
  window.he_is_typing = [] { return popup_voice::he_is_typing(); };
  TAMLIX_TRY(core::install_window_port(std::move(window)));
  if (e.popup.exists)
    popup_voice::install_popup_port(e.popup, {.play_chime = window::play_chime_sound,
                                              .question_open =
                                                  [] {
                                                    return guards::gate_request_pending() ||
                                                           !browser_tools::browser_confirm_pending().is_null();
                                                  },
                                              .front_app_view = app_runtime::front_app_view});
  app_runtime::install_app_view_port(e.apps);
  app_runtime::start_background_pages();
  // A submission packs a folder app's copy as the app views bring it up to date.
  submission::install_app_copy_port({.resolve = [](const std::filesystem::path& data, const std::filesystem::path& home,
                                                   std::string_view id) -> Result<submission::AppCopy> {
    const auto found = TAMLIX_TRY(app_runtime::resolve_app_copy(data, home, id));
    return found == app_runtime::CopyResolution::not_local ? submission::AppCopy::no_folder
                                                           : submission::AppCopy::folder;
  }});
  // A later launch of the program is handed to this copy.
  if (auto serving = start_instance_server([](ForwardedLaunch launch) { on_second_launch(std::move(launch.args)); });
      !serving)
    core::debug_linef("instance: later launches will not reach this copy: {}", serving.error());
  if (auto installed = core::install_tab_view_port(e.tabs); !installed)
    core::debug_linef("browser: the drawer's views are not available: {}", installed.error());
  dispatch::install_command_table(all_commands(e));
  return {};
}

}  // namespace

void leave_window_run(int status) {
  if (engine().leave) engine().leave(status);
  else std::exit(status);
}

int run_window(int argc, char** argv) {
  launch_args().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto entry = core::own_module_entry(
      {"libtamlix-window.so", "tamlix_window_stamp", "tamlix_window_main", "the window layer"});
  if (!entry) guards::startup_failed(entry.error());
  static window::EngineNeeds needs;
  needs.started = started;
  needs.set_up = set_up;
  needs.apps = app_view_events();
  needs.web_process_died = [](const std::string& label, const std::string& address) {
    page_watch::web_process_died(label, address);
  };
  needs.preview_scheme = answer_preview_scheme;
  needs.store_scheme = answer_store_scheme;
  needs.app_scheme = answer_app_scheme;
  needs.drawer_tool = browser::call_drawer_tool;
  needs.summon_for_listen = [](const std::string& reason) { (void)popup_voice::summon_for_listen(reason); };
  needs.reading_keys = popup_voice::reading_keys;
  needs.popup.moved = popup_voice::popup_moved;
  needs.popup.close_requested = popup_voice::popup_close_requested;
  needs.popup.focus_changed = popup_voice::popup_focus_changed;
  needs.drawer = drawer_view_events([](const std::string& link) {
    apps::route_deep_link({link}, "drawer", deep_link_actions());
  });
  using WindowMain = int (*)(int, char**, const window::EngineNeeds*);
  return reinterpret_cast<WindowMain>(*entry)(argc, argv, &needs);
}

}  // namespace tamlix::shell
