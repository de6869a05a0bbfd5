/*
 * Reads Markdown tables line by line, rewrites their Path cells after a move of HQ, and finds the
 * folder that holds the registry. rewrite_registry splits the text with line_pieces, finds the
 * Path column through table_cells, and then uses table_cell_spans to edit that cell in place, so
 * the rest of the row keeps its spacing. A cell changes only when the matching folder exists under
 * the new root; other rows are copied through.
 */
#include "core/registry_text.hpp"

#include <algorithm>
#include <system_error>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::core {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) { return trim_text(s); }

// The match is exact, case included, and the first of two equal headers wins.
std::optional<std::size_t> first_column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t c = 0; c < header.size(); ++c)
    if (header[c] == name) return c;
  return std::nullopt;
}

// Each folder from `root` down to `folder` (both included) exists and is no
// symbolic link.
bool plain_folders_down(const fs::path& root, const fs::path& rest) {
  fs::path at = root;
  auto plain_dir = [](const fs::path& p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder fails here just as a missing
    // path does.
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
  };
  if (!plain_dir(at)) return false;
  for (const auto& part : rest) {
    // A path with a trailing slash ends in an empty part, which names no further folder.
    if (part.empty()) continue;
    at /= part;
    if (!plain_dir(at)) return false;
  }
  return true;
}

}  // namespace

std::string_view strip_backticks(std::string_view s) {
  while (!s.empty() && s.front() == '`') s.remove_prefix(1);
  while (!s.empty() && s.back() == '`') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> line_pieces(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // The check comes after the push, so "a\n" gives "a" and "", and an empty text gives one empty
    // piece.
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

bool is_table_line(std::string_view line) {
  const std::string_view t = trim(line);
  return !t.empty() && t.front() == '|';
}

bool is_separator_line(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() != '|' || t.find('-') == std::string_view::npos) return false;
  return t.find_first_not_of(" -:|") == std::string_view::npos;
}

std::vector<std::string> table_cells(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.empty() && t.front() == '|') t.remove_prefix(1);
  if (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  bool in_code = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // A pipe between backticks belongs to the cell: "| a | `b|c` |" gives "a" and "`b|c`". An
    // unclosed backtick keeps the remainder of the line in one cell.
    if (t[i] == '`') in_code = !in_code;
    else if (t[i] == '|' && !in_code) {
      cells.emplace_back(trim(t.substr(start, i - start)));
      start = i + 1;
    }
  }
  cells.emplace_back(trim(t.substr(start)));
  return cells;
}

std::string clean_cell(std::string_view cell) {
  std::string_view s = strip_backticks(trim(cell));
  while (s.starts_with("**")) s.remove_prefix(2);
  while (s.ends_with("**")) s.remove_suffix(2);
  return std::string(trim(s));
}

// Offsets count from the start of the untrimmed line, so a caller can replace text at them
// directly. "| a | b |" gives {1, 3} and {5, 3}.
std::vector<CellSpan> table_cell_spans(std::string_view line) {
  std::size_t pos = line.find_first_not_of(" \t");
  if (pos == std::string_view::npos) return {};
  if (line[pos] == '|') ++pos;
  std::vector<CellSpan> spans;
  bool in_code = false;
  std::size_t start = pos;
  for (std::size_t i = pos; i < line.size(); ++i) {
    if (line[i] == '`') in_code = !in_code;
    else if (line[i] == '|' && !in_code) {
      spans.push_back({start, i - start});
      start = i + 1;
    }
  }
  if (!trim(line.substr(start)).empty()) spans.push_back({start, line.size() - start});
  return spans;
}

RegistryPathsRewrite rewrite_registry(std::string_view text, std::string_view old_root_text, std::string_view new_root_text) {
  RegistryPathsRewrite out;
  const fs::path old_root(old_root_text), new_root(new_root_text);
  // When one root lies inside the other, a path could belong to both, so no cell is changed; the
  // same holds when either root is empty.
  const bool roots_apart = !old_root_text.empty() && !new_root_text.empty() && !path_below(old_root, new_root) &&
                           !path_below(new_root, old_root);
  // Every piece between line breaks, a final empty one included, so that a
  // final line break survives the join.
  std::vector<std::string_view> pieces = line_pieces(text);
  std::optional<std::size_t> path_col;
  // True from a table's separator line until a heading or a line that is not a table line; rows
  // outside such a table are never rewritten.
  bool open = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view line = pieces[i];
    if (i) out.text.push_back('\n');
    if (line.starts_with("## ") || !is_table_line(line)) {
      open = false;
    } else if (!open) {
      // A table line counts as a header only if a separator follows. Both are copied here and the
      // separator is skipped, so neither is treated as a row.
      if (i + 1 < pieces.size() && is_separator_line(pieces[i + 1])) {
        open = true;
        path_col = first_column(table_cells(line), "Path");
        out.text.append(line).push_back('\n');
        ++i;
        out.text.append(pieces[i]);
        continue;
      }
    } else if (path_col && roots_apart) {
      const auto spans = table_cell_spans(line);
      // A row may have fewer cells than its header.
      if (*path_col < spans.size()) {
        const CellSpan span = spans[*path_col];
        const std::string_view cell = line.substr(span.at, span.size);
        const std::string cleaned = clean_cell(cell);
        // clean_cell takes off backticks before asterisks, so "**`/a`**" still has its backticks
        // and needs this second strip.
        const std::string value(trim(strip_backticks(trim(cleaned))));
        const fs::path path(value);
        std::optional<fs::path> rest;
        // A path already under the new root is left alone, so a second run changes nothing there.
        // With old root /a/HQ, the cell /a/HQ/Teams/X leaves the rest Teams/X.
        if (value.starts_with('/') && !has_parent_step(path) && !path_below(path, new_root)) rest = path_below(path, old_root);
        if (rest && plain_folders_down(new_root, *rest)) {
          // Joining an empty rest would add a trailing slash, so a cell naming the root itself
          // takes new_root as it is.
          std::string candidate = (rest->empty() ? new_root : new_root / *rest).string();
          if (value.find('\\') == std::string::npos)
            for (char& c : candidate)
              if (c == '\\') c = '/';
          // Only the cleaned text is replaced; the blanks and marks around it stay in the row.
          const std::size_t at = cell.find(cleaned);
          if (candidate != cleaned && candidate.find_first_of("|`\n\r") == std::string::npos && at != std::string_view::npos) {
            std::string fixed(line);
            fixed.replace(span.at + at, cleaned.size(), candidate);
            out.text.append(fixed);
            out.changes.push_back({value, candidate});
            continue;
          }
        }
      }
    }
    out.text.append(line);
  }
  return out;
}

fs::path teams_dir(const fs::path& hq) {
  const fs::path teams = hq / "Teams";
  // Directory order is unspecified, so all matches are gathered before the smallest is taken.
  // Between teams "a" and "a-b" the choice is "a", although as plain text "a-b/" sorts before
  // "a/".
  std::vector<fs::path> candidates;
  std::error_code ec;
  fs::directory_iterator it(teams, ec);
  if (ec) return teams;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code fe;
    const fs::path projects = it->path() / "Projects";
    if (fs::is_regular_file(projects / "REGISTRY.md", fe)) candidates.push_back(projects);
  }
  if (candidates.empty()) return teams;
  // fs::path compares component by component.
  return *std::min_element(candidates.begin(), candidates.end());
}

}  // namespace tamlix::core
