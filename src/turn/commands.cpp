/*
 * Connects the calls a page can make to the code that runs, stops, holds and undoes turns. The
 * small structs describe the arguments of single commands, and register_turn_commands ties each
 * name to its handler and to where it runs, the main thread or the pool. Most handlers only pass
 * their arguments on, while dovrin_ask and append_turn have steps of their own here. Failures
 * travel back as a Result, mostly through TAMLIX_TRY, which leaves the function at the first
 * error.
 */
#include "turn/commands.hpp"

#include <fmt/format.h>

#include "context/small_routines.hpp"
#include "core/data_dir.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "hq/leave_hq.hpp"
#include "lists/transcript.hpp"
#include "page_watch/page_watch.hpp"
#include "turn/cancel.hpp"
#include "turn/composer.hpp"
#include "turn/holds.hpp"
#include "turn/live_holds.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/page_files.hpp"
#include "turn/quick_lane.hpp"
#include "turn/report_turn.hpp"
#include "turn/resume.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"
#include "turn/turn_undo.hpp"

namespace tamlix::turn {

namespace {

using core::Call;
using core::NoArgs;
using core::Runs;

// ask_id is optional because a held message need not belong to an ask.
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

// has_draft is kept apart from text because the text may be left out; a page can report that it
// has a draft without sending the words.
struct DraftArgs {
  bool has_draft = false;
  std::optional<std::string> text;
};
TAMLIX_ARGS(DraftArgs, (has_draft, req), (text, opt));

// The entries stay raw JSON and are handed to page_attachments_set unparsed.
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

// The path is worked out on each call, and a missing config folder comes back as an error, not as
// an empty list.
Result<std::vector<HoldView>> holds_now() { return list_holds(holds_path(TAMLIX_TRY(core::app_config_dir()))); }

}  // namespace

// Both checks come before the draft is cleared, so a refused prompt or a bad ask id leaves the
// draft mark as it was.
Result<std::uint64_t> dovrin_ask(const AskArgs& args) {
  const std::string prompt = TAMLIX_TRY(refuse_sign_in_code(args.prompt));
  const std::optional<std::string> ask_id = TAMLIX_TRY(context::valid_optional_id(args.ask_id));
  clear_composer_draft();
  return start_turn(prompt, std::nullopt, ask_id);
}

// Takes one of three ways: with a turn id the line is written for that turn, with action items but
// no id it goes through a full line input, and otherwise append_turn_now writes it. In all three
// the turn is returned even when no line was added, but the event goes out only for an added one.
Result<core::Turn> append_turn(const AppendTurnArgs& args) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const auto file = data / "transcript.jsonl";
  const std::int64_t now = core::unix_now_secs();
  if (args.turn_id) {
    auto written = TAMLIX_TRY(append_transcript_line(file, *args.turn_id, args.role, args.text, std::nullopt,
                                                      args.action_items, args.action_items_done, {}, now));
    // join_run_facts works on a list, hence the vector of one. It must run before the event so
    // that the pages and the caller get the same completed turn, and the turn is moved out only
    // after the event has used it.
    std::vector<core::Turn> one{std::move(written.turn)};
    join_run_facts(one, data);
    if (written.appended) emit_transcript_appended(one.front());
    return std::move(one.front());
  }
  lists::AppendOutcome written;
  // Either list is enough to come here. The ids are cleaned in this branch; the branch with a turn
  // id passes them on as they came.
  if (!args.action_items.empty() || !args.action_items_done.empty()) {
    lists::TurnLineInput in;
    in.role = args.role;
    in.text = args.text;
    in.action_items = lists::clean_ref_ids(args.action_items);
    in.action_items_done = lists::clean_ref_ids(args.action_items_done);
    in.ts = now;
    written = TAMLIX_TRY(append_turn_line(file, std::move(in)));
  } else {
    written = TAMLIX_TRY(turn::append_turn_now(data, args.role, args.text));
  }
  if (written.appended) emit_transcript_appended(written.turn);
  return std::move(written.turn);
}

Result<std::vector<core::Turn>> read_transcript(const ReadTranscriptArgs& args) {
  return read_transcript_view(TAMLIX_TRY(core::app_config_dir()), args.limit);
}

