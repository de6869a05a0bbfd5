#include "lists/todo.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/json_source.hpp"
#include "core/text.hpp"
#include "lists/due.hpp"
#include "lists/hq_root.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/qa.hpp"
#include "lists/rows.hpp"
#include "reports/kept_read.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

// No limit is asked of the sync; this only keeps a hung script from holding a thread for ever.
constexpr std::uint64_t SYNC_HANG_GUARD_SECS = 3600;
// Written by append_todo_done while the archive is still blank; later blocks are added below it.
constexpr std::string_view ARCHIVE_HEADING =
    "# TODO-DONE\n\nAction Items cleared off the Overview card, moved here whole. Never deleted.\n";

std::vector<std::string_view> words_of_line(std::string_view text) { return trailer_tokens(text); }

// Puts exactly one space between words, so a text rebuilt from its words loses the original
// spacing.
std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out.append(w);
  }
  return out;
}

// Text written as a quoted string with backslash escapes, the way refusals show a value.
std::string quoted(std::string_view text) { return core::json::describe_string(text).substr(std::string_view("string ").size()); }

// Every space-separated "!decision" made "decision": such a word would turn
// the item into a Decision's row.
std::string defuse_decision_words(std::string_view words) {
  std::string out;
  std::size_t i = 0;
  // Spaces are copied one for one and just the matching words change: "a  !decision" comes out as
  // "a  decision", both spaces kept. The bound is inclusive because i may equal the size after a
  // trailing space, which gives one last empty word.
  while (i <= words.size()) {
    std::size_t end = words.find(' ', i);
    if (end == std::string_view::npos) end = words.size();
    std::string_view word = words.substr(i, end - i);
    if (same_key(word, "!decision")) out += "decision";
    else out.append(word);
    if (end < words.size()) out += ' ';
    i = end + 1;
  }
  return out;
}

// What the words part of a row says once its special tokens are taken out of the text.
struct WordTokens {
  std::string text;
  std::optional<std::string> project;
  std::optional<std::string> due;
  bool decision = false;
};

// The first @project and the first well-formed !due token are lifted out; later ones stay in the
// text. "Call @shop @home !due:2025-03-04" gives project "shop", due "2025-03-04" and text "Call
// @home". Every !decision word is removed and sets the flag.
WordTokens read_word_tokens(std::string_view words) {
  WordTokens out;
  std::vector<std::string_view> kept;
  for (std::string_view word : words_of_line(words)) {
    if (same_key(word, "!decision")) {
      out.decision = true;
      continue;
    }
    // A lone "@" is too short to name a project and stays an ordinary word.
    if (!out.project && word.size() >= 2 && word.front() == '@') {
      out.project = std::string(word.substr(1));
      continue;
    }
    // The prefix "!due:" is 5 characters, so the day starts at offset 5. A token whose day has the
    // wrong shape is kept as text, where the reader can still see it.
    if (!out.due && word.size() > 5 && word.starts_with("!due:") && has_day_form(word.substr(5))) {
      out.due = std::string(word.substr(5));
      continue;
    }
    kept.push_back(word);
  }
  out.text = join_words(kept);
  return out;
}

// A 64-bit FNV-1a hash of the words, for rows whose trailer has no id. Dropping the low 16 bits
// leaves 48, which is the 12 hex digits printed. The id follows from the words alone, so changing
// the words would change it; edited_trailer writes it into the row for that reason.
std::string derived_id(std::string_view words_part) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : words_part) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("h-{:012x}", hash >> 16);
}

// The words part of a row: after the box, the trailer cut off, trimmed.
std::string words_part_of(std::string_view raw) {
  auto box = split_checkbox_prefix(raw);
  if (!box) return {};
  return std::string(core::trim_text(split_trailer_comment(box->rest).words));
}

fs::path todo_file(const fs::path& hq) { return hq / "TODO.md"; }

Result<fs::path> checked_todo_path(const fs::path& hq) {
  fs::path file = todo_file(hq);
  if (!file.has_parent_path()) return fail(fmt::format("{} has no parent directory", file.string()));
  TAMLIX_TRY(require_hq_dir(file.parent_path()));
  return file;
}

Result<std::string> read_todo_text(const fs::path& hq) { return read_hq_list(hq, "TODO.md"); }

// Empty text counts as ended, so the first line put into it needs no newline in front.
bool ends_with_newline(std::string_view text) { return text.empty() || text.ends_with('\n'); }

// What an operation inside the rewrite loop decided.
template <class T>
struct Change {
  // Returned to the caller whether or not anything is written.
  T result;
  std::optional<std::string> new_text;  // none: nothing to write
  std::optional<std::string> block;     // lines moved to the archive
};

