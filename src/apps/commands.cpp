/*
 * Answers the pages' commands about apps: listing, preparing, installing, removing, routines and
 * opening the store. The handlers are thin: they check arguments, find the data folder, pass the
 * work to the apps, store or packages code and hand back its result or the first error. Installing
 * takes two steps, a prepare command and then apps_install with the token of what was prepared, or
 * apps_cancel to drop it. Handlers that change the installed apps send out the new list only after
 * the change has succeeded. register_apps_commands ties each name to its handler and to the thread
 * it runs on.
 */
#include "apps/commands.hpp"

#include <string>

#include <fmt/format.h>

#include "apps/app_list.hpp"
#include "apps/developer_mode.hpp"
#include "apps/install.hpp"
#include "apps/native_apps.hpp"
#include "apps/installed.hpp"
#include "apps/prepared.hpp"
#include "apps/deep_links.hpp"
#include "apps/routines.hpp"
#include "apps/store_installs.hpp"
#include "apps/store_page.hpp"
#include "store/zorv_store.hpp"
#include "apps/uninstall.hpp"
#include "core/app_log.hpp"
#include "core/events.hpp"
#include "packages/local_apps.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/json.hpp"
#include "core/window_port.hpp"

namespace tamlix::apps {
namespace {

struct TargetArgs {
  std::string target;
};
TAMLIX_ARGS(TargetArgs, (target, req));

struct BytesArgs {
  std::vector<std::uint8_t> bytes;
};
TAMLIX_ARGS(BytesArgs, (bytes, req));

struct TokenArgs {
  std::string token;
};
TAMLIX_ARGS(TokenArgs, (token, req));

struct InstallArgs {
  std::string token;
  // Absent counts as false: apps_install replaces only when this is given as true.
  std::optional<bool> replace;
};
TAMLIX_ARGS(InstallArgs, (token, req), (replace, opt));

struct RoutineSetArgs {
  std::string id;
  std::string routine;
  std::string at;
  std::optional<std::string> days;
};
TAMLIX_ARGS(RoutineSetArgs, (id, req), (routine, req), (at, req), (days, opt));

struct RoutineArgs {
  std::string id;
  std::string routine;
};
TAMLIX_ARGS(RoutineArgs, (id, req), (routine, req));

struct ModeArgs {
  std::optional<bool> on;
};
TAMLIX_ARGS(ModeArgs, (on, opt));

// The switch always shows what is stored.
Result<bool> apps_developer_mode(const ModeArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  // No value means a plain read. With one, the write comes first and a failed write is returned as
  // the error, so the switch is not answered with a state that was not saved.
  if (a.on) TAMLIX_TRY(write_developer_mode(data, *a.on));
  return developer_mode_on(data);
}

struct AutostartArgs {
  std::string id;
  bool on = false;
};
TAMLIX_ARGS(AutostartArgs, (id, req), (on, req));

Result<std::vector<AppRoutine>> apps_routines() {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return list_app_routines(data);
}

Result<AppRoutine> apps_routine_set(const RoutineSetArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return set_app_routine(data, a.id, a.routine, a.at, a.days);
}

Result<void> apps_routine_clear(const RoutineArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return timers::clear_app_routine_time(data, a.id, a.routine);
}

// The setting is changed before the list goes out, because emit_apps_changed reads the autostart
// state from disk; a failed change returns early and sends nothing.
Result<void> apps_native_autostart(const AutostartArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  TAMLIX_TRY(set_native_autostart(data, a.id, a.on));
  emit_apps_changed(data);
  return {};
}

Result<void> apps_native_quit(const core::IdArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  TAMLIX_TRY(quit_native_app(data, a.id));
  emit_apps_changed(data);
  return {};
}

// The page sends the package's contents instead of a path, so they are parsed from memory and
// their own length is passed on as the size: 2,048 bytes in means 2048 given to check_package.
Result<StoreListing> apps_prepare_file(const BytesArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const std::string bytes(a.bytes.begin(), a.bytes.end());
  auto package = TAMLIX_TRY(packages::read_package_bytes(bytes));
  return check_package(dirs.data_dir, dirs.home, std::move(package), bytes.size(), std::nullopt, "file", {});
}

// No waiting file is a normal answer, an empty optional and not an error, so a page can ask
// without knowing. A file that can't be prepared is noted together with its reason before the same
// reason goes back to the page.
Result<std::optional<StoreListing>> apps_take_pending_file() {
  auto path = take_pending_file();
  if (!path) return std::optional<StoreListing>();
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  auto listing = prepare_package_path(dirs.data_dir, dirs.home, *path, std::nullopt, "file", {});
  if (!listing) {
    remember_unshared_package(*path, listing.error());
    return fail(listing.error());
  }
  return std::optional(std::move(*listing));
}

// Takes a package only: the checked source can also be something else, which is refused before any
// pending state is set.
Result<void> apps_show_file(const core::PathArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  auto source = TAMLIX_TRY(packages::check_source_folder(dirs.data_dir, dirs.home, a.path));
  const auto* package = std::get_if<packages::SourcePackage>(&source);
  if (!package) return fail("that isn't a .vapp");
  // Stored before the window is raised and the event sent, so a page that reacts at once with
  // apps_take_pending_file finds the path.
  set_pending_file(package->path);
  // Only the App Store takes this Tamlix's apps until company stores can be set up.
  (void)core::post_to_main_thread([] {
    if (auto raised = core::raise_main_at("#/appstore"); !raised) core::debug_linef("apps: {}", raised.error());
  });
  core::json::Json payload = core::json::Json::object();
  payload["file"] = true;
  core::emit_or_log("dovrin://app-get", payload);
  return {};
}

// An app already on screen is closed before its build is replaced, and only if the token's app is
// installed; a first install has nothing to close. The reply is the app's entry from the newly
// built list, or null if it is not there.
Result<core::json::Json> apps_install(const AppScreens& screens, const InstallArgs& a) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  if (auto id = prepared_app_id(a.token); id && find_installed_app(dirs.data_dir, *id) && screens.close_app)
    screens.close_app(*id, "updating");
  auto installed = a.replace.value_or(false) ? install_replacing(dirs.data_dir, dirs.home, a.token)
                                             : install_prepared(dirs.data_dir, dirs.home, a.token);
  if (!installed) return fail(installed.error());
  core::debug_linef("apps: installed {} build {}", installed->id, installed->build);
  emit_apps_changed(dirs.data_dir);
  for (core::json::Json& entry : app_origin_entries(dirs.data_dir, dirs.home))
    if (entry["id"] == installed->id) return std::move(entry);
  return core::json::Json();
}

// Closes the app's screens before its removal, without checking that the id is installed; the list
// goes out only if the removal succeeds.
Result<void> apps_uninstall(const AppScreens& screens, const core::IdArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  if (screens.close_app) screens.close_app(a.id, "uninstalled");
  TAMLIX_TRY(remove_installed_app(data, a.id));
  emit_apps_changed(data);
  return {};
}

struct OptionalIdArgs {
  std::optional<std::string> id;
};
TAMLIX_ARGS(OptionalIdArgs, (id, opt));

// An unusable id and an app without a share link both give null, so the page need not handle an
// error for either; apps_show_listing below fails on a bad id instead.
Result<core::json::Json> apps_share_link(const core::IdArgs& a) {
  const auto id = store::clean_app_id(a.id);
  if (!id) return core::json::Json();
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  const auto link = store::share_link_of(dirs.data_dir, dirs.home, *id);
  if (!link) return core::json::Json();
  return core::json::Json{{"link", link->link}, {"name", link->name}};
}

Result<core::json::Json> apps_show_listing(const core::IdArgs& a) {
  const auto id = store::clean_app_id(a.id);
  if (!id) return fail("not an app id");
  show_listing(*id, true);
  return core::json::Json();
}

// A usable id goes through emit_app_get, which remembers it, raises the window and tells the page.
// A missing or unusable id opens the store's front page, and there a window that can't be raised
// fails the command. On success the reply is the route.
Result<std::string> zorv_store_open(const OptionalIdArgs& a) {
  if (const auto id = a.id ? store::clean_app_id(*a.id) : std::nullopt) {
    emit_app_get(*id);
    return "#/appstore/app/" + *id;
  }
  TAMLIX_TRY(core::raise_main_at("#/appstore"));
  return std::string("#/appstore");
}

Result<core::json::Json> apps_list() {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return app_origin_entries(dirs.data_dir, dirs.home);
}

// An app that is not installed answers null, as apps_card_face does for a target without a face.
Result<core::json::Json> apps_screens(const core::IdArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  auto app = find_installed_app(data, a.id);
  return app ? app->screens : core::json::Json();
}

Result<core::json::Json> apps_card_face(const TargetArgs& a) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  auto face = app_face(data, core::home_dir(), a.target);
  return face ? core::json::to_value(*face) : core::json::Json();
}