// Commands that may wait on a lock, a file or a process belong on the pool, since a wait on the
// main thread would hold up the app's windows.
void register_turn_commands(core::CommandTable& table) {
  // The door answers at once: the turn itself runs on its own thread.
  table.add<AskArgs>("dovrin_ask", dovrin_ask, core::Runs::main);
  // Only loads a flag, so it can answer on the main thread.
  table.add<core::NoArgs>("dovrin_busy", [](const core::NoArgs&) { return BUSY().load(); }, core::Runs::main);
  // Both wait on the transcript's lock and read whole files.
  table.add<AppendTurnArgs>("append_turn", append_turn, core::Runs::pool);
  table.add<ReadTranscriptArgs>("read_transcript", read_transcript, core::Runs::pool);
  table.add<core::NoArgs>("dovrin_resume_runs", [](const core::NoArgs&) { return resume_runs(); }, core::Runs::pool);
  // Stopping a run waits up to about two seconds for its process to go:
  // never on the main thread.
  table.add<CancelArgs>("dovrin_cancel", dovrin_cancel, core::Runs::pool);
  // live_hold_deps is called inside the handler, so each call gets its dependencies at that moment
  // and not at registration. The edit and withdraw commands do the same.
  table.add<HoldArgs>(
      "dovrin_hold", [](const HoldArgs& a) { return dovrin_hold(live_hold_deps(), a.prompt, a.ask_id); }, Runs::pool);
  table.add<NoArgs>("dovrin_holds", [] { return holds_now(); }, Runs::pool);
  table.add<HoldEditArgs>(
      "dovrin_hold_edit", [](const HoldEditArgs& a) { return dovrin_hold_edit(live_hold_deps(), a.id, a.text); },
      Runs::pool);
  table.add<HoldIdArgs>(
      "dovrin_hold_withdraw", [](const HoldIdArgs& a) { return withdraw_hold(live_hold_deps(), a.id); }, Runs::pool);
  // The return type is written out because TAMLIX_TRY can leave the lambda with an error while the
  // normal path gives the changes.
  table.add<TurnIdArgs>(
      "turn_changes",
      [](const TurnIdArgs& a) -> Result<TurnChanges> { return turn_changes(TAMLIX_TRY(undo_folders()), a.turn_id); },
      Runs::pool);
  // The label of the calling page goes along with the turn id, so the undo knows where it was
  // asked from.
  table.add<TurnIdArgs>(
      "turn_undo",
      [](const TurnIdArgs& a, const Call& call) { return turn_undo_from(call.webview_label, a.turn_id); },
      Runs::pool);
  table.add<DraftArgs>(
      "dovrin_composer_draft",
      [](const DraftArgs& a, const Call& call) -> Result<void> {
        // Comes first: if it fails, the error is returned and the words are not noted. For the
        // main page a missing text is then passed on as an empty string; for other pages the text
        // is not used.
        TAMLIX_TRY(dovrin_composer_draft(call.webview_label, a.has_draft));
        // The main page's words wait in the core for the hand-back if that page must be reloaded.
        if (call.webview_label == "main") page_watch::note_main_composer_text(a.text.value_or(""));
        return {};
      },
      Runs::main);
  // Set and take both use the label from the call itself, not an argument, so a page works with
  // the attachments under its own label.
  table.add<FilesArgs>(
      "page_attachments_set",
      [](const FilesArgs& a, const Call& call) { return page_attachments_set(call.webview_label, a.files); },
      Runs::main);
  table.add<NoArgs>(
      "page_attachments_take", [](const NoArgs&, const Call& call) { return page_attachments_take(call.webview_label); },
      Runs::main);
  table.add<AskIdArgs>("open_ask_thread", [](const AskIdArgs& a) { return open_ask_thread(a.ask_id); }, Runs::main);
  table.add<RouteArgs>("open_main_route", [](const RouteArgs& a) { return open_main_route(a.route); }, Runs::main);
  // The function already gives JSON, and JsonText carries it as that instead of as a plain string.
  table.add<NoArgs>("dovrin_report_turn", [] { return core::JsonText{dovrin_report_turn_json()}; }, Runs::main);
}

}  // namespace tamlix::turn
