#include "runs/run_records.hpp"

#include <cmath>

#include "core/command_table.hpp"
#include "core/data_dir.hpp"
#include "runs/run_activity.hpp"

namespace tamlix::runs {

namespace {

// A cost the brain reported as NaN or infinity is no cost at all; refusing
// the whole record for it would lose the run.
core::RunMeta writable(const core::RunMeta& meta) {
  core::RunMeta copy = meta;
  if (copy.cost_usd && !std::isfinite(*copy.cost_usd)) copy.cost_usd.reset();
  return copy;
}

}  // namespace

Result<std::string> write_run_record_json(const core::RunMeta& meta) { return core::json::write_pretty(writable(meta)); }

Result<std::string> run_record_compact(const core::RunMeta& meta) { return core::json::write_compact(writable(meta)); }

Result<std::string> run_records_array(const std::filesystem::path& data_folder) {
  std::string out = "[";
  bool first = true;
  for (const core::RunMeta& meta : core::list_runs(data_folder)) {
    auto text = run_record_compact(meta);
    if (!text) continue;  // a ledger score that is not a number: the record cannot be shown
    if (!first) out += ',';
    out += *text;
    first = false;
  }
  out += ']';
  return out;
}

Result<core::JsonText> dovrin_runs() {
  const auto data_folder = TAMLIX_TRY(core::app_config_dir());
  return core::JsonText{TAMLIX_TRY(run_records_array(data_folder))};
}

}  // namespace tamlix::runs
