#pragma once
// The owner's Action Items: the rows of TODO.md at the top of HQ, how they
// are read, and every change made to them, with TODO-DONE.md as the archive
// of the items that leave the list. The file is the state: only the last
// read of the list is kept between calls, while TODO.md and QA.md stay.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records_todo.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

using ActionItem = core::TodoItem;

// Words longer than this are refused; a dismissal's reason is cut to the other.
inline constexpr std::size_t MAX_ACTION_ITEM_CHARS = 400;
inline constexpr std::size_t MAX_DISMISS_REASON_CHARS = 200;
inline constexpr int TODO_REWRITE_ATTEMPTS = 5;

// Keys to write into a row's trailer, in order; a key without a value is removed.
using TodoKeys = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The lines of a text: split at line feeds, a carriage return before one
// dropped, a final line feed making no empty last line.
std::vector<std::string> todo_lines(std::string_view text);
// Lines joined by line feeds, ending in one when `final_newline`.
std::string join_todo_lines(const std::vector<std::string>& lines, bool final_newline);

// "YYYY-MM-DD" by shape only.
bool has_day_form(std::string_view text);

// One line as an entry; a line that is not a row is an entry too. The id is
// only the trailer's.
ActionItem parse_todo_line(std::string_view line);
// One entry per line, ids given by the id rules (derived "h-" ids for rows
// without one, repeats numbered "-2", "-3", ...).
std::vector<ActionItem> parse_todo_text(std::string_view text);

struct ActionItems {
  bool exists = false;
  std::string path;
  std::vector<ActionItem> items;
};
TAMLIX_RECORD(ActionItems,
  (exists, req),
  (path, req),
  (items, req));

// The Action Items of HQ's TODO.md ("!decision" rows left out).
Result<ActionItems> read_todo_items(const std::filesystem::path& hq);
// Every entry of a TODO file; none when the file does not exist.
Result<std::optional<std::vector<ActionItem>>> read_todo_file(const std::filesystem::path& file);
// Whether a change must be followed by the queue sync: with an id, whether
// that item is linked to a queue row; without, whether any ticked item is.
bool has_linked_item(const std::filesystem::path& hq, const std::optional<std::string>& id);
// The index of the entry with that id, or a refusal.
Result<std::size_t> find_action_item(const std::vector<ActionItem>& items, std::string_view id);

Result<std::string> format_action_item(std::string_view id, std::string_view words, const std::optional<std::string>& project,
                                       const std::optional<std::string>& due, std::string_view adder, const TodoKeys& keys);
// The row rebuilt with the box as asked and the keys set or removed; none
// when the line is not a row.
std::optional<std::string> render_todo_line(std::string_view raw, bool ticked, const TodoKeys& keys);
// "a-" + the compact UTC stamp of `now`, numbered past ids already in use.
std::string new_action_item_id(std::string_view todo_text, std::int64_t now, const std::vector<std::string>& handed_out);
// At most n characters, a cut text ending in "…".
std::string clip_chars(std::string_view text, std::size_t n);

// ---- Changes ----

Result<ActionItem> append_action_item(const std::filesystem::path& hq, std::string_view words,
                                      const std::optional<std::string>& project, const std::optional<std::string>& due);
Result<ActionItem> set_action_item_checked(const std::filesystem::path& hq, std::string_view id, bool checked);
Result<ActionItem> edit_action_item(const std::filesystem::path& hq, std::string_view id, std::string_view words);
Result<ActionItem> set_action_item_due(const std::filesystem::path& hq, std::string_view id, const std::optional<std::string>& day);
Result<ActionItem> dismiss_action_item(const std::filesystem::path& hq, std::string_view id, const std::optional<std::string>& reason);

struct ClearedItems {
  std::vector<std::string> cleared;
  std::vector<std::string> skipped;
  std::string archive;
};
TAMLIX_RECORD(ClearedItems,
  (cleared, req),
  (skipped, req),
  (archive, req));
Result<ClearedItems> clear_action_items(const std::filesystem::path& hq, const std::optional<std::vector<std::string>>& ids);

// What a reply's action block did to the Action Items.
struct BlockItemsOutcome {
  std::vector<std::string> completed;
  std::vector<std::string> unsure;
  std::vector<std::string> added;
  std::vector<std::string> ignored;
  std::optional<std::string> error;
};
TAMLIX_RECORD(BlockItemsOutcome,
  (completed, req),
  (unsure, req),
  (added, req),
  (ignored, req),
  (error, opt));
// In one rewrite of TODO.md: notes the unsure ids, ticks up to ten open
// items, and adds up to three new ones (by the assistant, via the chat)
// unless an open item already says the same.
Result<BlockItemsOutcome> apply_block_items(const std::filesystem::path& hq, const std::vector<std::string>& done,
                                            const std::vector<std::string>& unsure, const std::vector<std::string>& add,
                                            std::int64_t now);

// Adds a block to the archive under the archive's own lock.
Result<void> append_todo_done(const std::filesystem::path& archive, std::string_view block);

// Under the file's lock, asks `producer` (given the file's text) for lines to
// append and a result, and appends them in one write.
template <class R>
using LineProducer = std::function<Result<std::pair<std::vector<std::string>, R>>(const std::string& text)>;
Result<std::string> append_line_locked(const std::filesystem::path& file,
                                       const LineProducer<std::string>& producer);

// Runs the kit's todo-link.sh sync when needed: its output, or none when it
// did not run.
Result<std::optional<std::string>> todo_link_sync(const std::filesystem::path& hq, bool needed);

// "YYYY-MM-DD HH:MM" in local time.
std::string local_minute(std::int64_t unix_secs);

}  // namespace tamlix::lists