// The id is checked before a folder is looked up or a store asked; apps_prepare_update and
// apps_copies keep the same order.
Result<StoreListing> apps_prepare(const core::IdArgs& a) {
  if (!core::is_valid_app_id(a.id)) return fail("not an app id");
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return prepare_store_install(dirs.data_dir, dirs.home, a.id);
}

Result<core::json::Json> apps_prepare_update(const core::IdArgs& a) {
  if (!core::is_valid_app_id(a.id)) return fail("not an app id");
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return prepare_store_update(dirs.data_dir, dirs.home, a.id);
}

Result<core::json::Json> apps_updates() {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  return store_updates(dirs.data_dir, dirs.home);
}

Result<core::json::Json> apps_copies(const core::IdArgs& a) {
  if (!core::is_valid_app_id(a.id)) return fail("not an app id");
  const auto data = TAMLIX_TRY(core::app_config_dir());
  return app_copies(data, core::home_dir(), a.id);
}

struct ThemeArgs {
  std::optional<std::string> theme;
};
TAMLIX_ARGS(ThemeArgs, (theme, opt));

// Never refused: a store that can't be shown says why in the reply.
Result<core::json::Json> apps_store(const ThemeArgs& a) {
  try {
    const auto data = core::app_config_dir();
    // A data folder that can't be found becomes an empty path, so the page is still attempted; a
    // standard exception on the way turns into the unavailable page with its message.
    return store_page_source(data ? *data : std::filesystem::path(), core::home_dir(), a.theme);
  } catch (const std::exception& e) {
    return store_page_unavailable(e.what());
  }
}

}  // namespace

