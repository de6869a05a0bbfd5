#pragma once
// HQ's list rows as QUEUE.md and ASKS.md hold them: a checkbox line, the
// words, and one trailing comment of key:value tokens; and the queue counts
// the Queue page shows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::dispatch {

struct CheckboxLine {
  bool ticked = false;
  std::string_view rest;  // the text after the six-character box
};
// "- [ ] " or "- [x] " (either case of x) at the very start of the line.
std::optional<CheckboxLine> split_checkbox_prefix(std::string_view line);

struct TrailerSplit {
  std::string_view words;  // trailing white space dropped
  std::string_view body;   // trimmed; empty when there is no trailer
  bool has_trailer = false;
};
// Only the final comment of the text is a trailer.
TrailerSplit split_trailer_comment(std::string_view text);

// The first token of the key (ASCII case ignored), "%20" and "%25" decoded,
// trimmed; none when absent, empty or "-".
std::optional<std::string> trailer_value(std::string_view body, std::string_view key);

// A line beginning, after leading white space, with ``` or ~~~.
bool is_code_fence(std::string_view line);

// A trimmed stamp, or none for an empty stamp or "-".
std::optional<std::string> normalise_added(const std::optional<std::string>& added);

// The words joined by single spaces.
std::string split_words(std::string_view text);

// The file's lines as written (a "\r" before "\n" kept); joining them with
// "\n" gives the text back byte for byte.
std::vector<std::string> raw_lines(std::string_view text);
// A raw line without its "\r".
std::string_view line_text(std::string_view raw);

struct ListRow {
  std::size_t line = 0;  // index into raw_lines
  bool ticked = false;
  std::string words;     // trimmed
  std::string trailer;   // the trailer body
};
// Every row of a list file, fenced blocks skipped, rows without words dropped.
std::vector<ListRow> list_rows(std::string_view text);

// A queue row's status: its token, else "ticked" for a ticked box, "queued" otherwise.
std::string queue_status(const ListRow& row);

struct QueueCounts {
  std::uint32_t total = 0;
  std::uint32_t open = 0;
  std::uint32_t done = 0;
  std::uint32_t failed = 0;
  std::uint32_t dismissed = 0;
};
TAMLIX_RECORD(QueueCounts,
  (total),
  (open),
  (done),
  (failed),
  (dismissed));

// Which rows (by index into `rows`) are replies made pointless by a later
// answer or by their Decision's settling in ASKS.md.
std::vector<bool> superseded_rows(const std::vector<ListRow>& rows, std::string_view asks_text);

QueueCounts queue_counts(std::string_view queue_text, std::string_view asks_text);

}  // namespace tamlix::dispatch
