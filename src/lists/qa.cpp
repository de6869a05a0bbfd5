#include "lists/qa.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {

std::vector<QaRow> read_qa_md(std::string_view text) {
  static const std::vector<std::string> kColumns = {"ID",     "Status", "Done",      "Project",   "Owner's words",
                                                    "How to test it yourself", "Report", "Commit", "Installed", "Checked"};
  std::vector<std::string> columns = kColumns;
  std::vector<QaRow> rows;
  for (const std::string& raw : raw_lines(text)) {
    std::string_view line = line_text(raw);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('|')) continue;
    std::vector<std::string> cells(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '|' && (i == 0 || line[i - 1] != '\\')) cells.emplace_back();
      else cells.back() += line[i];
    }
    // Drop the piece before the first bar and the piece after the last one.
    cells.erase(cells.begin());
    if (!cells.empty()) cells.pop_back();
    for (auto& cell : cells) {
      std::string trimmed(core::trim_text(cell));
      std::string plain;
      for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\\' && i + 1 < trimmed.size() && trimmed[i + 1] == '|') continue;
        plain += trimmed[i];
      }
      cell = plain;
    }
    if (!cells.empty() && cells[0] == "ID") {
      columns = cells;
      continue;
    }
    if (!line.starts_with("| qa-")) continue;
    auto cell_of = [&](std::string_view name) -> std::string {
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (core::lower_text(columns[i]) == core::lower_text(name)) return i < cells.size() ? cells[i] : "";
      return "";
    };
    std::string id = cell_of("ID");
    bool id_ok = id.size() == 13 && id.starts_with("qa-") &&
                 std::all_of(id.begin() + 3, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!id_ok) continue;
    std::string owner = cell_of("Owner's words");
    rows.push_back(QaRow{id, owner == "-" ? "" : owner});
  }
  return rows;
}

std::string same_words_key(std::string_view text) { return core::lower_text(core::split_words(text)); }

}  // namespace tamlix::lists
