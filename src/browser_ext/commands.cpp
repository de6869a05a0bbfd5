/*
 * Connects the pages' extension commands to the functions that do the work. The list, install,
 * enable and remove commands answer the extension list as JSON, so a page can redraw from the
 * reply without asking again. Commands that touch files or open the chooser run on the pool; the
 * options and action commands, which do no such work, run on the main thread. The store and
 * release commands answer with the support check alone.
 */
#include "browser_ext/commands.hpp"

#include "browser_ext/extension_commands.hpp"
#include "browser_ext/extension_list.hpp"
#include "core/data_dir.hpp"
#include "core/window_port.hpp"

namespace tamlix::browser_ext {

namespace {

struct EnableArgs {
  std::string id;
  bool enabled = false;
};
TAMLIX_ARGS(EnableArgs, (id, req), (enabled, req));

struct ActionRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
TAMLIX_RECORD(ActionRect, (x), (y), (width), (height));

struct ActionArgs {
  std::string id;
  ActionRect rect;
};
TAMLIX_ARGS(ActionArgs, (id, req), (rect, req));

// Shared by the list, install, enable and remove commands, so that their replies have one shape.
Result<core::JsonText> list_reply(const ExtensionList& list) { return core::JsonText{browser_extensions_json(list)}; }

}  // namespace

void register_browser_ext_commands(core::CommandTable& table) {
  // A web extension is a folder, a .zip or a .crx; nothing is installed here.
  table.add<core::NoArgs>(
      "browser_extension_pick",
      [](const core::NoArgs&) {
        // Answers the chosen path only; the page passes it to browser_extension_install as a
        // second step.
        return core::choose_path(
            {"Choose a web extension: its folder, a .zip or a .crx", core::ChooseWhat::file_or_folder});
      },
      core::Runs::pool);
  table.add<core::NoArgs>(
      "browser_extensions",
      []() -> Result<core::JsonText> { return list_reply(TAMLIX_TRY(read_extension_list())); }, core::Runs::pool);
  table.add<core::PathArgs>(
      "browser_extension_install",
      [](const core::PathArgs& a) -> Result<core::JsonText> {
        // The inner TAMLIX_TRY comes first: without a config folder the command ends with that
        // error before anything is installed.
        return list_reply(TAMLIX_TRY(extension_install(TAMLIX_TRY(core::app_config_dir()), a.path)));
      },
      core::Runs::pool);
  table.add<EnableArgs>(
      "browser_extension_enable",
      [](const EnableArgs& a) -> Result<core::JsonText> {
        // Carries the wanted state rather than a toggle, so a repeated call leaves the extension
        // where it is.
        return list_reply(TAMLIX_TRY(extension_enable(TAMLIX_TRY(core::app_config_dir()), a.id, a.enabled)));
      },
      core::Runs::pool);
  table.add<core::IdArgs>(
      "browser_extension_remove",
      [](const core::IdArgs& a) -> Result<core::JsonText> {
        return list_reply(TAMLIX_TRY(extension_remove(TAMLIX_TRY(core::app_config_dir()), a.id)));
      },
      core::Runs::pool);
  // Nothing is loaded on this system, so no extension has an options page or an action to show.
  table.add<core::IdArgs>("browser_extension_options", [](const core::IdArgs&) -> Result<void> { return {}; }, core::Runs::main);
  table.add<ActionArgs>(
      "browser_extension_action",
      [](const ActionArgs&) -> Result<void> {
        // The id and the rectangle are required but do not affect the answer, which depends on
        // whether the main window is open.
        if (!core::window_is_open("main")) return core::fail("the main window is not open");
        return {};
      },
      core::Runs::main);
  // The address is not looked at here; the support reason, if there is one, comes back as the
  // command's error.
  table.add<core::UrlArgs>(
      "browser_extension_from_store", [](const core::UrlArgs&) -> Result<void> { return extension_host_needed(); },
      core::Runs::pool);
  table.add<core::NoArgs>("browser_extension_get_okta", [] { return extension_host_needed(); }, core::Runs::pool);
  table.add<core::NoArgs>("browser_extension_get_ubol", [] { return extension_host_needed(); }, core::Runs::pool);
}

}  // namespace tamlix::browser_ext
