// The window's own page commands, which need the toolkit.
#include "window/gtk/commands.hpp"

#include <future>
#include <memory>

#include "app_runtime/app_views.hpp"
#include "app_runtime/commands.hpp"
#include "apps/package_pick.hpp"
#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/window_port.hpp"
#include "hq/hq_place.hpp"
#include "hq/hq_setup.hpp"
#include "packages/local_apps.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/rig_dialogs.hpp"
#include "window/gtk/control_tap.hpp"
#include "window/gtk/drawer_keys.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/pages.hpp"

namespace tamlix::window::gtk {
namespace {

using core::Call;
using core::NoArgs;
namespace fs = std::filesystem;
using core::Runs;

struct ThemeArgs {
  std::string theme;
};
TAMLIX_ARGS(ThemeArgs, (theme, req));

struct PageShownArgs {
  bool her_page = false;
  std::optional<bool> browser_page;
};
TAMLIX_ARGS(PageShownArgs, (her_page, req), (browser_page, opt));

struct LineArgs {
  std::string line;
};
TAMLIX_ARGS(LineArgs, (line, req));

// A folder picker: folders only, one; for HQ a new one may be made.
void choose_folder_panel(const std::string& message, bool may_create,
                         std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(message.c_str(), find_window("main"), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Choose", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), may_create ? TRUE : FALSE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  run_file_chooser(GTK_FILE_CHOOSER_DIALOG(dialog), [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
    done(paths && !paths->empty() ? std::optional<std::string>(paths->front()) : std::nullopt);
  });
}

using Panel = std::function<void(std::function<void(std::optional<std::string>)> done)>;

// Waits on a task thread for the picker shown on the main thread; a picker
// that never got shown (the program quitting) answers as a cancel.
Result<std::optional<std::string>> wait_for_panel(Panel panel) {
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  TAMLIX_TRY(core::post_to_main_thread([answer, panel = std::move(panel)] {
    panel([answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
  }));
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return std::optional<std::string>();
  }
}

Result<std::optional<std::string>> pick_folder(std::string message, bool may_create) {
  return wait_for_panel([message = std::move(message), may_create](std::function<void(std::optional<std::string>)> done) {
    choose_folder_panel(message, may_create, std::move(done));
  });
}

Result<std::optional<std::string>> setup_pick_root(const NoArgs&) {
  auto home = TAMLIX_TRY(core::owner_home_dir());
  auto path = TAMLIX_TRY(pick_folder(std::string(hq::kPickerMessage), true));
  if (!path) return path;
  return std::optional<std::string>(hq::picked_hq_root(*path, home));
}

// Apps → Local's "Add a folder…": the folder checked and listed, not run.
Result<std::optional<std::string>> apps_local_add(const NoArgs&) {
  const auto dirs = TAMLIX_TRY(core::data_and_home_dirs());
  auto path = TAMLIX_TRY(pick_folder("Choose an app's folder (the one with manifest.json in it)", false));
  if (!path) return path;
  const core::Entry added = TAMLIX_TRY(packages::add_local_app(dirs.data_dir, dirs.home, *path, "added"));
  return std::optional<std::string>(added.path);
}

// The open panel for a package: files only, one at a time.
void choose_package_panel(std::function<void(std::optional<std::string>)> done) {
  choose_one_file(find_window("main"), "Choose an app package (.vapp) to install", std::move(done));
}

// A web extension is a folder, a .zip or a .crx: the chooser opens a file, or
// takes the folder it shows. Nothing is installed here.
void choose_extension_panel(std::function<void(std::optional<std::string>)> done) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new("Choose a web extension: its folder, a .zip or a .crx",
                                                  find_window("main"), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "Use this _folder", GTK_RESPONSE_OK, "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  run_file_chooser(GTK_FILE_CHOOSER_DIALOG(dialog), [done = std::move(done)](std::optional<std::vector<std::string>> paths) {
    done(paths && !paths->empty() ? std::optional<std::string>(paths->front()) : std::nullopt);
  });
}

// The package is read where it lies; its bytes never cross to the page.
Result<std::optional<apps::StoreListing>> apps_pick_file(const NoArgs&) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const std::optional<std::string> path = TAMLIX_TRY(wait_for_panel(choose_package_panel));
  if (!path) return std::optional<apps::StoreListing>();
  if (fs::path(*path).extension() != ".vapp") return fail("that isn't a .vapp");
  const auto home = TAMLIX_TRY(core::owner_home_dir());
  return apps::prepare_picked_package(data, home, *path, [&data](const std::string& id) -> Result<void> {
    TAMLIX_TRY(app_runtime::open_app(data, id, app_runtime::raise_main_route));
    return {};
  });
}

}  // namespace

void register_gtk_commands(core::CommandTable& table) {
  table.add<NoArgs>("glass_backend", glass_backend_command, Runs::main);
  table.add<NoArgs>(
      "browser_extension_pick", [](const NoArgs&) { return wait_for_panel(choose_extension_panel); }, Runs::pool);
  table.add<ThemeArgs>(
      "set_window_appearance",
      [](const ThemeArgs& a, const Call& call) { return set_window_appearance(call.webview_label, a.theme); },
      Runs::main);
  table.add<PageShownArgs>(
      "main_page_shown",
      [](const PageShownArgs& a) { return main_page_shown(a.her_page, a.browser_page.value_or(false)); }, Runs::main);
  table.add<LineArgs>("portrait_trace", [](const LineArgs& a) { return portrait_trace(a.line); }, Runs::main);
  table.add<NoArgs>("drawer_has_keyboard", drawer_has_keyboard, Runs::main);
  table.add<NoArgs>(
      "page_take_keyboard", [](const NoArgs&, const Call& call) { return page_take_keyboard(call.webview_label); },
      Runs::main);
  table.add<NoArgs>(
      "page_claim_keyboard", [](const NoArgs&, const Call& call) { return page_claim_keyboard(call.webview_label); },
      Runs::main);
  table.add<NoArgs>("tap_allow_anywhere", tap_allow_anywhere, Runs::main);
  table.add<NoArgs>("setup_pick_root", setup_pick_root, Runs::pool);
  table.add<NoArgs>("apps_local_add", apps_local_add, Runs::pool);
  table.add<NoArgs>("apps_pick_file", apps_pick_file, Runs::pool);
}

}  // namespace tamlix::window::gtk
