/*
 * Builds, finds and rewrites rows of the queue file, working on its raw lines so that a change
 * touches only the row it is meant for. New rows go through a locked append under the day's
 * heading. Existing text is changed through rewrite_queue_text, which takes a function from the
 * whole text to the new one, holds the file lock and tries again when the file moved underneath
 * it. That function may therefore run more than once, and returns an empty optional when nothing
 * needs writing. The last part names a row for queue.sh and reads the drain log for a dispatch
 * still open.
 */
#include "lists/queue_rows.hpp"

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"
#include "lists/hq_root.hpp"
#include "lists/rows.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {

// The space depends on what has been written so far, so none stands at the front.
std::string join_tokens(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

namespace {

namespace fs = std::filesystem;

std::string shown_stamp(const std::optional<std::string>& stamp) { return stamp.value_or("-"); }

// A missing stamp matches only rows that have none; it does not stand for any stamp.
bool row_matches(const core::QueueItem& row, std::string_view text, const std::optional<std::string>& stamp) {
  return row.text == text && row.added == stamp;
}

// Takes line endings off as well as blanks, so it also works on a line that still has its carriage
// return.
std::string_view drop_row_trailing_space(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Every row outside fences with its line index.
std::vector<FoundQueueRow> rows_of(const std::vector<std::string>& lines) {
  std::vector<FoundQueueRow> rows;
  // The index points into the caller's lines, so a row found here can be written back in place. It
  // holds only until a line is added or removed.
  for_each_unfenced_line(lines, [&](std::size_t i, std::string_view line) {
    if (auto row = parse_queue_row(line)) rows.push_back({i, std::move(*row)});
  });
  return rows;
}

Result<std::string> read_queue_file(const fs::path& file) {
  auto text = core::read_bytes_or_empty(core::FileBelow{file.parent_path(), file.filename()});
  if (!text) return fail(fmt::format("could not read {}: {}", file.string(), text.error()));
  return std::move(*text);
}

}  // namespace

// Values are trimmed and encoded so that each stays one token in the trailer. "Buy ink" added at T
// with a blank kind and the project "home" gives "- [ ] Buy ink  <!-- status:queued added:T
// kind:request project:home -->".
Result<std::string> new_queue_row(std::string_view added, std::string_view text, std::string_view kind,
                                  const QueueRowFields& fields) {
  std::string words = sanitise_text(text);
  if (words.empty()) return fail("a queue item needs some text");
  std::string_view k = core::trim_text(kind);
  std::string trailer = fmt::format("status:queued added:{} kind:{}", encode_trailer_value(core::trim_text(added)),
                                    encode_trailer_value(k.empty() ? "request" : k));
  // The table's order is the order of the keys in the row.
  const std::pair<std::string_view, const std::optional<std::string>*> optional_keys[] = {
      {"to", &fields.to}, {"re", &fields.re}, {"answers", &fields.answers}, {"project", &fields.project}};
  for (const auto& [key, value] : optional_keys) {
    if (!*value) continue;
    std::string_view v = core::trim_text(**value);
    // A lone dash means no value, just like an absent or blank field, so the key is left out.
    if (v.empty() || v == "-") continue;
    trailer += fmt::format(" {}:{}", key, encode_trailer_value(v));
  }
  return fmt::format("- [ ] {}  <!-- {} -->", words, trailer);
}

// Builds an ordinary queued row first, so the words get the same cleaning and checks, and then
// swaps the status. The stamp is returned beside the row because the two together identify it
// later.
Result<std::pair<std::string, std::string>> status_request_row(std::int64_t now, std::string_view text, std::string_view status,
                                                               const std::optional<std::string>& reason) {
  std::string stamp = core::utc_stamp(now);
  std::string row = TAMLIX_TRY(new_queue_row(stamp, text, "request", {}));
  if (auto at = row.find("<!-- status:queued "); at != std::string::npos)
    row.replace(at, std::string_view("<!-- status:queued ").size(), fmt::format("<!-- status:{} ", status));
  // The four characters replaced are the space and the closing arrow, so the reason becomes the
  // last token.
  if (reason)
    if (auto at = row.find(" -->"); at != std::string::npos) row.replace(at, 4, fmt::format(" reason:{} -->", reason_value(*reason)));
  return std::pair{row, stamp};
}

// The task goes in unencoded, so only letters, digits and hyphens are accepted. "t-12" adds "
// task:t-12", while "t 12" or an empty task gives the row back unchanged.
std::string add_task_token(std::string_view row, const std::optional<std::string>& task) {
  std::string out(row);
  if (!task || task->empty()) return out;
  for (char c : *task)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return out;
  if (auto at = out.find(" -->"); at != std::string::npos) out.replace(at, 4, fmt::format(" task:{} -->", *task));
  return out;
}

// The last second-level heading wins, whatever it says. A line starting with "### " does not
// count, since its third character is not a space, and headings inside fences are skipped.
std::optional<std::string> last_day_heading(std::string_view text) {
  std::optional<std::string> heading;
  std::vector<std::string> lines = raw_lines(text);
  for_each_unfenced_line(lines, [&](std::size_t, std::string_view line) {
    std::string_view t = core::trim_text(line);
    if (t.starts_with("## ")) heading = std::string(core::trim_text(t.substr(3)));
  });
  return heading;
}

// The day is the local one, while a row's added stamp is UTC, so the two can differ around
// midnight: 23:30 UTC is already the next day two hours further east.
std::string local_date(std::int64_t unix_secs) { return day_text(local_day_number(unix_secs)); }

Result<void> append_row_under_day(const fs::path& file, std::string_view day, std::string_view row) {
  std::string wanted(day);
  TAMLIX_TRY(append_line_locked(file, [&](const std::string& text) -> Result<std::pair<std::vector<std::string>, std::string>> {
    std::vector<std::string> lines;
    bool blank = core::trim_text(text).empty();
    // For day D, an empty file gets the title, the heading "## D" and the row. A file whose last
    // heading is D gets the row alone, and one ending under another day gets a blank line and the
    // new heading first.
    bool new_day = blank || last_day_heading(text) != wanted;
    if (blank) lines = {"# Queue", ""};
    else if (new_day) lines.emplace_back();
    if (new_day) {
      lines.push_back("## " + wanted);
      lines.emplace_back();
    }
    lines.emplace_back(row);
    return std::pair{lines, std::string()};
  }));
  return {};
}

Result<void> append_queue_row(const fs::path& hq, std::string_view text, std::string_view kind, const QueueRowFields& fields) {
  // One clock reading serves both the stamp and the heading, so they describe the same moment even
  // at midnight.
  std::int64_t now = core::unix_now_secs();
  std::string row = TAMLIX_TRY(new_queue_row(core::utc_stamp(now), text, kind, fields));
  return append_row_under_day(hq / "QUEUE.md", local_date(now), row);
}

// Insists on exactly one match, so no change lands on a guessed row. The verb is put into the
// refusal, as in "not deleting a guess", and the line index refers to the lines passed in.
Result<FoundQueueRow> find_queue_row(const std::vector<std::string>& lines, std::string_view text,
                                     const std::optional<std::string>& stamp, std::string_view verb) {
  std::vector<FoundQueueRow> found;
  for (auto& row : rows_of(lines))
    if (row_matches(row.row, text, stamp)) found.push_back(std::move(row));
  if (found.empty())
    return fail(fmt::format("no queue row reads \"{}\" with added:{} — it may have been cleared or edited; reload", text,
                            shown_stamp(stamp)));
  if (found.size() > 1)
    return fail(fmt::format("{} queue rows read \"{}\" with added:{} — not {} a guess", found.size(), text, shown_stamp(stamp), verb));
  return std::move(found.front());
}

// Lets a caller tell no match from several, which find_queue_row reports alike as failures.
std::size_t count_matching_rows(std::string_view text, std::string_view words, const std::optional<std::string>& stamp) {
  std::size_t n = 0;
  for (const auto& row : rows_of(raw_lines(text)))
    if (row_matches(row.row, words, stamp)) ++n;
  return n;
}

// Runs one step on one row and gives back the whole text. The step gets the line without its
// carriage return and need not care about it; an empty answer from the step is passed on as
// nothing to write.
Result<std::optional<std::string>> apply_row_change(std::string_view text, std::string_view words,
                                                    const std::optional<std::string>& stamp, std::string_view verb,
                                                    const RowStep& step) {
  std::vector<std::string> lines = raw_lines(text);
  FoundQueueRow found = TAMLIX_TRY(find_queue_row(lines, words, stamp, verb));
  // A reference into the list, so assigning to it below changes what is joined at the end.
  std::string& raw = lines[found.line];
  auto new_line = TAMLIX_TRY(step(found.row, line_text(raw)));
  if (!new_line) return std::optional<std::string>{};
  raw = raw.ends_with('\r') ? *new_line + "\r" : *new_line;
  return std::optional<std::string>{join_raw_lines(lines)};
}

// Gives true when the file was written and false when the change had nothing to write. An error
// from the change ends the loop at once; only a file that moved causes another attempt.
Result<bool> rewrite_queue_text(const fs::path& file, const QueueTextChange& change, std::string_view kept_changing) {
  // Held in a variable so that the lock lasts through all attempts; without it, the lock would end
  // with this statement.
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  for (int attempt = 0; attempt < QUEUE_REWRITE_ATTEMPTS; ++attempt) {
    std::string first = TAMLIX_TRY(read_queue_file(file));
    // Runs on freshly read text each time, so a new attempt builds on the other writer's change.
    auto changed = TAMLIX_TRY(change(first));
    if (!changed) return false;
    // A writer that ignores the lock (an editor, an agent's hand edit) may
    // have written meanwhile: its change must not be overwritten.
    std::string second = TAMLIX_TRY(read_queue_file(file));
    // The result was worked out from the first text, so it is thrown away when the second read
    // differs.
    if (second != first) continue;
    TAMLIX_TRY(core::write_file_atomic(core::FileBelow{file.parent_path(), file.filename()}, *changed));
    return true;
  }
  // The pattern comes from the caller and is checked only at run time, so it must be valid and
  // take no more than the one number.
  return fail(fmt::format(fmt::runtime(kept_changing), QUEUE_REWRITE_ATTEMPTS));
}

// Adds the checks and the answer around rewrite_queue_text. Callers compare the answer with the
// unchanged text they passed in, so that text must come back exactly.
Result<std::string> rewrite_queue_file(const fs::path& file, std::string_view row_text, const QueueTextChange& change,
                                       std::string_view key_word, std::string_view unchanged) {
  std::string_view words = core::trim_text(row_text);
  if (words.empty()) return fail("which row? no text was given");
  std::error_code ec;
  if (!fs::exists(file, ec)) return fail(fmt::format("{} does not exist", file.string()));
  bool wrote = TAMLIX_TRY(rewrite_queue_text(
      file, change, "QUEUE.md kept changing while the change was being applied ({} attempts); nothing was written — try again"));
  if (!wrote) return std::string(unchanged);
  return fmt::format("{} “{}”", key_word, core::first_chars(words, 60));
}

// Drops each earlier edited stamp, so a row reworded several times carries only the latest.
std::vector<std::string> tokens_except_edited(std::string_view body) {
  std::vector<std::string> kept;
  for (std::string_view token : trailer_tokens(body)) {
    auto key = token_key(token);
    if (key && same_key(*key, "edited")) continue;
    kept.emplace_back(token);
  }
  return kept;
}

// Swaps the words and keeps the box and the other tokens. With the words "New" and stamp B, "- [x]
// Old  <!-- status:done edited:A -->" becomes "- [x] New  <!-- status:done edited:B -->". A line
// without a box gives nothing.
std::optional<std::string> edit_row_words(std::string_view line, std::string_view words, std::string_view stamp) {
  std::string_view kept = drop_row_trailing_space(line);
  if (!split_checkbox_prefix(kept)) return std::nullopt;
  // The dash, the box and the spaces around it take six characters. They are copied, so a ticked
  // row stays ticked.
  std::string_view prefix = kept.substr(0, 6);
  // A row without a trailer is reworded with no edited stamp.
  if (!has_trailer_comment(kept)) return fmt::format("{}{}", prefix, words);
  std::string_view rest = kept.substr(6);
  TrailerSplit split = split_trailer_comment(rest);
  std::vector<std::string> tokens = tokens_except_edited(split.body);
  tokens.push_back("edited:" + encode_trailer_value(stamp));
  return fmt::format("{}{}  <!-- {} -->", prefix, words, join_tokens(tokens));
}

// Moves a row without queue.sh. The row must still have the old status, so one that has moved on
// is left alone. Here a missing stamp does accept any row with those words, unlike in
// find_queue_row.
Result<void> set_row_status_local(const fs::path& file, std::string_view text, std::string_view from, std::string_view to,
                                  const std::optional<std::string>& stamp, const std::optional<std::string>& reason) {
  std::string want = sanitise_text(text);
  std::string from_s(from), to_s(to);
  TAMLIX_TRY(rewrite_queue_text(
      file,
      [&](const std::string& current) -> Result<std::optional<std::string>> {
        std::vector<std::string> lines = raw_lines(current);
        std::vector<FoundQueueRow> found;
        for (auto& row : rows_of(lines))
          if (row.row.text == want && row.row.status == from_s && (!stamp || row.row.added == stamp)) found.push_back(std::move(row));
        if (found.empty()) return fail(fmt::format("no {} row reads \"{}\"", from_s, want));
        if (found.size() > 1) return fail(fmt::format("several {} rows read \"{}\"; nothing changed", from_s, want));
        std::string& raw = lines[found.front().line];
        bool carriage = raw.ends_with('\r');
        std::string_view line = line_text(raw);
        // The last opening is the trailer's, so a comment inside the words is left as it is.
        std::size_t open = line.rfind("<!--");
        if (open == std::string_view::npos) return fail("the row has no comment");
        std::string_view comment = drop_row_trailing_space(line.substr(open + 4));
        if (comment.ends_with("-->")) comment.remove_suffix(3);
        std::vector<std::string> tokens;
        std::string old_status = "status:" + from_s;
        // An old reason goes when a new one is given or when the row becomes queued or done. So
        // "status:failed added:T reason:x" moved to queued gives "status:queued added:T", while a
        // move to dismissed without a reason would keep it.
        for (std::string_view token : trailer_tokens(comment)) {
          if (token == old_status) {
            tokens.push_back("status:" + to_s);
          } else if (token.starts_with("reason:") && (reason || to_s == "queued" || to_s == "done")) {
            continue;
          } else {
            tokens.emplace_back(token);
          }
        }
        if (reason) tokens.push_back("reason:" + reason_value(*reason));
        std::string body(line.substr(0, open));
        // Only "done" ticks the box; other moves leave it as it was.
        if (to_s == "done" && body.starts_with("- [ ]")) body.replace(0, 5, "- [x]");
        raw = fmt::format("{}<!-- {} -->{}", body, join_tokens(tokens), carriage ? "\r" : "");
        return std::optional<std::string>{join_raw_lines(lines)};
      },
      "QUEUE.md kept changing ({} attempts); the row was not moved"));
  return {};
}

// Gives queue.sh a piece of text that fits one row only, since the script is told which row by
// that text. Rows without a status are left out of the count.
Result<std::string> queue_sh_fragment(std::string_view text, const core::QueueItem& row) {
  std::vector<ListRow> with_status;
  for (auto& r : list_rows(text))
    if (trailer_value(r.trailer, "status")) with_status.push_back(std::move(r));
  if (row.added) {
    auto same = std::count_if(with_status.begin(), with_status.end(),
                              [&](const ListRow& r) { return trailer_value(r.trailer, "added") == row.added; });
    // The stamp is preferred because it does not depend on the wording; two rows added at the same
    // moment fall through to the words.
    if (same == 1) return "added:" + *row.added;
  }
  // Compared in lower case and as a part of the words. "Buy ink" also fits "Buy ink pads", so with
  // both rows present the count is two and the move is refused.
  std::string needle = core::lower_text(row.text);
  auto containing = std::count_if(with_status.begin(), with_status.end(), [&](const ListRow& r) {
    return core::lower_text(r.words).find(needle) != std::string::npos;
  });
  if (containing == 1) return row.text;
  return fail("several queue rows look like this one, so HQ's queue.sh cannot tell which to move; nothing changed");
}

// Replays the log from the top, keeping the words of the latest dispatch until a return line
// clears them. The row counts as being dispatched only if its words are still held at the end of
// the log.
bool drainer_dispatching_row(std::string_view drain_log, std::string_view words) {
  std::optional<std::string> current;
  for (const std::string& raw : raw_lines(drain_log)) {
    std::string_view line = line_text(raw);
    if (auto at = line.find(" | DISPATCHING to "); at != std::string_view::npos) {
      std::string_view after = line.substr(at + std::string_view(" | DISPATCHING to ").size());
      // The first colon and space end the name of the receiver, so the words may contain colons of
      // their own: "team: Buy ink: black" gives "Buy ink: black". Without one there are no words
      // to compare, and the earlier dispatch is dropped too.
      auto colon = after.find(": ");
      if (colon == std::string_view::npos) current.reset();
      else current = std::string(core::trim_text(after.substr(colon + 2)));
    } else if (line.find(" | returned from ") != std::string_view::npos) {
      current.reset();
    }
  }
  return current && *current == core::trim_text(words);
}

}  // namespace tamlix::lists