// Under TODO.md's lock: read, decide, read again and write only when nobody
// changed the file in between; the archive block goes first, so a line is
// never in neither file.
template <class T>
Result<T> rewrite_todo(const fs::path& hq, const std::function<Result<Change<T>>(const std::string& text)>& decide) {
  fs::path file = TAMLIX_TRY(checked_todo_path(hq));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  for (int attempt = 0; attempt < TODO_REWRITE_ATTEMPTS; ++attempt) {
    std::string first = TAMLIX_TRY(read_hq_list_bytes(hq, "TODO.md"));
    // The callback may run once per attempt, so it must work everything out from the text it is
    // given and keep no results from an earlier run.
    Change<T> change = TAMLIX_TRY(decide(first));
    if (!change.new_text) return std::move(change.result);
    std::string second = TAMLIX_TRY(read_hq_list_bytes(hq, "TODO.md"));
    // A program that doesn't take the lock can still save the file between the two reads. The
    // decision then rests on old text, so it is thrown away and made again.
    if (second != first) continue;
    if (change.block) TAMLIX_TRY(append_todo_done(hq / "TODO-DONE.md", *change.block));
    TAMLIX_TRY(core::write_file_atomic(core::FileBelow{hq, "TODO.md"}, *change.new_text));
    return std::move(change.result);
  }
  return fail(fmt::format("TODO.md kept changing while the change was being applied ({} attempts); nothing was changed — try again",
                          TODO_REWRITE_ATTEMPTS));
}

// Replaces the line at `index` and reads the entry back from the new text.
Result<std::pair<std::string, ActionItem>> replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::vector<std::string> lines = todo_lines(text);
  if (index >= lines.size()) return fail("internal: the rewritten line vanished");
  lines[index] = line;
  std::string new_text = join_todo_lines(lines, ends_with_newline(text));
  // The whole text is parsed again, not just the new line, because an id can carry a suffix that
  // depends on the rows above it.
  auto items = parse_todo_text(new_text);
  if (index >= items.size()) return fail("internal: the rewritten line vanished");
  return std::pair{new_text, items[index]};
}