struct SummonArgs {
  std::string ask_id;
  std::optional<std::string> placeholder;
};
TAMLIX_ARGS(SummonArgs, (ask_id, req), (placeholder, opt));

// The pool is for handlers that read files or may wait on the network. The two on the main thread,
// apps_show_listing and zorv_store_open, call window code directly; a handler on the pool has to
// post a raise of the main window, as apps_show_file does.
void register_apps_commands(core::CommandTable& table, AppScreens screens) {
  table.add<SummonArgs>("dovrin_summon", [](const SummonArgs& a) { return dovrin_summon(a.ask_id, a.placeholder); },
                        core::Runs::pool);
  // Each reads the apps' files afresh, so none runs on the main thread.
  table.add<core::NoArgs>("apps_list", apps_list, core::Runs::pool);
  // It checks the store's list and may download its catalog.
  table.add<core::IdArgs>("apps_share_link", apps_share_link, core::Runs::pool);
  table.add<core::IdArgs>("apps_show_listing", apps_show_listing, core::Runs::main);
  table.add<OptionalIdArgs>("zorv_store_open", zorv_store_open, core::Runs::main);
  table.add<core::IdArgs>("apps_screens", apps_screens, core::Runs::pool);
  table.add<TargetArgs>("apps_card_face", apps_card_face, core::Runs::pool);
  table.add<BytesArgs>("apps_prepare_file", apps_prepare_file, core::Runs::pool);
  table.add<core::NoArgs>("apps_take_pending_file", apps_take_pending_file, core::Runs::pool);
  table.add<core::NoArgs>("apps_take_pending", [] { return take_pending_app(); }, core::Runs::pool);
  table.add<core::PathArgs>("apps_show_file", apps_show_file, core::Runs::pool);
  // Each may fetch a store's list, catalog and packages.
  table.add<core::IdArgs>("apps_prepare", apps_prepare, core::Runs::pool);
  table.add<core::IdArgs>("apps_prepare_update", apps_prepare_update, core::Runs::pool);
  table.add<core::NoArgs>("apps_updates", apps_updates, core::Runs::pool);
  table.add<core::IdArgs>("apps_copies", apps_copies, core::Runs::pool);
  table.add<ThemeArgs>("apps_store", apps_store, core::Runs::pool);
  table.add<TokenArgs>("apps_cancel", [](const TokenArgs& a) { cancel_prepared(a.token); }, core::Runs::pool);
  // The Routines page reads the list again after each change: these emit nothing.
  table.add<core::NoArgs>("apps_routines", apps_routines, core::Runs::pool);
  table.add<RoutineSetArgs>("apps_routine_set", apps_routine_set, core::Runs::pool);
  table.add<RoutineArgs>("apps_routine_clear", apps_routine_clear, core::Runs::pool);
  table.add<ModeArgs>("apps_developer_mode", apps_developer_mode, core::Runs::pool);
  table.add<AutostartArgs>("apps_native_autostart", apps_native_autostart, core::Runs::pool);
  table.add<core::IdArgs>("apps_native_quit", apps_native_quit, core::Runs::pool);
  // screens is captured by value because the command outlives this call; a reference would be left
  // pointing at a dead parameter.
  table.add<InstallArgs>(
      "apps_install", [screens](const InstallArgs& a) { return apps_install(screens, a); }, core::Runs::pool);
  table.add<core::IdArgs>(
      "apps_uninstall", [screens](const core::IdArgs& a) { return apps_uninstall(screens, a); }, core::Runs::pool);
}

}  // namespace tamlix::apps
