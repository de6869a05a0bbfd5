/*
 * Reads the to-try list and ticks single lines in it. Text is cut at newlines into pieces, each
 * piece is parsed on its own, and a rewrite joins the same pieces again, which keeps the untouched
 * bytes. read_try_list adds words from QA.md to the open items. try_tick looks for the one open
 * line under the file lock, writes the file back, and runs the follow-up script and sync once the
 * lock is released; their failures are only logged.
 */
#include "lists/try_list.hpp"

#include <cctype>
#include <span>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/hq_text.hpp"
#include "core/json_source.hpp"
#include "core/text.hpp"
#include "lists/hq_root.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/qa.hpp"
#include "lists/rows.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr int TRY_REWRITE_ATTEMPTS = 5;

// The first token that begins with the key and a colon decides (letter case
// counts here); empty or "-" is absent.
std::optional<std::string> try_key(std::string_view comment, std::string_view key) {
  std::string prefix = std::string(key) + ":";
  for (std::string_view token : trailer_tokens(comment)) {
    if (!token.starts_with(prefix)) continue;
    std::string_view value = token.substr(prefix.size());
    if (value.empty() || value == "-") return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Splits at each newline and keeps empty pieces, so that joined() gives back the same bytes:
// "a\nb\n" becomes "a", "b" and "". A carriage return stays in its piece, and empty text gives one
// empty piece.
std::vector<std::string> pieces_of(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? "\n" : "") + pieces[i];
  return out;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A line as a to-try row: its id and whether it is ticked.
std::optional<core::TryRowMark> try_row_mark(std::string_view line) {
  auto item = parse_try_line(line);
  if (!item) return std::nullopt;
  return core::TryRowMark{std::move(item->id), item->checked};
}

}  // namespace

bool is_try_id(std::string_view text) {
  // The length counts the prefix: 6 is "t-" with 4 digits, 42 is "t-" with 40.
  if (text.size() < 6 || text.size() > 42 || !text.starts_with("t-")) return false;
  for (char c : text.substr(2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<TryItem> parse_try_line(std::string_view line) {
  auto box = split_checkbox_prefix(line);
  if (!box) return std::nullopt;
  std::string_view rest = box->rest;
  // The last comment on the line is the trailer; an earlier one stays part of the item's text.
  auto open = rest.rfind("<!--");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view comment = rest.substr(open + 4);
  while (!comment.empty() && std::isspace(static_cast<unsigned char>(comment.back()))) comment.remove_suffix(1);
  if (!comment.ends_with("-->")) return std::nullopt;
  comment.remove_suffix(3);
  TryItem item;
  auto id = try_key(comment, "id");
  if (!id || !is_try_id(*id)) return std::nullopt;
  item.id = *id;
  item.text = std::string(core::trim_text(rest.substr(0, open)));
  if (item.text.empty()) return std::nullopt;
  item.checked = box->ticked;
  item.qa = try_key(comment, "qa");
  item.queue = try_key(comment, "queue");
  item.project = try_key(comment, "project");
  item.added = try_key(comment, "added");
  return item;
}

std::vector<TryItem> parse_try_text(std::string_view text) {
  std::vector<TryItem> items;
  for (const std::string& piece : pieces_of(text))
    if (auto item = parse_try_line(line_text(piece))) items.push_back(std::move(*item));
  return items;
}

std::vector<std::string> tick_line_at(std::vector<std::string> pieces, std::size_t at) {
  // An index past the end, or a piece with no open box, leaves the pieces as they are.
  if (at < pieces.size())
    if (auto box = pieces[at].find("- [ ] "); box != std::string::npos) pieces[at].replace(box, 6, "- [x] ");
  return pieces;
}

Result<TryList> read_try_list(const fs::path& hq) {
  TAMLIX_TRY(require_hq_dir(hq));
  TryList out;
  out.exists = is_regular(hq / "TRY.md");
  std::string text = TAMLIX_TRY(read_hq_list(hq, "TRY.md"));
  std::vector<QaRow> qa;
  // A failed read of QA.md doesn't fail the list; its items then come without qa_words.
  if (auto qa_text = read_hq_list(hq, "QA.md")) qa = read_qa_md(*qa_text);
  for (TryItem& item : parse_try_text(text)) {
    if (item.checked) continue;
    if (item.qa)
      for (const QaRow& row : qa)
        if (row.id == *item.qa) {
          item.qa_words = row.words;
          break;
        }
    out.items.push_back(std::move(item));
  }
  out.qa_path = (hq / "QA.md").string();
  out.qa_exists = is_regular(hq / "QA.md");
  return out;
}

Result<bool> try_tick(const fs::path& hq, std::string_view given) {
  std::string id(core::trim_text(given));
  // Taken from the list before the tick and before qa.sh runs, so that neither can change the
  // answer. A ticked line with this id counts too.
  bool linked = false;
  for (const TryItem& item : parse_try_text(read_hq_list_or_empty(hq, "TRY.md")))
    if (item.id == id && item.queue) linked = true;
  if (!is_try_id(id)) return fail(fmt::format("not a to-try id: {}", core::json::describe_string(id).substr(7)));
  fs::path file = hq / "TRY.md";
  bool ticked = false;
  {
    // The lock lasts to the end of this block. It must be gone before qa.sh runs below, because
    // that script takes the same lock to write TRY.md.
    auto lock = TAMLIX_TRY(core::with_file_lock(file));
    for (int attempt = 0;; ++attempt) {
      // Attempts 0 to 4 may write; reaching 5 means the second read differed from the first each
      // time.
      if (attempt == TRY_REWRITE_ATTEMPTS)
        return fail(fmt::format("TRY.md kept changing while the tick was being applied ({} attempts); nothing was written — try again",
                                TRY_REWRITE_ATTEMPTS));
      std::string first = TAMLIX_TRY(read_hq_list_bytes(hq, "TRY.md"));
      std::vector<std::string> pieces = pieces_of(first);
      std::vector<std::size_t> open;
      const std::span<const std::string> all(pieces);
      for (std::size_t from = 0; from < all.size();) {
        // The answer is relative to the span: with `from` 3 and an answer of 2, the line is piece
        // 5 and the search goes on at 6. All matches are gathered, since a second open line with
        // this id leaves no single line to tick.
        const auto at = core::find_open_try_line(all.subspan(from), id, try_row_mark);
        if (!at) break;
        open.push_back(from + *at);
        from += *at + 1;
      }
      if (open.empty()) return false;
      if (open.size() > 1) return fail(fmt::format("{} open lines carry {} in {}; nothing was changed", open.size(), id, file.string()));
      // `open` holds indexes, which outlast the move; `all` views the moved pieces and must not be
      // used after this.
      std::string changed = joined(tick_line_at(std::move(pieces), open.front()));
      // A writer that ignores the lock may have changed the file meanwhile.
      if (TAMLIX_TRY(read_hq_list_bytes(hq, "TRY.md")) != first) continue;
      TAMLIX_TRY(core::write_file_atomic(core::FileBelow{hq, "TRY.md"}, changed));
      ticked = true;
      break;
    }
  }
  if (ticked) {
    if (auto pruned = run_hq_script_checked(kit_script_path(hq, "qa.sh"), "qa.sh", {"try-prune"}); !pruned)
      core::debug_linef("try-prune: {}", pruned.error());
    if (linked)
      if (auto synced = todo_link_sync(hq, true); !synced) core::debug_linef("todo-link: {}", synced.error());
  }
  return ticked;
}

}  // namespace tamlix::lists
