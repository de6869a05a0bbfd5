#include "projects/report_decisions.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "core/files.hpp"
#include "lists/hq_root.hpp"
#include "lists/owner_lines.hpp"
#include "projects/project_attribution.hpp"
#include "projects/project_index.hpp"
#include "reports/report_file.hpp"
#include "reports/report_paths.hpp"

namespace tamlix::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReportHeadBytes = 262'144;
// How many of the newest reports are looked through for a session's earlier ones.
constexpr std::size_t kSessionReports = 400;

// A report's owner lines: the whole head's (which number its Decisions) and
// the reply's (which number its Action Items).
struct AskLines {
  std::vector<std::string> head;
  std::vector<std::string> reply;
};

AskLines read_ask_lines(const fs::path& report) {
  auto text = core::read_file_head(report, kReportHeadBytes);
  if (!text) return {};
  return {reports::tidy_ask(*text), reports::tidy_ask(reports::reply_section(*text))};
}

std::optional<std::size_t> position_in(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::ranges::find(lines, line);
  if (it == lines.end()) return std::nullopt;
  return static_cast<std::size_t>(it - lines.begin()) + 1;
}

std::set<std::string> taken_ask_ids(const fs::path& hq) {
  std::set<std::string> ids = lists::ask_ids_in(lists::read_hq_list_or_empty(hq, "ASKS.md"));
  ids.merge(lists::ask_ids_in(lists::read_hq_list_or_empty(hq, "ASKS-DONE.md")));
  return ids;
}

// Finds each report's project once, falling back on an earlier report of the
// same agent session when the report itself names none.
class ReportProjects {
 public:
  explicit ReportProjects(const fs::path& hq) : hq_(hq), resolver_(project_resolver(hq)) {}

  std::string of(const fs::path& report) {
    if (auto it = found_.find(report); it != found_.end()) return it->second;
    std::string slug = own(report).value_or("");
    if (slug.empty()) slug = from_session(report).value_or("hq");
    found_.emplace(report, slug);
    return slug;
  }

 private:
  std::optional<std::string> own(const fs::path& report) {
    auto found = resolve_brief_project(resolver_, report);
    if (!found) return std::nullopt;
    return found->first;
  }

  std::optional<std::string> from_session(const fs::path& report) {
    auto session = session_of_file(report);
    if (!session) return std::nullopt;
    if (!indexed_) index_sessions();
    auto it = sessions_.find(*session);
    if (it == sessions_.end()) return std::nullopt;
    for (const fs::path& earlier : paths_before(it->second, report.filename().string()))
      if (auto slug = own(earlier)) return slug;
    return std::nullopt;
  }

  // The newest reports by name (a name begins with its stamp), oldest first
  // within each session.
  void index_sessions() {
    indexed_ = true;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::directory_iterator it(hq_ / "Log/Reports", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".md") paths.push_back(it->path());
    std::ranges::sort(paths, [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
    if (paths.size() > kSessionReports) paths.resize(kSessionReports);
    std::ranges::reverse(paths);
    for (const fs::path& path : paths)
      if (auto session = session_of_file(path)) sessions_[*session].push_back(path);
  }

  fs::path hq_;
  ProjectResolver resolver_;
  std::map<fs::path, std::string> found_;
  bool indexed_ = false;
  std::map<std::string, std::vector<fs::path>> sessions_;
};

}  // namespace

Result<std::vector<lists::Ask>> harvest_report_asks(const fs::path& hq, std::size_t limit) {
  const std::size_t wanted = std::clamp<std::size_t>(limit, 1, lists::MAX_ASKS);
  const auto records = TAMLIX_TRY(reports::recent_report_asks(hq, 0, wanted));
  const std::set<std::string> taken = taken_ask_ids(hq);
  ReportProjects projects(hq);
  std::map<std::string, AskLines> lines;

  std::vector<lists::Ask> asks;
  for (const reports::ReportAsk& record : records) {
    auto at = lines.find(record.report);
    if (at == lines.end()) at = lines.emplace(record.report, read_ask_lines(record.report)).first;
    const AskLines& report_lines = at->second;
    const lists::OwnerLineKind kind = lists::owner_line_kind(record.text);
    // Steps to try belong on the to-try list.
    if (kind == lists::OwnerLineKind::try_it) continue;
    // A step of the reply is the report watcher's to make an Action Item:
    // filed here first, it would be taken for a Decision and never become one.
    if (kind == lists::OwnerLineKind::chore && position_in(report_lines.reply, record.text)) continue;
    std::string id = lists::derived_ask_id(record.report, position_in(report_lines.head, record.text).value_or(1));
    if (taken.contains(id)) continue;
    asks.push_back(lists::Ask{.id = std::move(id),
                              .team = record.team,
                              .text = record.text,
                              .report = record.report,
                              .state = "open",
                              .project = projects.of(record.report),
                              .priority = std::nullopt});
  }
  return asks;
}

}  // namespace tamlix::projects
