/*
 * Connects command names to the app runtime's functions. A command's arguments are read into a
 * small struct, its handler looks up the data and home folders it needs, and a failed lookup ends
 * the command with that error. Handlers that may have to show something in the main window pass
 * `navigate_main` along as a callback. That callback waits for the main thread, which is why the
 * commands are registered to run on the pool.
 */
#include "app_runtime/commands.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "app_runtime/app_views.hpp"
#include "app_runtime/app_windows.hpp"
#include "app_runtime/build_watch.hpp"
#include "app_runtime/drawer_app.hpp"
#include "apps/package_pick.hpp"
#include "browser/browser_state.hpp"
#include "core/settings.hpp"
#include "app_runtime/local_app_list.hpp"
#include "core/app_log.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/window_port.hpp"
#include "packages/local_apps.hpp"

namespace tamlix::app_runtime {
namespace {

// Shared by the commands that need nothing but an app's id.
struct OpenArgs {
  std::string id;
};
TAMLIX_ARGS(OpenArgs, (id, req));

struct ShowArgs {
  std::string id;
  core::Rect rect;
  std::optional<std::string> path;
};
TAMLIX_ARGS(ShowArgs, (id, req), (rect, req), (path, opt));

struct BoundsArgs {
  std::string id;
  core::Rect rect;
};
TAMLIX_ARGS(BoundsArgs, (id, req), (rect, req));

struct HideArgs {
  // May be left out; the value goes on to `app_view_hide` unchanged, and the meaning of an absent
  // id is settled there.
  std::optional<std::string> id;
  bool close = false;
};
TAMLIX_ARGS(HideArgs, (id, opt), (close, req));

// The main window comes to the front and takes the route.
Result<void> navigate_main(const std::string& route) {
  // The channel and the route are captured by value because the main thread may reach this work
  // after the wait below has ended, when references into this call would dangle.
  auto sent = core::make_answer_channel<Result<void>>();
  auto posted = core::post_to_main_thread([sent, route] { sent->send(core::raise_main_at(route)); });
  if (!posted) return fail(posted.error());
  // Called on the main thread, this would wait for work that only the waiting thread could do, and
  // fail after the five seconds. No answer in time is reported as a window that isn't open;
  // otherwise the result of `raise_main_at` is passed on as it is.
  auto answer = sent->wait_for(std::chrono::seconds(5));
  if (!answer) return fail("the main window is not open");
  return *answer;
}

Result<void> apps_open(const OpenArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // The value `open_app` gives is dropped; only its failure reaches the caller.
  TAMLIX_TRY(open_app(data, a.id, navigate_main));
  return {};
}

Result<AppViewInfo> apps_view_show(const ShowArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_view_show(data, a.id, a.rect, a.path);
}

Result<void> apps_view_bounds(const BoundsArgs& a) { return app_view_bounds(a.id, a.rect); }

Result<void> apps_view_hide(const HideArgs& a) {
  app_view_hide(a.id, a.close);
  return {};
}

Result<void> apps_pop_out(const OpenArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_pop_out(data, a.id);
}

struct LocalOpenArgs {
  std::string path;
  bool replace = false;
};
TAMLIX_ARGS(LocalOpenArgs, (path, req), (replace, req));

Result<std::vector<FolderView>> apps_local() {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return list_folder_views(dirs.data_dir, dirs.home);
}

Result<void> apps_local_remove(const core::PathArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return remove_local_app(dirs.data_dir, a.path);
}

Result<void> apps_local_reveal(const core::PathArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return reveal_local_app(dirs.data_dir, a.path);
}

Result<std::string> apps_local_open(const LocalOpenArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return open_local_app(dirs.data_dir, dirs.home, a.path, a.replace, navigate_main);
}

Result<bool> apps_local_waiting(const OpenArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return build_waiting(dirs.data_dir, a.id);
}

Result<bool> apps_local_load_build(const OpenArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return load_app_build(dirs.data_dir, dirs.home, a.id);
}

struct RunArgs {
  bool open = false;
};
TAMLIX_ARGS(RunArgs, (open, req));

// Built anew for each drawer command, with HQ taken from the settings. An empty HQ path is
// allowed: the drawer functions take it as having no HQ.
Result<DrawerPlaces> drawer_places() {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return DrawerPlaces{dirs.data_dir, dirs.home, core::load_settings(dirs.data_dir, dirs.home).hq_root};
}

// The address comes from the browser's own snapshot, not from the caller. A page that is neither
// an app's nor runs code gives an empty value, not an error.
Result<std::optional<DrawerPageApp>> drawer_page_app_command() {
  const DrawerPlaces places = TAMLIX_TRY(drawer_places());
  return drawer_page_app(places, browser::browser_snapshot().url);
}

Result<std::string> drawer_app_run_command(const RunArgs& a) {
  const DrawerPlaces places = TAMLIX_TRY(drawer_places());
  // The snapshot is taken afresh here, so if the drawer has moved on since `drawer_page_app`
  // answered, the page now on screen is the one that counts.
  return drawer_app_run(places, browser::browser_snapshot().url, a.open, navigate_main);
}

Result<void> apps_docs(const OpenArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_docs(data, a.id, navigate_main);
}

// Apps → Local's "Add a folder…": the folder checked and listed, not run.
Result<std::optional<std::string>> apps_local_add(const core::NoArgs&) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  auto path = TAMLIX_TRY(core::choose_path(
      {"Choose an app's folder (the one with manifest.json in it)", core::ChooseWhat::folder}));
  // A choice that was cancelled is no error: the empty value is the answer and nothing is listed.
  if (!path) return path;
  const core::Entry added = TAMLIX_TRY(packages::add_local_app(dirs.data_dir, dirs.home, *path, "added"));
  // Answers the path as the list entry holds it, which is the one to use with the other local
  // commands, rather than the text from the dialog.
  return std::optional<std::string>(added.path);
}

// The package is read where it lies; its bytes never cross to the page.
Result<std::optional<apps::StoreListing>> apps_pick_file(const core::NoArgs&) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const std::optional<std::string> path = TAMLIX_TRY(core::choose_file("Choose an app package (.vapp) to install"));
  if (!path) return std::optional<apps::StoreListing>();
  // Only the name is tested, and its case counts: "tool.vapp" passes and "tool.VAPP" doesn't. The
  // contents are left to `prepare_picked_package`.
  if (std::filesystem::path(*path).extension() != ".vapp") return fail("that isn't a .vapp");
  const auto home = TAMLIX_TRY(core::owner_home_dir());
  // The callback holds `data` by reference, so it may be called only while this command is still
  // running.
  return apps::prepare_picked_package(data, home, *path, [&data](const std::string& id) -> Result<void> {
    TAMLIX_TRY(open_app(data, id, raise_main_route));
    return {};
  });
}

