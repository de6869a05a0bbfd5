#pragma once
// The action block that ends an assistant's reply: "<dovrin-actions>", one
// JSON object, "</dovrin-actions>". It asks the program to do what only the
// program can (tick or add Action Items, answer a Decision, queue a
// request, set a timer ...). Every block is cut out of the text the owner
// sees; the last one counts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {

struct ActionBlock {
  std::optional<std::vector<std::string>> done;
  std::optional<std::vector<std::string>> unsure;
  std::optional<std::vector<std::string>> add;
  std::optional<std::string> answer;
  std::optional<std::string> answer_id;
  std::optional<std::string> browse;
  std::optional<std::string> open_app;
  std::optional<core::json::Json> calendar;
  std::optional<core::json::Json> journal;
  std::optional<core::json::Json> submit_app;
  std::optional<core::json::Json> make_app;
  std::optional<std::string> report_bug;
  std::optional<core::json::Json> support_ticket;
  std::optional<core::json::Json> queue;
  std::optional<std::string> timer;
  std::optional<std::string> remind;
  std::optional<std::string> cancel_timer;
};
TAMLIX_RECORD(ActionBlock,
  (done, opt_def),
  (unsure, opt_def),
  (add, opt_def),
  (answer, opt_def),
  (answer_id, opt_def),
  (browse, opt_def),
  (open_app, opt_def),
  (calendar, opt_def),
  (journal, opt_def),
  (submit_app, opt_def),
  (make_app, opt_def),
  (report_bug, opt_def),
  (support_ticket, opt_def),
  (queue, opt_def),
  (timer, opt_def),
  (remind, opt_def),
  (cancel_timer, opt_def));

struct ActionBlockRead {
  std::string visible;               // the reply without its blocks
  bool found = false;                // an open tag was seen
  std::optional<ActionBlock> block;  // the last block, when it parsed
  std::optional<std::string> error;  // why the last block could not be used
};
// Never fails: a malformed block is an outcome.
ActionBlockRead action_block(std::string_view reply);

// The JSON text of one block read into its record, or
// "the action block is not valid JSON: {}".
Result<ActionBlock> parse_action_block(std::string_view json_text);

// The block's Action Items applied to HQ's TODO.md: the outcome the turn's
// ended event carries, with a failure as its error. Ticking a linked item
// settles its queue row; any change is announced with the reason "chat".
BlockItemsOutcome apply_block_action_items(const std::filesystem::path& hq, const ActionBlock& block, std::int64_t now);

struct BlockAnswer {
  bool answered = false;
  std::optional<std::string> note;  // added to the reply when the answer did not land
  std::string reason;               // why it did not
  std::optional<std::string> ask_id;  // the Decision answered, or sent to the card and refused there
  std::string answer;                 // the answer, trimmed; empty when the block gave none
};
// The block's answer to a Decision: to the one the owner's message was
// about (`about`), else to the open Decision `answer_id` names. The pages
// are not told here: the caller tells them once the Action Items are done.
BlockAnswer answer_from_block(const std::filesystem::path& hq, const ActionBlock& block, const std::optional<std::string>& about);

// What a reply that was only a block reads as.
std::string empty_reply_words(bool answered, bool ticked);

struct AppliedReply {
  std::string text;           // the visible reply with the Decision note
  BlockItemsOutcome items;    // what the turn-ended event carries as action_items
  bool answered = false;      // a Decision was answered: the pages are told
  std::optional<BlockAnswer> ask;  // present when the block carried an answer
  std::optional<ActionBlock> block;  // the block, for the other carriers
};
// The block's Decision answer and Action Items carried out on a reply of a
// brain run; a run that did not end normally, or a reply with no block,
// comes back unchanged.
AppliedReply apply_reply_actions(const std::filesystem::path& hq, std::string_view reply, bool ended_normally,
                                 const std::optional<std::string>& about, std::int64_t now);

}  // namespace tamlix::lists
