/*
 * Reads the saved announcement batches and turns report paths into the links shown for them; it
 * also owns the mutex around the held finishes. Reading takes no lock itself.
 */
#include "context/finish_batches.hpp"

#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tamlix::context {
namespace fs = std::filesystem;

// The expected shape is an array of pairs, each a turn id and an array of report paths.
std::vector<FinishBatch> read_finish_batches(const fs::path& data) {
  auto text = core::read_text_or_error(data / kFinishBatchesFile);
  if (!text) return {};
  // Text that doesn't parse becomes a null value, which the array check below turns away.
  auto parsed = core::json::parse_text(*text).value_or(core::json::Json());
  if (!parsed.is_array()) return {};
  std::vector<FinishBatch> out;
  for (const auto& element : parsed) {
    if (!element.is_array() || element.size() != 2 || !element[0].is_string() || !element[1].is_array()) return {};
    FinishBatch batch{.turn_id = element[0].get<std::string>(), .reports = {}};
    for (const auto& report : element[1]) {
      if (!report.is_string()) return {};
      batch.reports.push_back(report.get<std::string>());
    }
    out.push_back(std::move(batch));
  }
  return out;
}

std::string clip_with_ellipsis(std::string_view text, std::size_t n) {
  const std::string_view head = core::first_chars_view(text, n);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "\u2026";
}

// "Log/Reports/20250102-0304-web-fix-login.md" gives the label "web fix login"; a name with fewer
// than two hyphens is used whole.
core::TurnLink report_task_link(std::string_view report) {
  const std::size_t slash = report.rfind('/');
  std::string_view name = slash == std::string_view::npos ? report : report.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  // A Log/Reports name is a date, a time, then the team and the slug.
  std::string_view source = name;
  if (const std::size_t first = name.find('-'); first != std::string_view::npos)
    if (const std::size_t second = name.find('-', first + 1); second != std::string_view::npos)
      source = name.substr(second + 1);
  std::string label(source);
  for (char& c : label)
    if (c == '-') c = ' ';
  core::TurnLink link;
  link.kind = "task";
  link.label = clip_with_ellipsis(label, 60);
  link.target = std::string(report);
  return link;
}

std::unique_lock<std::mutex> held_finishes_lock() {
  // One mutex for the whole process. The caller holds it until the returned lock is destroyed, and
  // must not ask again on the same thread meanwhile, as it isn't recursive.
  static std::mutex lock;
  return std::unique_lock<std::mutex>(lock);
}

}  // namespace tamlix::context
