/*
 * Ties the page commands for held messages, turn undo, drafts, attachments and routes to the
 * functions that do the work. The command table fills one of the small argument structs and hands
 * it to a lambda, which adds what the page doesn't supply: the calling window's label, or
 * callbacks into this process. The hold, edit and withdraw commands go through live_hold_deps,
 * whose last callback drains with live_drain_deps, and that one starts turns through start_turn.
 */
#include "turn/commands_holds.hpp"

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "hq/leave_hq.hpp"
#include "page_watch/page_watch.hpp"
#include "turn/composer.hpp"
#include "turn/quick_lane.hpp"
#include "turn/report_turn.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/page_files.hpp"
#include "turn/turn_state.hpp"
#include "turn/turn_undo.hpp"

namespace tamlix::turn {

namespace {

using core::Call;
using core::NoArgs;
using core::Runs;

struct HoldArgs {
  std::string prompt;
  std::optional<std::string> ask_id;
};
TAMLIX_ARGS(HoldArgs, (prompt, req), (ask_id, opt));

struct HoldEditArgs {
  std::string id;
  std::string text;
};
TAMLIX_ARGS(HoldEditArgs, (id, req), (text, req));

struct HoldIdArgs {
  std::string id;
};
TAMLIX_ARGS(HoldIdArgs, (id, req));

struct TurnIdArgs {
  std::uint64_t turn_id = 0;
};
TAMLIX_ARGS(TurnIdArgs, (turn_id, req));

// The text may be left out; the handler then passes an empty string on for the main window.
struct DraftArgs {
  bool has_draft = false;
  std::optional<std::string> text;
};
TAMLIX_ARGS(DraftArgs, (has_draft, req), (text, opt));

struct FilesArgs {
  std::vector<core::json::Json> files;
};
TAMLIX_ARGS(FilesArgs, (files, req));

struct AskIdArgs {
  std::string ask_id;
};
TAMLIX_ARGS(AskIdArgs, (ask_id, req));

struct RouteArgs {
  std::string route;
};
TAMLIX_ARGS(RouteArgs, (route, req));

// TAMLIX_TRY returns early with the error when the config folder can't be had, so the page gets a
// failure and not an empty list.
Result<std::vector<HoldView>> holds_now() { return list_holds(holds_path(TAMLIX_TRY(core::app_config_dir()))); }

}  // namespace

// The fields are filled by position, so their order must match DrainDeps. The busy flag is wrapped
// in a lambda and so is read afresh at each call, not once when the struct is built.
DrainDeps live_drain_deps() {
  return DrainDeps{
      [] { return core::app_config_dir(); },
      [] { return BUSY().load(); },
      [](const std::string& prompt, const std::optional<std::string>& hold_id, const std::optional<std::string>& ask_id) {
        return start_turn(prompt, hold_id, ask_id);
      },
      report_turns_at_boundary,
      std::chrono::milliseconds(1000),
  };
}

HoldDeps live_hold_deps() {
  return HoldDeps{
      [] { return core::app_config_dir(); },
      [](const std::string& text, const std::optional<std::string>& ask_id) -> std::optional<std::uint64_t> {
        QuickTry quick = quick_lane_try(text, ask_id);
        // No id means the quick lane left the message alone, which is different from a turn it
        // took and numbered.
        if (!quick.taken) return std::nullopt;
        return quick.turn_id;
      },
      [] { (void)drain_holds(live_drain_deps(), 0); },
  };
}

void register_holds_commands(core::CommandTable& table) {
  table.add<HoldArgs>(
      "dovrin_hold", [](const HoldArgs& a) { return dovrin_hold(live_hold_deps(), a.prompt, a.ask_id); }, Runs::pool);
  table.add<NoArgs>("dovrin_holds", [] { return holds_now(); }, Runs::pool);
  table.add<HoldEditArgs>(
      "dovrin_hold_edit", [](const HoldEditArgs& a) { return dovrin_hold_edit(live_hold_deps(), a.id, a.text); },
      Runs::pool);
  table.add<HoldIdArgs>(
      "dovrin_hold_withdraw", [](const HoldIdArgs& a) { return withdraw_hold(live_hold_deps(), a.id); }, Runs::pool);
  table.add<TurnIdArgs>(
      "turn_changes",
      [](const TurnIdArgs& a) -> Result<TurnChanges> { return turn_changes(TAMLIX_TRY(undo_folders()), a.turn_id); },
      Runs::pool);
  // The window label comes from the call itself and not from the arguments, so the page sends only
  // a turn id.
  table.add<TurnIdArgs>(
      "turn_undo",
      [](const TurnIdArgs& a, const Call& call) { return turn_undo_from(call.webview_label, a.turn_id); },
      Runs::pool);
  table.add<DraftArgs>(
      "dovrin_composer_draft",
      [](const DraftArgs& a, const Call& call) -> Result<void> {
        // This goes first because it refuses a window without a composer; on that error the
        // handler returns before any text is noted.
        TAMLIX_TRY(dovrin_composer_draft(call.webview_label, a.has_draft));
        // The main page's words wait in the core for the hand-back if that page must be reloaded.
        if (call.webview_label == "main") page_watch::note_main_composer_text(a.text.value_or(""));
        return {};
      },
      Runs::main);
  table.add<FilesArgs>(
      "page_attachments_set",
      [](const FilesArgs& a, const Call& call) { return page_attachments_set(call.webview_label, a.files); },
      Runs::main);
  table.add<NoArgs>(
      "page_attachments_take", [](const NoArgs&, const Call& call) { return page_attachments_take(call.webview_label); },
      Runs::main);
  table.add<AskIdArgs>("open_ask_thread", [](const AskIdArgs& a) { return open_ask_thread(a.ask_id); }, Runs::main);
  table.add<RouteArgs>("open_main_route", [](const RouteArgs& a) { return open_main_route(a.route); }, Runs::main);
  table.add<NoArgs>("dovrin_report_turn", [] { return core::JsonText{dovrin_report_turn_json()}; }, Runs::main);
}

}  // namespace tamlix::turn