// The trailer for changed words or day: `edited` replaced, the current id
// written in when the trailer had none, so the item keeps its id.
Result<std::string> edited_trailer(std::string_view body, const ActionItem& item, std::int64_t now) {
  std::vector<std::string> tokens;
  for (std::string_view token : trailer_tokens(body)) {
    auto key = token_key(token);
    // The old stamp is dropped so that the trailer holds one edited token, the one added below.
    if (key && same_key(*key, "edited")) continue;
    tokens.emplace_back(token);
  }
  // Without this, a row known by the hash of its words would get another id as soon as the words
  // change.
  if (!trailer_value(body, "id")) {
    if (!item.id) return fail("internal: an item line with no id");
    tokens.push_back("id:" + encode_trailer_value(*item.id));
  }
  tokens.push_back("edited:" + core::utc_stamp(now));
  std::string out;
  for (const auto& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

}  // namespace

// A final newline ends the last line and does not start another: "a\nb\n" gives "a" and "b", while
// "a\n\n" gives "a" and an empty line. join_todo_lines therefore has to be told whether to put the
// last newline back.
std::vector<std::string> todo_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    lines.emplace_back(line_text(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// With final_newline set, an empty list gives a single newline, not empty text.
std::string join_todo_lines(const std::vector<std::string>& lines, bool final_newline) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  if (final_newline) out += '\n';
  return out;
}

// Tests the shape alone, so "2025-99-99" passes. set_action_item_due uses parse_ymd_day for the
// days it is given.
bool has_day_form(std::string_view text) {
  // The length is tested first, which keeps the fixed indexes here and below in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Reads one line by itself. It fills in an id just when the trailer has one; derived ids and
// suffixes for repeats need the whole text and are added by parse_todo_text.
ActionItem parse_todo_line(std::string_view line) {
  ActionItem item;
  item.raw = std::string(line);
  auto box = split_checkbox_prefix(line);
  // A heading, note or blank line comes back with raw and text set and checked left empty, which
  // is how later code tells it from an item.
  if (!box) {
    item.text = std::string(line);
    return item;
  }
  TrailerSplit split = split_trailer_comment(box->rest);
  WordTokens words = read_word_tokens(split.words);
  // The row's keys in one pass over its trailer.
  static constexpr std::array<std::string_view, 9> names = {"id", "by", "added", "done", "via", "report", "ask", "queue", "qa"};
  std::array<std::optional<std::string_view>, names.size()> raw;
  find_trailer_keys(split.body, names, raw);
  // The name must be one of those listed above. For any other, the position found would be past
  // the end of raw, so a new key has to be added to the list first.
  auto key = [&](std::string_view name) {
    const std::size_t at = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    return raw[at] ? decode_trailer_value(*raw[at]) : std::nullopt;
  };
  item.checked = box->ticked;
  item.text = std::move(words.text);
  item.project = std::move(words.project);
  item.due = std::move(words.due);
  item.decision = words.decision;
  item.id = key("id");
  // There are two adders; a missing or unknown value reads as "owner".
  item.by = same_key(key("by").value_or(""), "dovrin") ? "dovrin" : "owner";
  item.added = key("added");
  item.done_at = key("done");
  item.via = key("via");
  item.report = key("report");
  item.ask = key("ask");
  // A value without the expected prefix is treated as if the key were absent; the same goes for qa
  // below.
  if (auto queue = key("queue"); queue && queue->starts_with("q-")) item.queue_key = queue;
  if (auto qa = key("qa"); qa && qa->starts_with("qa-")) item.qa = qa;
  item.action = !item.decision;
  return item;
}

// Gives every checkbox line an id that is unique by count: three rows with the base id "x" become
// "x", "x-2" and "x-3", from the top down. If the first of them leaves the file, the later ones
// move up a number on the next read.
std::vector<ActionItem> parse_todo_text(std::string_view text) {
  std::vector<ActionItem> items;
  std::map<std::string, std::size_t> seen;
  const std::vector<std::string> lines = todo_lines(text);
  items.reserve(lines.size());
  for (const std::string& line : lines) {
    ActionItem item = parse_todo_line(line);
    // Tests whether checked has a value, that is whether the line is a checkbox line, not whether
    // it is ticked.
    if (item.checked) {
      std::string base = item.id.value_or(derived_id(words_part_of(line)));
      std::size_t n = ++seen[base];
      item.id = n == 1 ? base : fmt::format("{}-{}", base, n);
    }
    // Lines that are not items are pushed too; leaving them out would break the match between item
    // and line indexes.
    items.push_back(std::move(item));
  }
  return items;
}

namespace {

Result<ActionItems> todo_items(const fs::path& hq) {
  std::string text = TAMLIX_TRY(read_todo_text(hq));
  // With an error code the file test below reports false on failure and does not throw.
  std::error_code ec;
  ActionItems out;
  out.exists = fs::is_regular_file(todo_file(hq), ec);
  out.path = todo_file(hq).string();
  std::vector<QaRow> qa;
  // An unreadable QA.md does not fail the list; the items just go without their qa_words.
  if (auto qa_text = read_hq_list(hq, "QA.md")) qa = read_qa_md(*qa_text);
  // The first row of each key speaks for it.
  std::unordered_map<std::string_view, const QaRow*> qa_by_key;
  // The map's keys and pointers refer into qa, so that vector must not change while the map is in
  // use.
  for (const QaRow& r : qa) qa_by_key.try_emplace(r.id, &r);
  std::vector<ActionItem> parsed = parse_todo_text(text);
  out.items.reserve(parsed.size());
  for (ActionItem& item : parsed) {
    if (!item.action) continue;
    if (item.qa)
      if (const auto row = qa_by_key.find(*item.qa); row != qa_by_key.end()) item.qa_words = row->second->words;
    // A relative report path is taken to lie under hq and is made into a full one; a path starting
    // with "/" is left alone.
    if (item.report && !item.report->starts_with('/')) item.report = (hq / *item.report).string();
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// The Overview and the Action Items screen ask for these every few seconds:
// the last answer is kept while TODO.md and QA.md stay.
Result<ActionItems> read_todo_items(const fs::path& hq) {
  // Checked on every call, before the kept answer is looked at, so a bad directory is refused even
  // when an answer is at hand.
  TAMLIX_TRY(require_hq_dir(hq));
  static reports::KeptRead<ActionItems> kept;
  return kept.get({todo_file(hq), hq / "QA.md"}, [&] { return todo_items(hq); });
}

Result<std::optional<std::vector<ActionItem>>> read_todo_file(const fs::path& file) {
  std::error_code ec;
  // An absent file gives an empty optional, which callers can tell from a file with no lines.
  // symlink_status does not follow links, so a link whose target is gone counts as present and
  // goes on to the read.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::vector<ActionItem>>{};
  auto text = core::read_file_or_empty(file);
  if (!text) return fail(text.error());
  return std::optional<std::vector<ActionItem>>{parse_todo_text(*text)};
}

// With an id, tells whether that one item has a queue key; without one, whether some ticked item
// does. A list that can't be read counts as no link.
bool has_linked_item(const fs::path& hq, const std::optional<std::string>& id) {
  auto text = read_todo_text(hq);
  if (!text) return false;
  for (const ActionItem& item : parse_todo_text(*text)) {
    if (id) {
      if (item.id == *id) return item.queue_key.has_value();
    } else if (item.checked == true && item.queue_key) {
      return true;
    }
  }
  return false;
}

Result<std::size_t> find_action_item(const std::vector<ActionItem>& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].id != id) continue;
    if (items[i].decision) return fail(fmt::format("{} is a !decision line; it belongs to Decisions, not Action Items", id));
    return i;
  }
  return fail(fmt::format("no action item with id {} — the list changed; reload it", id));
}

// Builds a full row, such as "- [ ] Pay rent @home !due:2025-03-01  <!-- id:... by:owner -->",
// with the extra keys after by. Each part is checked before it is added, and the finished line is
// read back at the end.
Result<std::string> format_action_item(std::string_view id, std::string_view words, const std::optional<std::string>& project,
                                       const std::optional<std::string>& due, std::string_view adder, const TodoKeys& keys) {
  std::string text = sanitise_text(words);
  // Words from this adder can't make a Decision's row; the owner's words are left as they are and
  // can.
  if (adder == "dovrin") text = defuse_decision_words(text);
  if (text.empty()) return fail("an action item needs some text");
  std::string line = "- [ ] " + text;
  if (project) {
    std::string_view p = core::trim_text(*project);
    if (!p.empty()) {
      // "home" and "@home" are both accepted and give the same token.
      if (p.starts_with('@')) p.remove_prefix(1);
      bool spaced = false;
      // A space inside the name would split it on the next read, leaving part of it in the item's
      // text. The call inside the loop moves i forward by one whole character.
      for (std::size_t i = 0; i < p.size();)
        if (core::is_unicode_space(core::next_utf8_char(p, i))) spaced = true;
      if (p.empty() || spaced) return fail(fmt::format("a project is one word, got {}", quoted(p)));
      line += " @" + std::string(p);
    }
  }
  if (due) {
    std::string_view d = core::trim_text(*due);
    if (!d.empty()) {
      if (!has_day_form(d)) return fail(fmt::format("a due date is YYYY-MM-DD, got {}", quoted(d)));
      line += " !due:" + std::string(d);
    }
  }
  std::vector<std::string> tokens = {"id:" + encode_trailer_value(id), "by:" + std::string(adder)};
  for (const auto& [key, value] : keys) {
    // Keys with no value, or a blank one, leave no token behind.
    if (!value || core::trim_text(*value).empty()) continue;
    tokens.push_back(key + ":" + encode_trailer_value(core::trim_text(*value)));
  }
  std::string joined;
  for (const auto& t : tokens) joined += (joined.empty() ? "" : " ") + t;
  line += "  <!-- " + joined + " -->";
  // Words such as "@home" alone are not empty, but once read back they are all token and no text,
  // so the check is made on the parsed line.
  if (core::trim_text(parse_todo_line(line).text).empty())
    return fail("an action item needs some text besides its @project and !due tokens");
  return line;
}

// Redraws a row with a new tick and some trailer keys changed. A key with a value replaces its old
// token, a key without one removes it, and tokens under other keys stay in their order ahead of
// the new ones.
std::optional<std::string> render_todo_line(std::string_view raw, bool ticked, const TodoKeys& keys) {
  auto box = split_checkbox_prefix(raw);
  if (!box) return std::nullopt;
  TrailerSplit split = split_trailer_comment(box->rest);
  std::vector<std::string> tokens;
  for (std::string_view token : trailer_tokens(split.body)) {
    auto key = token_key(token);
    bool replaced = key && std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return same_key(*key, k.first); });
    if (!replaced) tokens.emplace_back(token);
  }
  for (const auto& [key, value] : keys)
    if (value) tokens.push_back(key + ":" + encode_trailer_value(*value));
  std::string line = std::string(ticked ? "- [x] " : "- [ ] ") + std::string(split.words);
  if (!tokens.empty()) {
    std::string joined;
    for (const auto& t : tokens) joined += (joined.empty() ? "" : " ") + t;
    line += "  <!-- " + joined + " -->";
  }
  return line;
}

// handed_out holds ids already promised but not yet in the text, which matters when several rows
// are made in one change.
std::string new_action_item_id(std::string_view todo_text, std::int64_t now, const std::vector<std::string>& handed_out) {
  std::set<std::string> taken(handed_out.begin(), handed_out.end());
  for (const ActionItem& item : parse_todo_text(todo_text))
    if (item.id) taken.insert(*item.id);
  std::string base = "a-" + compact_stamp(now);
  if (!taken.contains(base)) return base;
  // Numbering starts at 2 because the bare base is the first: base, base-2, base-3, up to the
  // first one free.
  for (std::size_t n = 2;; ++n) {
    std::string id = fmt::format("{}-{}", base, n);
    if (!taken.contains(id)) return id;
  }
}

// Cuts by characters, not bytes, and the ellipsis counts as one of the n. Clipping "hello world"
// to 7 keeps the 6 characters "hello ", drops the trailing space and gives "hello…". An n of 0
// still gives the ellipsis when there was text.
std::string clip_chars(std::string_view text, std::size_t n) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    core::next_utf8_char(text, i);
  }
  if (starts.size() <= n) return std::string(text);
  std::string_view head = n == 0 ? std::string_view{} : text.substr(0, starts[n - 1]);
  while (!head.empty()) {
    // Steps back from the last byte over UTF-8 continuation bytes (10xxxxxx) to where the last
    // character starts, so a wide space is removed whole.
    std::size_t start = head.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(head[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    if (!core::is_unicode_space(core::next_utf8_char(head, i))) break;
    head = head.substr(0, start);
  }
  return std::string(head) + "…";
}

std::string local_minute(std::int64_t unix_secs) {
  std::time_t t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  // If local time can't be worked out, the UTC stamp stands in: its first 16 characters reach the
  // minutes, and the one at index 10, between date and time, becomes a space.
  if (localtime_r(&t, &tm) == nullptr) return core::utc_stamp(unix_secs).substr(0, 16).replace(10, 1, " ");
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// ---- Changes ----

Result<std::string> append_line_locked(const fs::path& file, const LineProducer<std::string>& producer) {
  if (!file.has_parent_path()) return fail(fmt::format("{} has no parent directory", file.string()));
  TAMLIX_TRY(require_hq_dir(file.parent_path()));
  auto lock = TAMLIX_TRY(core::with_file_lock(file));
  auto text = core::read_file_or_empty(core::FileBelow{file.parent_path(), file.filename()});
  if (!text) return fail(fmt::format("could not read {}: {}", file.string(), text.error()));
  // The producer sees the text under the lock, so an id it picks as free is still free when the
  // line is added.
  auto [lines, result] = TAMLIX_TRY(producer(*text));
  if (lines.empty()) return result;
  // If the last line has no newline, one goes in first; otherwise the new line would run on from
  // it.
  std::string addition = (!text->empty() && !text->ends_with('\n')) ? "\n" : "";
  for (const auto& line : lines) addition += line + "\n";
  TAMLIX_TRY(append_list_text(file, addition));
  return result;
}

Result<ActionItem> append_action_item(const fs::path& hq, std::string_view words, const std::optional<std::string>& project,
                                      const std::optional<std::string>& due) {
  std::size_t chars = 0;
  // The body moves i by one whole character while the loop's own step counts it, so the limit is
  // in characters, not bytes.
  for (std::size_t i = 0; i < words.size(); ++chars) core::next_utf8_char(words, i);
  if (chars > MAX_ACTION_ITEM_CHARS) return fail(fmt::format("an action item is at most {} characters", MAX_ACTION_ITEM_CHARS));
  fs::path file = TAMLIX_TRY(checked_todo_path(hq));
  std::string id = TAMLIX_TRY(append_line_locked(file, [&](const std::string& text) -> Result<std::pair<std::vector<std::string>, std::string>> {
    std::int64_t now = core::unix_now_secs();
    std::string fresh = new_action_item_id(text, now, {});
    std::string line = TAMLIX_TRY(format_action_item(fresh, words, project, due, "owner", {{"added", core::utc_stamp(now)}}));
    return std::pair{std::vector<std::string>{line}, fresh};
  }));
  // The lock was released when the append returned, so another writer may already have changed the
  // row; that is why a missing id is reported as appended but not read back.
  for (ActionItem& item : parse_todo_text(TAMLIX_TRY(read_todo_text(hq))))
    if (item.id == id) return std::move(item);
  return fail(fmt::format("{} was appended but could not be read back", id));
}

Result<ActionItem> set_action_item_checked(const fs::path& hq, std::string_view id, bool checked) {
  std::int64_t now = core::unix_now_secs();
  return rewrite_todo<ActionItem>(hq, [&](const std::string& text) -> Result<Change<ActionItem>> {
    auto items = parse_todo_text(text);
    std::size_t at = TAMLIX_TRY(find_action_item(items, id));
    // Asking for the state the row already has writes nothing, so an earlier done stamp survives.
    if (items[at].checked == checked) return Change<ActionItem>{items[at], std::nullopt, std::nullopt};
    // Unticking passes done without a value, which makes render_todo_line remove the old stamp.
    auto line = render_todo_line(items[at].raw, checked, {{"done", checked ? std::optional(core::utc_stamp(now)) : std::nullopt}});
    if (!line) return fail(fmt::format("{} is not a checkbox line", id));
    auto [new_text, item] = TAMLIX_TRY(replace_line(text, at, *line));
    return Change<ActionItem>{item, new_text, std::nullopt};
  });
}

// Replaces an item's words but keeps its id, tick and other trailer keys. Unlike
// format_action_item, it defuses decision words whoever wrote them, since the row would otherwise
// leave the Action Items.
Result<ActionItem> edit_action_item(const fs::path& hq, std::string_view id, std::string_view words) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < words.size(); ++chars) core::next_utf8_char(words, i);
  if (chars > MAX_ACTION_ITEM_CHARS) return fail(fmt::format("an action item is at most {} characters", MAX_ACTION_ITEM_CHARS));
  std::string flat = defuse_decision_words(sanitise_text(words));
  if (flat.empty()) return fail("an action item needs some text — nothing was changed");
  std::int64_t now = core::unix_now_secs();
  return rewrite_todo<ActionItem>(hq, [&](const std::string& text) -> Result<Change<ActionItem>> {
    auto items = parse_todo_text(text);
    std::size_t at = TAMLIX_TRY(find_action_item(items, id));
    const ActionItem& item = items[at];
    auto box = split_checkbox_prefix(item.raw);
    if (!box) return fail(fmt::format("{} is not a checkbox line", id));
    TrailerSplit split = split_trailer_comment(box->rest);
    WordTokens fresh = read_word_tokens(flat);
    if (core::trim_text(fresh.text).empty()) return fail("an action item needs some text besides its @project and !due tokens");
    std::string part = flat;
    // A project or day the new words don't mention is carried over: "Call plumber @shop" edited to
    // "Ring plumber" becomes "Ring plumber @shop". Leaving a token out therefore doesn't clear it.
    if (!fresh.project && item.project) part += " @" + *item.project;
    if (!fresh.due && item.due) part += " !due:" + *item.due;
    // Unchanged words return early, so no new edited stamp is written.
    if (core::trim_text(part) == core::trim_text(split.words)) return Change<ActionItem>{item, std::nullopt, std::nullopt};
    std::string trailer = TAMLIX_TRY(edited_trailer(split.body, item, now));
    std::string line = fmt::format("{}{}  <!-- {} -->", box->ticked ? "- [x] " : "- [ ] ", part, trailer);
    auto [new_text, changed] = TAMLIX_TRY(replace_line(text, at, line));
    // Returning a failure from the callback ends the rewrite before either file is written.
    if (changed.id != id) return fail(fmt::format("internal: {} would have changed identity; nothing was changed", id));
    return Change<ActionItem>{changed, new_text, std::nullopt};
  });
}

