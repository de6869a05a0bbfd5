/*
 * Builds the record of a landed report, with the team from its file name and the summary and
 * owner's items from its reply section, and tells whether report turns are switched off.
 */
#include "reports/landed.hpp"

#include <system_error>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "guards/policy.hpp"
#include "reports/report_file.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

// The skip codes are the reasons' places in their list.
static_assert(static_cast<int>(SkipReason::off) == 0 && static_cast<int>(SkipReason::too_deep) == 3 &&
              static_cast<int>(SkipReason::notice_said_it) == 6);

LandedReport landed_report(const fs::path& path, std::string_view text, std::int64_t at) {
  LandedReport landed;
  // A name that does not parse leaves the team empty; the record is still built.
  if (auto parts = report_name_parts(core::path_file_name(path))) landed.team = std::move(parts->team);
  landed.path = core::lossy_utf8(path.native());
  const std::string_view reply = reply_section(text);
  landed.summary = summary_paragraph(reply);
  landed.needs_owner = tidy_ask(reply);
  landed.at = at;
  return landed;
}

bool report_turns_off(const fs::path& data_folder) {
  std::error_code ec;
  // An error while looking counts as no file, and the policy then decides.
  if (fs::exists(data_folder / "report-turns.off", ec)) return true;
  return guards::read_company_policy().report_turns == guards::ReportTurns::off;
}

}  // namespace tamlix::reports
