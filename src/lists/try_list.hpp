#pragma once
// TRY.md, the owner's short list of finished things to try by hand: the kit's
// qa.sh writes it, the program reads it and ticks an item the owner tried.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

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
TAMLIX_RECORD(TryItem, (id, req), (text, req), (checked, req), (qa, opt), (queue, opt), (project, opt), (added, opt), (qa_words, opt));

// "t-" and 4 to 40 lower-case hexadecimal digits.
bool is_try_id(std::string_view text);
// One line as an item: a box, a final comment, and a to-try id in it.
std::optional<TryItem> parse_try_line(std::string_view line);
// Every item of the text in file order (fences mean nothing here).
std::vector<TryItem> parse_try_text(std::string_view text);
// The pieces with the first "- [ ] " of piece `at` made "- [x] ".
std::vector<std::string> tick_line_at(std::vector<std::string> pieces, std::size_t at);

struct TryList {
  bool exists = false;
  std::vector<TryItem> items;
  std::string qa_path;
  bool qa_exists = false;
};
TAMLIX_RECORD(TryList, (exists, req), (items, req), (qa_path, req), (qa_exists, req));

// The open items, each with the owner's words of its QA row.
Result<TryList> read_try_list(const std::filesystem::path& hq);
// Ticks the one open line with the id: false when none carries it.
Result<bool> try_tick(const std::filesystem::path& hq, std::string_view id);

}  // namespace tamlix::lists