// The page engine can't be started afresh from inside the run.
Result<void> apps_restart_engine() {
  // Apart from this log line, the failure text is the command's whole effect: it tells the person
  // who clicked what to do.
  core::debug_linef("apps: restarting Tamlix (his click: the page engine loaded no app page)");
  return fail("quit Tamlix and open it again");
}

}  // namespace

// `navigate_main` is local to this source file; this is the same function under a name that other
// files can call.
Result<void> raise_main_route(const std::string& route) { return navigate_main(route); }

// The type given to `add` is the struct a request is read into and must match the handler's
// parameter. `apps_local` and `drawer_page_app_command` take no parameter, so a lambda accepts the
// empty arguments for them. A new command that reaches `navigate_main` must run on the pool too,
// or it would hold up the very thread it waits for.
void register_app_runtime_commands(core::CommandTable& table) {
  table.add<OpenArgs>("apps_open", apps_open, core::Runs::pool);
  table.add<ShowArgs>("apps_view_show", apps_view_show, core::Runs::pool);
  table.add<BoundsArgs>("apps_view_bounds", apps_view_bounds, core::Runs::pool);
  table.add<HideArgs>("apps_view_hide", apps_view_hide, core::Runs::pool);
  table.add<OpenArgs>("apps_pop_out", apps_pop_out, core::Runs::pool);
  table.add<OpenArgs>("apps_docs", apps_docs, core::Runs::pool);
  table.add<core::NoArgs>("apps_local", [](const core::NoArgs&) { return apps_local(); }, core::Runs::pool);
  table.add<core::NoArgs>("apps_local_add", apps_local_add, core::Runs::pool);
  table.add<core::NoArgs>("apps_pick_file", apps_pick_file, core::Runs::pool);
  table.add<core::PathArgs>("apps_local_remove", apps_local_remove, core::Runs::pool);
  table.add<core::PathArgs>("apps_local_reveal", apps_local_reveal, core::Runs::pool);
  table.add<LocalOpenArgs>("apps_local_open", apps_local_open, core::Runs::pool);
  table.add<OpenArgs>("apps_local_waiting", apps_local_waiting, core::Runs::pool);
  table.add<OpenArgs>("apps_local_load_build", apps_local_load_build, core::Runs::pool);
  table.add<core::NoArgs>(
      "drawer_page_app", [](const core::NoArgs&) { return drawer_page_app_command(); }, core::Runs::pool);
  table.add<RunArgs>("drawer_app_run", drawer_app_run_command, core::Runs::pool);
  table.add<core::NoArgs>("apps_restart_engine", apps_restart_engine, core::Runs::pool);
}

}  // namespace tamlix::app_runtime
