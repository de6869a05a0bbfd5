#pragma once
// The guard reads the brain runs' records (runs/<id>/meta.json in the data
// folder) through the one shared reader: which turn a run served, the owner's
// message, when it started and whether a report started it.
#include "core/run_records.hpp"

namespace tamlix::guards {

using core::latest_turn_run;
using core::list_runs;
using core::run_folder;
using core::RunMeta;

}  // namespace tamlix::guards
