#pragma once
// HQ's list rows as QUEUE.md, ASKS.md, TODO.md and TRY.md hold them: a
// checkbox line, the words, and one trailing comment of key:value tokens.
// The application and the tool kit scripts must read them the same way, so
// every reader and writer of the program goes through these functions.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace tamlix::lists {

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

// Whether a whole line ends in a trailer.
bool has_trailer_comment(std::string_view line);

// The first token of the key (ASCII case ignored), "%20" and "%25" decoded,
// trimmed; none when absent, empty or "-".
std::optional<std::string> trailer_value(std::string_view body, std::string_view key);

// A token's value decoded by the same rules; none when empty or "-".
std::optional<std::string> decode_trailer_value(std::string_view raw);

// Several keys read in one pass over a trailer: `raw[i]` gets the undecoded
// value of the first token of `keys[i]` (ASCII case ignored), none when no
// token has that key. decode_trailer_value of it is what trailer_value answers.
void find_trailer_keys(std::string_view body, std::span<const std::string_view> keys,
                       std::span<std::optional<std::string_view>> raw);

// White space as "%20", "%" as "%25"; everything else as it is.
std::string encode_trailer_value(std::string_view value);

// A reason as one token: flattened, its words joined by "_".
std::string reason_value(std::string_view reason);

// Words made safe to write into a row: one line, blanks collapsed, control
// characters gone, and comment markers defused so no one can forge state.
std::string sanitise_text(std::string_view text);

// A line beginning, after leading white space, with ``` or ~~~.
bool is_code_fence(std::string_view line);

// A trimmed stamp, or none for an empty stamp or "-".
std::optional<std::string> normalise_added(const std::optional<std::string>& added);


// The text lower-cased, apostrophes (straight and curly) removed, split at
// every character that is not a letter or a number: "Don't stop" is
// "dont", "stop".
std::vector<std::string> lower_word_runs(std::string_view text);

// The sentences of a text, each trimmed, terminator kept: a line feed ends
// one, and so do ".", "!" and "?" at the end or before white space ("3.5"
// and "e.g" stay whole).
std::vector<std::string> split_sentences(std::string_view text);

// The trailer body's tokens, split at white space.
std::vector<std::string_view> trailer_tokens(std::string_view body);
// The key of a token (before its first ":"), none for a token without one.
std::optional<std::string_view> token_key(std::string_view token);
// ASCII letters compared without case.
bool same_key(std::string_view a, std::string_view b);

// The file's lines as written (a "\r" before "\n" kept); joining them with
// "\n" gives the text back byte for byte.
std::vector<std::string> raw_lines(std::string_view text);
// A raw line without its "\r".
std::string_view line_text(std::string_view raw);
// The lines joined by "\n".
std::string join_raw_lines(const std::vector<std::string>& lines);

// Every line outside fenced blocks (the fence lines themselves left out),
// with its index into `lines` and its text without "\r".
void for_each_unfenced_line(const std::vector<std::string>& lines, const std::function<void(std::size_t, std::string_view)>& visit);
// The same over a whole text, its lines numbered as raw_lines numbers them.
void for_each_unfenced_line(std::string_view text, const std::function<void(std::size_t, std::string_view)>& visit);

struct ListRow {
  std::size_t line = 0;  // index into raw_lines
  bool ticked = false;
  std::string words;     // trimmed
  std::string trailer;   // the trailer body
};
// Every row of a list file, fenced blocks skipped, rows without words dropped.
std::vector<ListRow> list_rows(std::string_view text);

// A row as list_rows finds it, its words and trailer still in the file's text.
struct ListRowView {
  std::size_t line = 0;
  bool ticked = false;
  std::string_view words;
  std::string_view trailer;
};
// list_rows without copying each row out of the text.
std::vector<ListRowView> list_row_views(std::string_view text);

// UTC as ids and stamps in rows carry it: "20260131T090000Z".
std::string compact_stamp(std::int64_t unix_secs);

}  // namespace tamlix::lists
