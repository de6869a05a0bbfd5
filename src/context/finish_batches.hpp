#pragma once
// The record of which reports went into which batched "these are done"
// announcement, read back so the transcript can link each report, and the
// one lock over the finishes held for the next announcement.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/records_links.hpp"

namespace tamlix::context {

inline constexpr std::string_view kFinishBatchesFile = "finish-batches.json";

struct FinishBatch {
  std::string turn_id;               // the transcript line that made the announcement
  std::vector<std::string> reports;  // the report files it announced
};

// Every batch of the data folder's record, in file order; a missing or
// malformed record (any element) gives none: the file is used whole or not at all.
std::vector<FinishBatch> read_finish_batches(const std::filesystem::path& data);

// The "task" link of one report: its team and slug as the label, the path as the target.
core::TurnLink report_task_link(std::string_view report);

// The text, or its first `n` characters followed by "…".
std::string clip_with_ellipsis(std::string_view text, std::size_t n);

// Held by every reader and writer of the held-finishes list while it reads or changes it.
std::unique_lock<std::mutex> held_finishes_lock();

}  // namespace tamlix::context