// No day, or a blank one, clears the due date; wanted then stays empty and is compared and written
// as such.
Result<ActionItem> set_action_item_due(const fs::path& hq, std::string_view id, const std::optional<std::string>& day) {
  std::optional<std::string> wanted;
  if (day && !core::trim_text(*day).empty()) {
    std::string_view d = core::trim_text(*day);
    if (!parse_ymd_day(d)) return fail(fmt::format("a day is YYYY-MM-DD, got {}", quoted(d)));
    wanted = std::string(d);
  }
  std::int64_t now = core::unix_now_secs();
  return rewrite_todo<ActionItem>(hq, [&](const std::string& text) -> Result<Change<ActionItem>> {
    auto items = parse_todo_text(text);
    std::size_t at = TAMLIX_TRY(find_action_item(items, id));
    const ActionItem& item = items[at];
    if (item.due == wanted) return Change<ActionItem>{item, std::nullopt, std::nullopt};
    auto box = split_checkbox_prefix(item.raw);
    if (!box) return fail(fmt::format("{} is not a checkbox line", id));
    TrailerSplit split = split_trailer_comment(box->rest);
    std::vector<std::string_view> kept;
    // Drops every well-formed !due token, not just the first. A second one left in the row would
    // otherwise be read as the due day once the first was gone.
    for (std::string_view word : words_of_line(split.words))
      if (!(word.size() > 5 && word.starts_with("!due:") && has_day_form(word.substr(5)))) kept.push_back(word);
    std::string part = join_words(kept);
    if (wanted) part += (part.empty() ? "" : " ") + ("!due:" + *wanted);
    std::string trailer = TAMLIX_TRY(edited_trailer(split.body, item, now));
    std::string line = fmt::format("{}{}  <!-- {} -->", box->ticked ? "- [x] " : "- [ ] ", part, trailer);
    auto [new_text, changed] = TAMLIX_TRY(replace_line(text, at, line));
    if (changed.id != id || changed.due != wanted)
      return fail(fmt::format("internal: {} would not read back with that day; nothing was changed", id));
    return Change<ActionItem>{changed, new_text, std::nullopt};
  });
}

