#pragma once
// The JSON form of a run record (runs/<id>/meta.json) and the page's view of
// every record: the pretty text the file holds, the compact text a page gets,
// and the command that lists them.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/command_table.hpp"
#include "core/result.hpp"
#include "runs/run_meta.hpp"

namespace tamlix::runs {

// The record indented by two spaces, as meta.json holds it. A cost that is
// not a finite number is written as null rather than refusing the record.
Result<std::string> write_run_record_json(const core::RunMeta& meta);
// The same record on one line, as the pages get it.
Result<std::string> run_record_compact(const core::RunMeta& meta);

// Every readable record of the data folder as one compact JSON array, oldest
// first (ties by run id).
Result<std::string> run_records_array(const std::filesystem::path& data_folder);

// dovrin_runs: the records of this run's data folder.
Result<core::JsonText> dovrin_runs();

}  // namespace tamlix::runs
