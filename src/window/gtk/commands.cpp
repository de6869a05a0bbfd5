// The window's own page commands, which need the toolkit.
#include "window/gtk/commands.hpp"

#include "core/command_table.hpp"
#include "window/gtk/app.hpp"
#include "window/gtk/clock_layer.hpp"
#include "window/gtk/control_tap.hpp"
#include "window/gtk/desktop_look.hpp"
#include "window/gtk/drawer_keys.hpp"
#include "window/gtk/glass.hpp"
#include "window/gtk/pages.hpp"

namespace tamlix::window::gtk {
namespace {

using core::Call;
using core::NoArgs;
using core::Runs;

struct ThemeArgs {
  std::string theme;
};
TAMLIX_ARGS(ThemeArgs, (theme, req));

// Only her_page is marked as required. The optionals keep an absent flag apart from false until
// the handler settles it.
struct PageShownArgs {
  bool her_page = false;
  std::optional<bool> browser_page;
  std::optional<bool> setup_page;
};
TAMLIX_ARGS(PageShownArgs, (her_page, req), (browser_page, opt), (setup_page, opt));

struct LineArgs {
  std::string line;
};
TAMLIX_ARGS(LineArgs, (line, req));

}  // namespace

// Every command here is registered to run on the main thread, because GTK may be touched only from
// there. Where a command acts for the calling view, the label comes from the Call, which the
// bridge fills in from the web view itself, and not from the page's arguments; a page therefore
// cannot name another view.
void register_gtk_commands(core::CommandTable& table) {
  table.add<NoArgs>("glass_backend", glass_backend_command, Runs::main);
  table.add<NoArgs>("desktop_look", desktop_look_answer, Runs::main);
  table.add<ThemeArgs>(
      "set_window_appearance",
      [](const ThemeArgs& a, const Call& call) { return set_window_appearance(call.webview_label, a.theme); },
      Runs::main);
  table.add<PageShownArgs>(
      "main_page_shown",
      [](const PageShownArgs& a) {
        // An absent flag counts as false: her_page alone, set to true, gives (true, false, false).
        return main_page_shown(a.her_page, a.browser_page.value_or(false), a.setup_page.value_or(false));
      },
      Runs::main);
  table.add<LineArgs>("portrait_trace", [](const LineArgs& a) { return portrait_trace(a.line); }, Runs::main);
  table.add<NoArgs>("drawer_has_keyboard", drawer_has_keyboard, Runs::main);
  table.add<NoArgs>(
      "page_take_keyboard", [](const NoArgs&, const Call& call) { return page_take_keyboard(call.webview_label); },
      Runs::main);
  table.add<NoArgs>(
      "page_claim_keyboard", [](const NoArgs&, const Call& call) { return page_claim_keyboard(call.webview_label); },
      Runs::main);
  table.add<NoArgs>("tap_allow_anywhere", tap_allow_anywhere, Runs::main);
  // The label goes along because set_clock_layer refuses every caller but "main".
  table.add<ClockLayerArgs>(
      "clock_layer", [](const ClockLayerArgs& a, const Call& call) { return set_clock_layer(call.webview_label, a); },
      Runs::main);
}

}  // namespace tamlix::window::gtk
