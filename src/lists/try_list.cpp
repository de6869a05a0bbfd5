#include "lists/try_list.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/state_words.hpp"
#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "hq/kit_run.hpp"
#include "lists/hq_root.hpp"
#include "lists/qa.hpp"
#include "lists/rows.hpp"
#include "lists/todo.hpp"

namespace tamlix::lists {

namespace fs = std::filesystem;

namespace {

constexpr int kTickAttempts = 5;
constexpr std::uint64_t kPruneLimitSecs = 60;

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<std::string> split_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '\n';
    out += pieces[i];
  }
  return out;
}

// The pieces that are open items carrying the id.
std::vector<std::size_t> open_lines_with(const std::vector<std::string>& pieces, std::string_view id) {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view line = pieces[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto item = parse_try_line(line);
    if (item && !item->checked && item->id == id) found.push_back(i);
  }
  return found;
}

// Reads TRY.md as it stands, byte for byte; a missing file is empty.
Result<std::string> read_try_text(const fs::path& hq) { return core::read_text_or_error(hq / "TRY.md"); }

void after_tick(const fs::path& hq, bool had_queue) {
  auto pruned = hq::run_kit_script(hq, "qa.sh", {"try-prune"}, kPruneLimitSecs);
  if (!pruned) core::debug_linef("try-prune: {}", pruned.error());
  else if (!pruned->success)
    core::debug_linef("try-prune: {}", std::string(core::trim_text(pruned->stderr.empty() ? pruned->stdout : pruned->stderr)));
  if (had_queue) {
    if (auto synced = todo_link_sync(hq, true); !synced) core::debug_linef("todo-link: {}", synced.error());
  }
}

}  // namespace

bool is_try_id(std::string_view text) {
  if (!text.starts_with("t-")) return false;
  std::string_view hex = text.substr(2);
  return hex.size() >= 4 && hex.size() <= 40 &&
         std::ranges::all_of(hex, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<TryItem> parse_try_line(std::string_view line) {
  auto box = split_checkbox_prefix(line);
  if (!box) return std::nullopt;
  TrailerSplit split = split_trailer_comment(box->rest);
  if (!split.has_trailer) return std::nullopt;
  TryItem item;
  item.checked = box->ticked;
  item.text = std::string(core::trim_text(split.words));
  item.id = trailer_value(split.body, "id").value_or("");
  item.qa = trailer_value(split.body, "qa");
  item.queue = trailer_value(split.body, "queue");
  item.project = trailer_value(split.body, "project");
  item.added = trailer_value(split.body, "added");
  return item;
}

std::vector<TryItem> read_try_file(std::string_view text) {
  std::vector<TryItem> items;
  for (const std::string& raw : raw_lines(text))
    if (auto item = parse_try_line(line_text(raw))) items.push_back(std::move(*item));
  return items;
}

std::vector<std::string> tick_try_line(std::vector<std::string> pieces, std::size_t index) {
  if (index >= pieces.size()) return pieces;
  std::string& piece = pieces[index];
  if (auto at = piece.find("- [ ] "); at != std::string::npos) piece.replace(at, 6, "- [x] ");
  return pieces;
}

Result<TryList> read_try_list(const fs::path& hq) {
  TAMLIX_TRY(require_hq_dir(hq));
  TryList out;
  out.exists = is_regular(hq / "TRY.md");
  std::string text = TAMLIX_TRY(read_hq_list(hq, "TRY.md"));
  std::vector<QaRow> qa_rows;
  if (auto qa_text = read_hq_list(hq, "QA.md")) qa_rows = read_qa_md(*qa_text);
  for (TryItem& item : read_try_file(text)) {
    if (item.checked) continue;
    if (item.qa) {
      auto row = std::ranges::find_if(qa_rows, [&](const QaRow& r) { return r.key == *item.qa; });
      if (row != qa_rows.end()) item.qa_words = row->words;
    }
    out.items.push_back(std::move(item));
  }
  fs::path qa = hq / "QA.md";
  out.qa_path = core::lossy_utf8(qa.native());
  out.qa_exists = is_regular(qa);
  return out;
}

Result<bool> try_tick(const fs::path& hq, std::string_view given) {
  const std::string id(core::trim_text(given));
  bool had_queue = false;
  {
    std::string before = read_hq_list_or_empty(hq, "TRY.md");
    for (const TryItem& item : read_try_file(before))
      if (item.id == id && item.queue) had_queue = true;
  }
  if (!is_try_id(id)) return fail(fmt::format("not a to-try id: {}", core::quoted_state_text(given)));
  TAMLIX_TRY(require_hq_dir(hq));
  const fs::path file = hq / "TRY.md";
  {
    auto lock = TAMLIX_TRY(core::with_file_lock(file));
    bool ticked = false;
    for (int attempt = 0; attempt < kTickAttempts && !ticked; ++attempt) {
      std::string text = TAMLIX_TRY(read_try_text(hq));
      std::vector<std::string> pieces = split_pieces(text);
      auto found = open_lines_with(pieces, id);
      if (found.empty()) return false;
      if (found.size() > 1)
        return fail(fmt::format("{} open lines carry {} in {}; nothing was changed", found.size(), id,
                                core::lossy_utf8(file.native())));
      std::string ticked_text = join_pieces(tick_try_line(std::move(pieces), found.front()));
      // A hand edit that skipped the lock is not overwritten: read again first.
      if (TAMLIX_TRY(read_try_text(hq)) != text) continue;
      TAMLIX_TRY(core::write_file_atomic(core::FileBelow{hq, "TRY.md"}, ticked_text));
      ticked = true;
    }
    if (!ticked)
      return fail(fmt::format("TRY.md kept changing while the tick was being applied ({} attempts); nothing was changed — try again",
                              kTickAttempts));
  }
  after_tick(hq, had_queue);
  return true;
}

}  // namespace tamlix::lists
