/*
 * Turns the text of QA.md into sorted rows, and runs qa.sh to add a row or to judge a report.
 * Reading is text work alone: a table line is cut into cells, the cells are matched to the column
 * names last seen, and the row is kept if its id is well formed. Both script calls go through
 * run_qa_sh, which finds the script, checks that it can be executed and runs it under a time
 * limit. No state is kept between calls.
 */
#include "lists/qa.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "lists/rows.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

// The script reads a report and appends one row: a run past two minutes is
// hung, and the owner's Dismiss waits on it.
constexpr std::uint64_t kQaLimitSecs = 120;

constexpr std::string_view kMadeUpTest = "(no test line in the report)";

// The cells between a row's first and last unescaped bar, trimmed, "\|" read as "|".
std::vector<std::string> table_cells(std::string_view line) {
  // One cell is there from the start, so back() is valid before the first bar. "| a | b |" splits
  // into "", " a ", " b " and ""; dropping the first and the last leaves "a" and "b".
  std::vector<std::string> cells(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '|' && (i == 0 || line[i - 1] != '\\')) cells.emplace_back();
    else cells.back() += line[i];
  }
  cells.erase(cells.begin());
  if (!cells.empty()) cells.pop_back();
  for (auto& cell : cells) cell = core::replace_all(std::string(core::trim_text(cell)), "\\|", "|");
  return cells;
}

// Thirteen characters are the three of "qa-" plus ten digits; capital A to F is refused.
bool is_qa_id(std::string_view id) {
  return id.size() == 13 && id.starts_with("qa-") &&
         std::all_of(id.begin() + 3, id.end(), [](char c) { return core::is_ascii_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> optional_cell(std::string_view cell) {
  const std::string_view t = core::trim_text(cell);
  if (t.empty() || t == "-") return std::nullopt;
  return std::string(t);
}

// The sort rank, lowest first: a status that is neither word, such as "untested", gets 0 and so
// comes before both.
int status_group(std::string_view status) {
  if (status == "failed") return 1;
  if (status == "passed") return 2;
  return 0;
}

}  // namespace

std::vector<QaRow> read_qa_md(std::string_view text) {
  // The column order used until a header row is met, so a table without one can still be read.
  std::vector<std::string> columns = {"ID",     "Status", "Done",   "Project",   "Owner's words", "How to test it yourself",
                                      "Report", "Commit", "Installed", "Checked"};
  std::vector<QaRow> rows;
  for (const std::string& raw : raw_lines(text)) {
    std::string_view line = line_text(raw);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with('|')) continue;
    std::vector<std::string> cells = table_cells(line);
    if (!cells.empty() && cells[0] == "ID") {
      // Rows below are read in this header's order, so columns can be moved or added without a
      // change here.
      columns = std::move(cells);
      continue;
    }
    if (!line.starts_with("| qa-")) continue;
    auto cell_of = [&](std::string_view name) -> std::string {
      const std::string wanted = core::ascii_lower(name);
      // A row shorter than the header gives empty text for the cells it lacks, instead of reading
      // past its end.
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (core::ascii_lower(columns[i]) == wanted) return i < cells.size() ? cells[i] : "";
      return "";
    };
    QaRow row;
    row.id = std::string(core::trim_text(cell_of("ID")));
    if (!is_qa_id(row.id)) continue;
    // Held in a named string because `test` is a view into it.
    const std::string test_cell = cell_of("How to test it yourself");
    std::string_view test = core::trim_text(test_cell);
    // The marker is cut off and the text behind it kept, so a cell with the marker alone sets
    // test_made_up and leaves no test.
    if (test.starts_with(kMadeUpTest)) {
      row.test_made_up = true;
      test = core::trim_text(test.substr(kMadeUpTest.size()));
    }
    row.test = optional_cell(test);
    const auto status = optional_cell(cell_of("Status"));
    row.status = status ? core::ascii_lower(*status) : "untested";
    const std::string words = cell_of("Owner's words");
    row.words = words == "-" ? "" : words;
    row.done = optional_cell(cell_of("Done"));
    row.project = optional_cell(cell_of("Project"));
    row.report = optional_cell(cell_of("Report"));
    row.commit = optional_cell(cell_of("Commit"));
    row.installed = optional_cell(cell_of("Installed"));
    row.checked = optional_cell(cell_of("Checked"));
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const QaRow& a, const QaRow& b) { return status_group(a.status) < status_group(b.status); });
  return rows;
}

// read_queue matches done rows to QA rows in this form, so both sides must pass through here.
std::string normalized_words(std::string_view text) { return core::lower_text(core::split_words(text)); }

Result<void> check_qa_script(const fs::path& script) {
  const core::sys::Looked looked = core::sys::stat_quietly(script, true);
  if (looked.err == ENOENT || looked.err == ENOTDIR) return fail(fmt::format("qa.sh not found at {}", script.string()));
  if (looked.err != 0)
    return fail(fmt::format("could not stat {}: {}", script.string(), core::os_error_text(looked.err)));
  // One execute bit of the three is enough. The mask drops the file type, so a plain file's
  // 0100644 is shown as 644.
  if ((looked.st.st_mode & 0111) == 0)
    return fail(fmt::format("qa.sh at {} is not executable (mode {:o}); run chmod +x on it", script.string(),
                            looked.st.st_mode & 07777));
  return {};
}

fs::path qa_script_path(const fs::path& hq) { return kit_script_path(hq, "qa.sh"); }

Result<KitRun> run_qa_sh(const fs::path& hq, std::string_view first, std::string_view second) {
  const fs::path script = qa_script_path(hq);
  // Comes before the run, so a missing script or one without an execute bit is reported as a clear
  // sentence.
  TAMLIX_TRY(check_qa_script(script));
  const std::string label = fmt::format("qa.sh {}", first);
  return run_kit_script(script, KitCall{{std::string(first), std::string(second)}, hq, {}, {}, label, kQaLimitSecs});
}

Result<std::string> qa_add(const fs::path& hq, std::string_view queue_line) {
  const KitRun ran = TAMLIX_TRY(run_qa_sh(hq, "add", queue_line));
  if (ran.status != 0) return fail(fmt::format("qa.sh add: {}{}", core::trim_text(ran.out), core::trim_text(ran.err)));
  return std::string(core::trim_text(ran.out));
}

QaVerdict qa_verified(const fs::path& hq, const std::optional<std::string>& report) {
  // A missing report is sent as an empty argument, so the script still gets two.
  auto ran = run_qa_sh(hq, "verified", report.value_or(""));
  // A script that could not run counts as not verified, with the reason in `said`; callers have
  // one kind of answer to handle.
  if (!ran) return QaVerdict{false, ran.error()};
  std::string said(core::trim_text(ran->out));
  if (ran->status == 0) return QaVerdict{true, said};
  constexpr std::string_view kNot = "NOT VERIFIED: ";
  if (said.starts_with(kNot)) said.erase(0, kNot.size());
  return QaVerdict{false, said};
}

}  // namespace tamlix::lists
