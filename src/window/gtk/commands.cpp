// The window's own page commands, added to the table the window run installs.
#include "dispatch/handler.hpp"
#include "dispatch/table.hpp"
#include "shell/commands.hpp"
#include "window/gtk/control_tap.hpp"
#include "window/gtk/drawer_keys.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/pages.hpp"

namespace tamlix::window::gtk {

using dispatch::Call;
using dispatch::json_answer;

void install_commands() {
  dispatch::CommandTable table = shell::collect_commands();
  table.add_sync("glass_backend", [](const Call&) -> Result<std::string> {
    return dispatch::answer_of(glass_backend_command());
  });
  table.add_sync("set_window_appearance", [](const Call& call) -> Result<std::string> {
    auto theme = call.arg<std::string>("theme");
    if (!theme) return fail(theme.error());
    return json_answer(set_window_appearance(call.webview_label, *theme));
  });
  table.add_sync("main_page_shown", [](const Call& call) -> Result<std::string> {
    auto her = call.arg<bool>("herPage");
    if (!her) return fail(her.error());
    auto browser = call.arg<std::optional<bool>>("browserPage");
    if (!browser) return fail(browser.error());
    return json_answer(main_page_shown(*her, browser->value_or(false)));
  });
  table.add_sync("portrait_trace", [](const Call& call) -> Result<std::string> {
    auto line = call.arg<std::string>("line");
    if (!line) return fail(line.error());
    return json_answer(portrait_trace(*line));
  });
  table.add_sync("drawer_has_keyboard", [](const Call&) -> Result<std::string> {
    return dispatch::answer_of(drawer_has_keyboard());
  });
  table.add_sync("page_take_keyboard", [](const Call& call) -> Result<std::string> {
    return json_answer(page_take_keyboard(call.webview_label));
  });
  table.add_sync("page_claim_keyboard", [](const Call& call) -> Result<std::string> {
    return dispatch::answer_of(page_claim_keyboard(call.webview_label));
  });
  table.add_sync("tap_allow_anywhere", [](const Call&) -> Result<std::string> {
    return json_answer(tap_allow_anywhere());
  });
  dispatch::install_command_table(std::move(table));
}

}  // namespace tamlix::window::gtk
