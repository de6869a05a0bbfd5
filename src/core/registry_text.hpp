#pragma once
// The table rules of HQ's registries (Teams/REGISTRY.md and the project
// registry): table lines, cells and their places in a line, cleaned cells,
// and the Path rewrite after HQ moved. Here so that the HQ move and the
// registry readers share one set of rules.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamlix::core {

// A line whose first non-blank character is "|".
bool is_table_line(std::string_view line);

// "|---|:--:|": only spaces, "-", ":" and "|", beginning with "|", with a "-".
bool is_separator_line(std::string_view line);

// The cells of a table line: outer pipes optional, pipes inside backtick
// spans kept, each cell trimmed.
std::vector<std::string> table_cells(std::string_view line);

// Backticks removed from both ends.
std::string_view strip_backticks(std::string_view s);

// Every piece between line breaks, a final empty one included, each without
// its "\r".
std::vector<std::string_view> line_pieces(std::string_view text);

// Trimmed, backticks and "**" pairs removed from both ends, trimmed again.
std::string clean_cell(std::string_view cell);

// Where each cell of a table line lies in it, blanks included: a leading pipe
// is skipped, pipes inside backticks do not split, and a blank remainder after
// the last pipe is no cell.
struct CellSpan {
  std::size_t at = 0;
  std::size_t size = 0;
};
std::vector<CellSpan> table_cell_spans(std::string_view line);

// A Path cell moved from the old HQ root to the new one.
struct PathChange {
  std::string from;
  std::string to;
};

struct RegistryPathsRewrite {
  std::string text;
  std::vector<PathChange> changes;
};

// The text with each Path cell inside `old_root` pointing at the same folder
// inside `new_root`, where that folder exists and no link leads to it. A path
// that would hold "|", a backtick or a line break is left as it was: it would
// split the cell or add a row. Touches no file but to look the folders up.
RegistryPathsRewrite rewrite_registry(std::string_view text, std::string_view old_root, std::string_view new_root);

// The folder that holds REGISTRY.md: the first team's Projects folder that
// has one (by path), else HQ/Teams. The kit scripts find it the same way.
std::filesystem::path teams_dir(const std::filesystem::path& hq);

}  // namespace tamlix::core
