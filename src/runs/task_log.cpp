/*
 * Joins the newest part of a report's side logs and of the report itself into one text. The
 * argument is checked first, so a refused one fails before a log is read, while an empty or
 * unreadable side log is only left out.
 */
#include "runs/task_log.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "reports/report_paths.hpp"

namespace tamlix::runs {

namespace fs = std::filesystem;

Result<std::string> read_task_log_in(const fs::path& hq, std::string_view report) {
  const fs::path path = TAMLIX_TRY(task_report_path(hq, report));
  const std::string name = core::path_file_name(path);
  std::vector<std::string> sections;
  for (std::string_view ending : {".stderr", ".codex.log"}) {
    const std::string text = read_file_tail(path.parent_path() / (name + std::string(ending)), kTaskLogTailBytes);
    if (!core::trim_text(text).empty()) sections.push_back(fmt::format("── {}{} ──\n{}", name, ending, text));
  }
  // Added without the emptiness test, so the result holds at least this header even when the
  // report cannot be read.
  sections.push_back(fmt::format("── {} ──\n{}", name, read_file_tail(path, kTaskLogTailBytes)));
  std::string out;
  for (const std::string& section : sections) {
    if (!out.empty()) out += "\n\n";
    out += section;
  }
  return out;
}

Result<std::string> read_task_log(const TaskReportArgs& args) {
  return read_task_log_in(TAMLIX_TRY(task_places()).hq, args.report);
}

}  // namespace tamlix::runs