Result<ActionItem> dismiss_action_item(const fs::path& hq, std::string_view id, const std::optional<std::string>& reason) {
  std::optional<std::string> why;
  if (reason) {
    std::string flat = clip_chars(sanitise_text(*reason), MAX_DISMISS_REASON_CHARS);
    // A blank reason leaves why empty, so no why token is written.
    if (!flat.empty()) why = flat;
  }
  std::int64_t now = core::unix_now_secs();
  return rewrite_todo<ActionItem>(hq, [&](const std::string& text) -> Result<Change<ActionItem>> {
    auto items = parse_todo_text(text);
    std::size_t at = TAMLIX_TRY(find_action_item(items, id));
    // The tick stays as it was: an open item can be dismissed and is archived as open.
    auto line = render_todo_line(items[at].raw, items[at].checked.value_or(false),
                                 {{"dismissed", core::utc_stamp(now)}, {"why", why}});
    if (!line) return fail(fmt::format("{} is not a checkbox line", id));
    std::vector<std::string> lines = todo_lines(text);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    ActionItem moved = parse_todo_line(*line);
    // parse_todo_line sees one line and knows no derived ids or suffixes, so the id the caller
    // used is copied over.
    moved.id = items[at].id;
    std::string block = fmt::format("## Cleared {}\n\n{}\n", local_minute(now), *line);
    return Change<ActionItem>{moved, join_todo_lines(lines, ends_with_newline(text)), block};
  });
}

