/*
 * Enters the commands of the lists area into the program's command table. A typical command pairs
 * an argument struct, whose TAMLIX_ARGS line names its fields, with a small lambda that finds the
 * HQ folder and hands over to the function doing the work; a folder that cannot be resolved ends
 * the command before that function runs. The folder comes from an optional argument, from the
 * settings alone, or from a required argument that goes through page_hq_root.
 * register_lists_commands is the single entry and calls the group functions in turn; no state is
 * kept here.
 */
#include "lists/commands.hpp"

#include "lists/activity.hpp"
#include "lists/ask_settle.hpp"
#include "lists/ask_threads.hpp"
#include "lists/asks.hpp"
#include "lists/hq_root.hpp"
#include "lists/queue.hpp"
#include "lists/routines.hpp"
#include "lists/queue_change.hpp"
#include "lists/queue_kick.hpp"
#include "lists/report_bodies.hpp"
#include "lists/todo.hpp"
#include "lists/try_list.hpp"
#include "lists/todo_commands.hpp"
#include "core/data_dir.hpp"
#include "core/events.hpp"
#include "core/window_port.hpp"
#include "hq/commands.hpp"
#include "reports/report_paths.hpp"

namespace tamlix::lists {
namespace {

using core::Runs;

struct ReadQueueArgs {
  std::optional<std::string> hq_root;
  std::int64_t limit = 0;
  bool include_dismissed = false;
};
TAMLIX_ARGS(ReadQueueArgs, (hq_root, opt), (limit, def), (include_dismissed, def));

struct HqArgs {
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(HqArgs, (hq_root, opt));

struct AppendQueueArgs {
  std::optional<std::string> hq_root;
  std::string text;
  std::string kind;
  std::optional<std::string> to;
  std::optional<std::string> re;
  std::optional<std::string> answers;
  std::optional<std::string> project;
};
TAMLIX_ARGS(AppendQueueArgs, (hq_root, opt), (text, req), (kind, def), (to, opt), (re, opt), (answers, opt), (project, opt));

// A row is named by its words, with `added` as an optional second mark; there is no row id.
// Deleting and dismissing share this shape.
struct QueueRowArgs {
  std::optional<std::string> hq_root;
  std::string text;
  std::optional<std::string> added;
};
TAMLIX_ARGS(QueueRowArgs, (hq_root, opt), (text, req), (added, opt));

struct EditQueueArgs {
  std::optional<std::string> hq_root;
  std::string text;
  std::optional<std::string> added;
  std::string new_text;
};
TAMLIX_ARGS(EditQueueArgs, (hq_root, opt), (text, req), (added, opt), (new_text, req));

// Has no hq_root field, so a caller cannot name another folder for queue_set_status.
struct SetStatusArgs {
  std::string text;
  std::optional<std::string> added;
  std::string to;
};
TAMLIX_ARGS(SetStatusArgs, (text, req), (added, opt), (to, req));

void register_queue_commands(core::CommandTable& table) {
  // "read_queue" is the runs area's: its rows carry the live board's states.
  table.add<HqArgs>("read_routines", [](const HqArgs& a) { return read_routines(a.hq_root); }, Runs::pool);
  // The return type is written out because TAMLIX_TRY can leave the lambda early with an error;
  // the other lambdas that use it do the same.
  table.add<HqArgs>(
      "read_queue_counts",
      [](const HqArgs& a) -> Result<QueueCounts> { return read_queue_counts(TAMLIX_TRY(core::command_hq_root(a.hq_root))); }, Runs::pool);
  table.add<ReadQueueArgs>(
      "read_queue_done",
      [](const ReadQueueArgs& a) -> Result<std::vector<core::QueueItem>> {
        return read_queue_done(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.limit);
      },
      Runs::pool);
  table.add<AppendQueueArgs>(
      "append_queue_item",
      [](const AppendQueueArgs& a) -> Result<void> {
        // The braces fill QueueRowFields by position: to, re, answers, project. All four have the
        // same type here, so a changed order would still compile and put values in the wrong
        // fields.
        return append_queue_item(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.text, a.kind, QueueRowFields{a.to, a.re, a.answers, a.project});
      },
      Runs::pool);
  table.add<EditQueueArgs>(
      "edit_queue_item",
      [](const EditQueueArgs& a) -> Result<std::string> {
        return edit_queue_item(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.text, a.added, a.new_text);
      },
      Runs::pool);
  table.add<QueueRowArgs>(
      "delete_queue_item",
      [](const QueueRowArgs& a) -> Result<std::string> {
        return delete_queue_item(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.text, a.added);
      },
      Runs::pool);
  table.add<QueueRowArgs>(
      "dismiss_queue_item",
      [](const QueueRowArgs& a) -> Result<DismissOutcome> {
        return dismiss_queue_item(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.text, a.added);
      },
      Runs::pool);
  // The owner's Retry and Dismiss work in the HQ of the settings only.
  table.add<SetStatusArgs>(
      "queue_set_status",
      [](const SetStatusArgs& a) -> Result<std::string> {
        return set_row_status(TAMLIX_TRY(core::command_hq_root(std::nullopt)), a.text, a.added, a.to);
      },
      Runs::pool);
  table.add<HqArgs>(
      "clear_done_queue_items",
      [](const HqArgs& a) -> Result<std::string> { return clear_done_queue_items(TAMLIX_TRY(core::command_hq_root(a.hq_root))); },
      Runs::pool);
}

// Names the item by file path and words, where SetArgs uses an id. The path goes through
// page_todo_path before it is used.
struct ToggleArgs {
  std::string path;
  std::string text;
  bool from_checked = false;
};
TAMLIX_ARGS(ToggleArgs, (path, req), (text, req), (from_checked, req));

struct AddArgs {
  std::string text;
  std::optional<std::string> project;
  std::optional<std::string> due;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(AddArgs, (text, req), (project, opt), (due, opt), (hq_root, opt));

// `checked` is required in spite of its initialiser: leaving it out is an error and is not read as
// false.
struct SetArgs {
  std::string id;
  bool checked = false;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(SetArgs, (id, req), (checked, req), (hq_root, opt));

struct EditArgs {
  std::string id;
  std::string text;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(EditArgs, (id, req), (text, req), (hq_root, opt));

// Leaving `due` out is a valid call and reaches action_item_due_body as an empty optional, which
// differs from an empty string.
struct DueArgs {
  std::string id;
  std::optional<std::string> due;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(DueArgs, (id, req), (due, opt), (hq_root, opt));

// A missing `ids` and an empty list are two different values; both are handed to action_item_clear
// unchanged and must not be folded into one.
struct ClearArgs {
  std::optional<std::vector<std::string>> ids;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(ClearArgs, (ids, opt), (hq_root, opt));

struct DismissArgs {
  std::string id;
  std::optional<std::string> why;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(DismissArgs, (id, req), (why, opt), (hq_root, opt));

struct OpenArgs {
  std::optional<std::string> id;
};
TAMLIX_ARGS(OpenArgs, (id, opt));

struct TryTickArgs {
  std::string id;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(TryTickArgs, (id, req), (hq_root, opt));

// A TODO file named by path: only one inside the saved HQ folder.
Result<std::filesystem::path> page_todo_path(const std::string& path) {
  return confine_todo_path(path, TAMLIX_TRY(core::command_hq_root(std::nullopt)));
}

void register_todo_commands(core::CommandTable& table) {
  table.add<core::PathArgs>(
      "read_todo",
      [](const core::PathArgs& a) -> Result<std::optional<std::vector<ActionItem>>> { return read_todo_file(TAMLIX_TRY(page_todo_path(a.path))); },
      Runs::pool);
  table.add<core::PathArgs>(
      "create_todo_if_absent",
      [](const core::PathArgs& a) -> Result<bool> { return create_todo_if_absent(TAMLIX_TRY(page_todo_path(a.path))); }, Runs::pool);
  table.add<ToggleArgs>(
      "toggle_todo",
      [](const ToggleArgs& a) -> Result<bool> { return toggle_todo(TAMLIX_TRY(page_todo_path(a.path)), a.text, a.from_checked); },
      Runs::pool);
  table.add<HqArgs>(
      "read_action_items",
      [](const HqArgs& a) -> Result<ActionItems> { return read_todo_items(TAMLIX_TRY(core::command_hq_root(a.hq_root))); }, Runs::pool);
  table.add<AddArgs>(
      "action_item_add",
      [](const AddArgs& a) -> Result<ActionItem> {
        return action_item_add_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.text, a.project, a.due);
      },
      Runs::pool);
  table.add<SetArgs>(
      "action_item_set",
      [](const SetArgs& a) -> Result<ActionItem> { return action_item_set_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id, a.checked); },
      Runs::pool);
  table.add<EditArgs>(
      "action_item_edit",
      [](const EditArgs& a) -> Result<ActionItem> { return action_item_edit_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id, a.text); },
      Runs::pool);
  table.add<DueArgs>(
      "action_item_due",
      [](const DueArgs& a) -> Result<ActionItem> { return action_item_due_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id, a.due); },
      Runs::pool);
  table.add<ClearArgs>(
      "action_item_clear",
      [](const ClearArgs& a) -> Result<ClearedItems> { return action_item_clear(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.ids); },
      Runs::pool);
  table.add<DismissArgs>(
      "action_item_dismiss",
      [](const DismissArgs& a) -> Result<ActionItem> {
        return action_item_dismiss_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id, a.why);
      },
      Runs::pool);
  table.add<HqArgs>(
      "read_try_list", [](const HqArgs& a) -> Result<TryList> { return read_try_list(TAMLIX_TRY(core::command_hq_root(a.hq_root))); },
      Runs::pool);
  table.add<TryTickArgs>(
      "try_tick", [](const TryTickArgs& a) -> Result<bool> { return try_tick(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id); },
      Runs::pool);
  // The page scrolls to the item when it gets the route.
  table.add<OpenArgs>(
      "open_action_items",
      [](const OpenArgs& a) -> Result<void> {
        // Checked first, so that a call without a window gets an error instead of a broadcast that
        // no window receives. This command runs on the main thread, unlike the others added in
        // this group, and reads no HQ file.
        if (!core::has_window()) return fail("the main window is not open");
        return core::broadcast_navigate(action_items_route(a.id));
      },
      Runs::main);
}

// `hq_root` is a required string here, not an optional one, and goes through page_hq_root. A
// `limit` of 0 means the cap of 60 once it reaches parse_asks_file, and 100 is cut to 60 as well.
struct ReadAsksArgs {
  std::string hq_root;
  std::uint32_t limit = 0;
};
TAMLIX_ARGS(ReadAsksArgs, (hq_root, req), (limit, req));

struct ReadDecisionsArgs {
  std::string hq_root;
  std::int64_t since_unix = 0;
  std::uint32_t limit = 0;
};
TAMLIX_ARGS(ReadDecisionsArgs, (hq_root, req), (since_unix, req), (limit, req));

struct AnswerArgs {
  std::string id;
  std::string reply;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(AnswerArgs, (id, req), (reply, req), (hq_root, opt));

struct AskDismissArgs {
  std::string id;
  std::string why;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(AskDismissArgs, (id, req), (why, req), (hq_root, opt));

void register_asks_commands(core::CommandTable& table) {
  table.add<AnswerArgs>(
      "asks_answer",
      [](const AnswerArgs& a) -> Result<std::string> { return asks_answer_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id, a.reply); },
      Runs::pool);
  table.add<AskDismissArgs>(
      "asks_dismiss",
      [](const AskDismissArgs& a) -> Result<std::string> { return asks_dismiss_body(TAMLIX_TRY(core::command_hq_root(a.hq_root)), a.id, a.why); },
      Runs::pool);
  // The folder must still be the saved HQ: reading may repair ASKS.md in it.
  table.add<ReadAsksArgs>(
      "read_asks",
      [](const ReadAsksArgs& a) -> Result<AsksPayload> {
        // The sources are made anew for each call, and their harvest is looked up when it runs, so
        // a harvest installed after this registration is still used.
        return read_asks_rows(TAMLIX_TRY(core::page_hq_root(a.hq_root)), a.limit, default_asks_sources());
      },
      Runs::pool);
  // The owner asks of the newest reports, as they stand in the reports.
  table.add<ReadDecisionsArgs>(
      "read_decisions",
      [](const ReadDecisionsArgs& a) -> Result<std::vector<reports::ReportAsk>> {
        // Goes straight to the reports and leaves out read_asks_rows, so no repair of ASKS.md is
        // set off from here. `since_unix` comes before `limit`; both are integers, and a swap
        // would compile.
        return reports::recent_report_asks(TAMLIX_TRY(core::page_hq_root(a.hq_root)), a.since_unix, a.limit);
      },
      Runs::pool);
}

// ---- Report-body switches and Decision threads ----

struct ReportBodiesArgs {
  std::string team;
  bool on = false;
};
TAMLIX_ARGS(ReportBodiesArgs, (team, req), (on, req));

// A `limit` of 0 gives the whole thread; 5 gives its last five lines, still oldest first.
struct AskThreadArgs {
  std::string ask_id;
  std::uint64_t limit = 0;
};
TAMLIX_ARGS(AskThreadArgs, (ask_id, req), (limit, req));

// The transcript lies in the application's config folder and not in HQ, so the thread commands
// take no hq_root. Only the path is built: nothing here checks that it exists.
Result<std::filesystem::path> transcript_path() { return TAMLIX_TRY(core::app_config_dir()) / "transcript.jsonl"; }

void register_memory_and_thread_commands(core::CommandTable& table) {
  // The switches never take a folder from the page: always the saved HQ.
  table.add<core::NoArgs>(
      "read_report_bodies",
      [](const core::NoArgs&) -> Result<core::ReportBodiesView> {
        return report_bodies_state(TAMLIX_TRY(core::command_hq_root(std::nullopt)));
      },
      Runs::pool);
  table.add<ReportBodiesArgs>(
      "set_report_bodies",
      [](const ReportBodiesArgs& a) -> Result<core::ReportBodiesView> {
        return set_report_bodies(TAMLIX_TRY(core::command_hq_root(std::nullopt)), a.team, a.on);
      },
      Runs::pool);
  table.add<core::NoArgs>(
      "read_ask_threads",
      [](const core::NoArgs&) -> Result<std::map<std::string, AskThread>> { return read_ask_threads(TAMLIX_TRY(transcript_path())); },
      Runs::pool);
  table.add<AskThreadArgs>(
      "read_ask_thread",
      [](const AskThreadArgs& a) -> Result<std::vector<core::Turn>> {
        return read_ask_thread(TAMLIX_TRY(transcript_path()), a.ask_id, a.limit);
      },
      Runs::pool);
}

}  // namespace

// Each group function only adds its own names to the table; a command is known to the table once
// this has run.
void register_lists_commands(core::CommandTable& table) {
  register_queue_commands(table);
  // Hiring a team files its first request on the queue and kicks the drainer.
  hq::register_hire_command(table, [](const std::filesystem::path& hq, const std::string& text) -> Result<bool> {
    // An error from kick_drainer is passed on as it is; otherwise the answer tells whether it gave
    // a value back. The kind is fixed to "request" for a hire.
    return TAMLIX_TRY(kick_drainer(hq, text, "request", {})).has_value();
  });
  register_asks_commands(table);
  register_todo_commands(table);
  register_memory_and_thread_commands(table);
  // It reads HQ's files, so it never runs on the main thread.
  table.add<ReadActivityArgs>("read_activity", read_activity, core::Runs::pool);
}

}  // namespace tamlix::lists
