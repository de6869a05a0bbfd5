#pragma once
// The program's writes to QUEUE.md: a new row appended under today's day
// heading, and one row found by its words and stamp and rewritten under the
// file's lock, with a second read before the write for the writers that
// ignore the lock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "lists/queue.hpp"

namespace tamlix::lists {

inline constexpr int QUEUE_REWRITE_ATTEMPTS = 5;

// The refusal for changing a row a run is working.
inline constexpr std::string_view EDIT_IN_FLIGHT =
    "a team is working on this right now, and HQ will mark it done by its current words — change it once it lands, or "
    "queue a new request";

// The optional keys of a new row, written in this order after its kind.
struct QueueRowFields {
  std::optional<std::string> to;
  std::optional<std::string> re;
  std::optional<std::string> answers;
  std::optional<std::string> project;
};

// "- [ ] {words}  <!-- status:queued added:{} kind:{} ... -->", or
// "a queue item needs some text".
Result<std::string> new_queue_row(std::string_view added, std::string_view text, std::string_view kind,
                                  const QueueRowFields& fields);
// A request row with another status (and a reason): the row and its stamp.
Result<std::pair<std::string, std::string>> status_request_row(std::int64_t now, std::string_view text, std::string_view status,
                                                               const std::optional<std::string>& reason);
// The row with " task:{}" before its closing "-->" when the id is plain.
// A row's comment tokens joined by single spaces.
std::string join_tokens(const std::vector<std::string>& tokens);

std::string add_task_token(std::string_view row, const std::optional<std::string>& task);

// The text of the last "## " heading outside fenced blocks.
std::optional<std::string> last_day_heading(std::string_view text);
// Today's local date, "YYYY-MM-DD".
std::string local_date(std::int64_t unix_secs);

// Appends the row under the file's lock, with "# Queue" for a blank file and
// a "## {day}" heading when the last one is not that day.
Result<void> append_row_under_day(const std::filesystem::path& file, std::string_view day, std::string_view row);
// A new queued row in HQ's QUEUE.md, stamped now.
Result<void> append_queue_row(const std::filesystem::path& hq, std::string_view text, std::string_view kind,
                              const QueueRowFields& fields);

struct FoundQueueRow {
  std::size_t line = 0;  // index into raw_lines
  core::QueueItem row;
};
// The one row (fences skipped) whose words are `text` and whose stamp is
// `stamp` (none: a row without one); `verb` names the caller in the refusal
// for several.
Result<FoundQueueRow> find_queue_row(const std::vector<std::string>& lines, std::string_view text,
                                     const std::optional<std::string>& stamp, std::string_view verb);
std::size_t count_matching_rows(std::string_view text, std::string_view words, const std::optional<std::string>& stamp);

// A rewrite of one row's line: the new line, none for "nothing to change", or a refusal.
using RowStep = std::function<Result<std::optional<std::string>>(const core::QueueItem& row, std::string_view line)>;
// The whole text with the found row's line replaced (its line ending kept).
Result<std::optional<std::string>> apply_row_change(std::string_view text, std::string_view words,
                                                    const std::optional<std::string>& stamp, std::string_view verb,
                                                    const RowStep& step);

// A change of the whole text: the new text, none for "nothing to change", or a refusal.
using QueueTextChange = std::function<Result<std::optional<std::string>>(const std::string& text)>;
// Under the file's lock, up to five times: read, change, read again, and
// write only when both reads agree. True when it wrote. `kept_changing` is
// the refusal after the last attempt, with "{}" for the count. A missing
// file reads as empty.
Result<bool> rewrite_queue_text(const std::filesystem::path& file, const QueueTextChange& change,
                                std::string_view kept_changing);
// The same for a named row of an existing file: "{key_word} “{first 60
// characters}”" when written, `unchanged` when there was nothing to change.
Result<std::string> rewrite_queue_file(const std::filesystem::path& file, std::string_view row_text,
                                       const QueueTextChange& change, std::string_view key_word, std::string_view unchanged);

// The trailer's tokens in order without any "edited" one.
std::vector<std::string> tokens_except_edited(std::string_view body);
// The line with new words: the box as it was, every token but "edited"
// kept, then "edited:{stamp}"; a line without a trailer gets none. None when
// the line is no checkbox line.
std::optional<std::string> edit_row_words(std::string_view line, std::string_view words, std::string_view stamp);

// Moves the one row at `from` with these words (and stamp) to `to` under
// the lock, writing the reason; ticks the box for "done".
Result<void> set_row_status_local(const std::filesystem::path& file, std::string_view text, std::string_view from,
                                  std::string_view to, const std::optional<std::string>& stamp,
                                  const std::optional<std::string>& reason);

// What queue.sh is told to find the row by: "added:{stamp}" or the words,
// when either names exactly one row with a status.
Result<std::string> queue_sh_fragment(std::string_view text, const core::QueueItem& row);

// Whether the drainer's log says it is starting exactly these words now.
bool drainer_dispatching_row(std::string_view drain_log, std::string_view words);

}  // namespace tamlix::lists