// Without ids, moves every ticked action item to the archive; with ids, just the ticked ones among
// them. Decision rows and plain lines stay in place.
Result<ClearedItems> clear_action_items(const fs::path& hq, const std::optional<std::vector<std::string>>& ids) {
  std::string archive = (hq / "TODO-DONE.md").string();
  std::int64_t now = core::unix_now_secs();
  return rewrite_todo<ClearedItems>(hq, [&](const std::string& text) -> Result<Change<ClearedItems>> {
    auto items = parse_todo_text(text);
    std::vector<std::string> lines = todo_lines(text);
    ClearedItems out{{}, {}, archive};
    std::vector<std::string> kept, moved;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ActionItem& item = items[i];
      bool take = item.action && item.checked == true && item.id &&
                  (!ids || std::find(ids->begin(), ids->end(), *item.id) != ids->end());
      if (take) {
        out.cleared.push_back(*item.id);
        // The line goes over as it stands, trailer included.
        moved.push_back(lines[i]);
      } else {
        kept.push_back(lines[i]);
      }
    }
    if (ids)
      for (const auto& id : *ids)
        if (std::find(out.cleared.begin(), out.cleared.end(), id) == out.cleared.end()) out.skipped.push_back(id);
    if (moved.empty()) return Change<ClearedItems>{out, std::nullopt, std::nullopt};
    std::string block = fmt::format("## Cleared {}\n\n{}\n", local_minute(now), join_todo_lines(moved, false));
    return Change<ClearedItems>{out, join_todo_lines(kept, ends_with_newline(text)), block};
  });
}

