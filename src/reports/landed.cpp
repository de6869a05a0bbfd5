#include "reports/landed.hpp"

#include <system_error>

#include "guards/policy.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

bool report_turns_off(const fs::path& data_folder) {
  std::error_code ec;
  if (fs::exists(data_folder / "report-turns.off", ec)) return true;
  return guards::read_company_policy().report_turns == guards::ReportTurns::off;
}

}  // namespace tamlix::reports
