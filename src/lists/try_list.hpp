#pragma once
// The to-try list (TRY.md): the few things worth trying by hand. qa.sh writes
// it under TRY.md.lock.d; the program reads it and ticks a line under the
// same lock, leaving every other byte as it was.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

// An item of the list; `qa_words` (the owner's words of its QA row) is
// filled only for the page's read.
struct TryItem {
  std::string id;
  std::string text;
  bool checked = false;
  std::optional<std::string> qa;
  std::optional<std::string> queue;
  std::optional<std::string> project;
  std::optional<std::string> added;
  std::optional<std::string> qa_words;
};
TAMLIX_RECORD(TryItem, (id, req), (text, req), (checked, req), (qa, opt), (queue, opt), (project, opt), (added, opt),
              (qa_words, opt));

struct TryList {
  bool exists = false;
  std::vector<TryItem> items;
  std::string qa_path;
  bool qa_exists = false;
};
TAMLIX_RECORD(TryList, (exists, req), (items, req), (qa_path, req), (qa_exists, req));

// "t-" and 4 to 40 lower-case hexadecimal digits.
bool is_try_id(std::string_view text);

// A line of TRY.md read as an item: "- [ ] " or "- [x] " at its start and a
// trailing comment; none for any other line.
std::optional<TryItem> parse_try_line(std::string_view line);

// Every item of the file, in file order (ticked ones too).
std::vector<TryItem> read_try_file(std::string_view text);

// The pieces with the first "- [ ] " of piece `index` made "- [x] ".
std::vector<std::string> tick_try_line(std::vector<std::string> pieces, std::size_t index);

// The open items with the QA list's words beside them.
Result<TryList> read_try_list(const std::filesystem::path& hq);

// Ticks the one open line that carries the id; false when none does. The
// prune and the Action Item sync after it never fail the tick.
Result<bool> try_tick(const std::filesystem::path& hq, std::string_view id);

}  // namespace tamlix::lists