// Applies one block's ticks and additions in a single rewrite, so both land together or not at
// all. Ids and words that don't fit are left out or listed in the outcome and don't fail the
// block.
Result<BlockItemsOutcome> apply_block_items(const fs::path& hq, const std::vector<std::string>& done,
                                            const std::vector<std::string>& unsure, const std::vector<std::string>& add,
                                            std::int64_t now) {
  constexpr std::size_t MOST_TICKED = 10, MOST_ADDED = 3;
  std::string stamp = core::utc_stamp(now);
  auto trimmed_ids = [](const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids)
      if (auto t = core::trim_text(id); !t.empty()) out.emplace_back(t);
    return out;
  };
  std::vector<std::string> unsure_ids = trimmed_ids(unsure);
  std::vector<std::string> done_ids = trimmed_ids(done);
  // The cut comes before repeats and unsure ids are weeded out, so those use up places too.
  if (done_ids.size() > MOST_TICKED) done_ids.resize(MOST_TICKED);
  auto has = [](const std::vector<std::string>& list, const std::string& id) { return std::find(list.begin(), list.end(), id) != list.end(); };

  return rewrite_todo<BlockItemsOutcome>(hq, [&](const std::string& text) -> Result<Change<BlockItemsOutcome>> {
    // Built inside the callback so that a second attempt starts with empty lists.
    BlockItemsOutcome out;
    std::vector<std::string> lines = todo_lines(text);
    std::vector<ActionItem> items = parse_todo_text(text);
    auto find_item = [&](const std::string& id) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].action && items[i].id == id) return i;
      return std::nullopt;
    };
    for (const auto& id : unsure_ids)
      if (find_item(id) && !has(out.unsure, id)) out.unsure.push_back(id);
    std::vector<std::string> taken;
    for (const auto& id : done_ids) {
      // Unsure wins: an id named in both lists is not ticked. A repeated id is handled once.
      if (has(unsure_ids, id) || has(taken, id)) continue;
      taken.push_back(id);
      auto at = find_item(id);
      // An unknown id and an item already ticked are both reported as ignored, and the old done
      // stamp stays.
      if (!at || items[*at].checked != false) {
        out.ignored.push_back(id);
        continue;
      }
      auto line = render_todo_line(lines[*at], true, {{"done", stamp}});
      if (!line) {
        out.ignored.push_back(id);
        continue;
      }
      lines[*at] = *line;
      // Keeps the parsed items in step with the new line, so the list of open words below leaves
      // this one out.
      items[*at].checked = true;
      out.completed.push_back(id);
    }
    std::vector<std::string> known;
    for (const ActionItem& item : items)
      if (item.action && item.checked == false) known.push_back(core::lower_text(core::split_words(item.text)));
    std::vector<std::string> new_lines;
    for (const auto& raw : add) {
      // Counts the rows really added, so duplicates and blanks skipped below don't use up the
      // three places.
      if (out.added.size() >= MOST_ADDED) break;
      std::string_view t = core::trim_text(raw);
      if (t.empty()) continue;
      // Compared as the words, lower-cased, so a block cannot add what is open already.
      std::string words = core::lower_text(core::split_words(parse_todo_line("- [ ] " + std::string(t)).text));
      // Words are empty here when the entry held nothing but tokens. An entry that differs from an
      // open item just in its @project or !due counts as the same.
      if (words.empty() || has(known, words)) continue;
      // All additions share one now, and the text doesn't hold the new rows yet, so the ids given
      // out so far are passed in: the second row gets "-2" if the base went to the first.
      std::string id = new_action_item_id(text, now, out.added);
      auto line = format_action_item(id, clip_chars(t, MAX_ACTION_ITEM_CHARS), std::nullopt, std::nullopt, "dovrin",
                                     {{"added", stamp}, {"via", "chat"}});
      if (!line) continue;
      known.push_back(words);
      out.added.push_back(id);
      new_lines.push_back(*line);
    }
    if (out.completed.empty() && out.added.empty()) return Change<BlockItemsOutcome>{out, std::nullopt, std::nullopt};
    // New rows need a newline before them even if the old text had none at its end. With no old
    // lines, the text starts out empty so that no blank line comes first.
    std::string new_text = lines.empty() ? std::string() : join_todo_lines(lines, ends_with_newline(text) || !new_lines.empty());
    for (const auto& line : new_lines) new_text += line + "\n";
    return Change<BlockItemsOutcome>{out, new_text, std::nullopt};
  });
}

