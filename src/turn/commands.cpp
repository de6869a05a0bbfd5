#include "turn/commands.hpp"

#include "context/small_routines.hpp"
#include "core/data_dir.hpp"
#include "core/text.hpp"
#include "lists/transcript.hpp"
#include "turn/commands_cancel.hpp"
#include "turn/commands_holds.hpp"
#include "turn/composer.hpp"
#include "turn/holds.hpp"
#include "turn/owner_prompt.hpp"
#include "turn/resume.hpp"
#include "turn/transcript_view.hpp"
#include "turn/turn_events.hpp"
#include "turn/turn_state.hpp"

namespace tamlix::turn {

Result<std::uint64_t> dovrin_ask(const AskArgs& args) {
  const std::string prompt = TAMLIX_TRY(refuse_sign_in_code(args.prompt));
  const std::optional<std::string> ask_id = TAMLIX_TRY(context::valid_optional_id(args.ask_id));
  clear_composer_draft();
  return start_turn(prompt, std::nullopt, ask_id);
}

Result<core::Turn> append_turn(const AppendTurnArgs& args) {
  const auto data = TAMLIX_TRY(core::app_config_dir());
  const auto file = data / "transcript.jsonl";
  const std::int64_t now = core::unix_now_secs();
  if (args.turn_id) {
    auto written = TAMLIX_TRY(append_transcript_line(file, *args.turn_id, args.role, args.text, std::nullopt,
                                                      args.action_items, args.action_items_done, {}, now));
    std::vector<core::Turn> one{std::move(written.turn)};
    join_run_facts(one, data);
    if (written.appended) emit_transcript_appended(one.front());
    return std::move(one.front());
  }
  lists::AppendOutcome written;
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

void register_turn_commands(core::CommandTable& table) {
  // The door answers at once: the turn itself runs on its own thread.
  table.add<AskArgs>("dovrin_ask", dovrin_ask, core::Runs::main);
  table.add<core::NoArgs>("dovrin_busy", [](const core::NoArgs&) { return BUSY().load(); }, core::Runs::main);
  // Both wait on the transcript's lock and read whole files.
  table.add<AppendTurnArgs>("append_turn", append_turn, core::Runs::pool);
  table.add<ReadTranscriptArgs>("read_transcript", read_transcript, core::Runs::pool);
  table.add<core::NoArgs>("dovrin_resume_runs", [](const core::NoArgs&) { return resume_runs(); }, core::Runs::pool);
  register_cancel_commands(table);
  register_holds_commands(table);
}

}  // namespace tamlix::turn