Result<void> append_todo_done(const fs::path& archive, std::string_view block) {
  auto lock = TAMLIX_TRY(core::with_file_lock(archive));
  auto text = core::read_file_or_empty(core::FileBelow{archive.parent_path(), archive.filename()});
  if (!text) return fail(fmt::format("could not read {}: {}", archive.string(), text.error()));
  std::string addition;
  // Leaves one blank line between blocks: a file ending in a newline needs one more, a file
  // without needs two. The heading brings its own newline, so it gets one as well.
  if (core::trim_text(*text).empty()) addition = std::string(ARCHIVE_HEADING) + "\n";
  else addition = text->ends_with('\n') ? "\n" : "\n\n";
  addition.append(block);
  if (!block.ends_with('\n')) addition += '\n';
  return append_list_text(archive, addition);
}

// An empty optional means the script was not run, because it was not needed or can't be run; a
// string, which may be empty, is the output of a run that succeeded.
Result<std::optional<std::string>> todo_link_sync(const fs::path& hq, bool needed) {
  if (!needed) return std::optional<std::string>{};
  fs::path script = kit_script_path(hq, "todo-link.sh");
  if (!is_runnable_file(script)) {
    core::debug_linef("todo-link: {} missing or not executable; the drainer settles the row", script.string());
    return std::optional<std::string>{};
  }
  // The script takes QUEUE.md's lock itself, whoever started it.
  auto ran = run_kit_script(script, KitCall{{"sync"}, hq, {{"PATH", kit_path_var()}}, {"HQ_QUEUE_LOCK_HELD"}, "todo-link.sh", SYNC_HANG_GUARD_SECS});
  if (!ran) return fail(ran.error());  // the helper's sentence names the script already
  if (ran->status != 0) {
    // The script's error output explains the failure if there is any; otherwise its normal output
    // is shown.
    std::string_view err = core::trim_text(ran->err);
    return fail(fmt::format("todo-link.sh sync failed: {}", err.empty() ? core::trim_text(ran->out) : err));
  }
  std::string out(core::trim_text(ran->out));
  core::debug_linef("todo-link sync: {}", out.empty() ? "nothing to settle" : out);
  return std::optional<std::string>{out};
}

}  // namespace tamlix::lists
