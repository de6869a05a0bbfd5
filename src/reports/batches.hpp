#pragma once
// Reshaping finished and batched work on the work board: a batch run becomes
// one row per request, runs whose branch waits to land become merging rows,
// and a done run whose report does not say it was verified is marked so.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reports/runs_off_board.hpp"
#include "reports/work_row.hpp"

namespace tamlix::reports {

// One item's own report of a batch run, in Log/Reports/batch.
struct ItemReport {
  std::string path;  // relative to HQ
  std::string base;  // the batch report's file name without ".md"
  std::uint32_t n = 0;
  std::int64_t mtime = 0;
  std::string request;
  bool done = false;
};

// Item reports changed at or after `window_start`.
std::vector<ItemReport> batch_item_reports(const std::filesystem::path& hq, std::int64_t window_start);

// The oldest change an item report may have to count: 1920 s back, or the
// start of the oldest live batch run when that is earlier.
std::int64_t batch_window_start(const std::vector<LiveRun>& runs, std::int64_t now);

// The item a batch run is on, from its progress note ("item 2 of 3").
std::optional<std::uint32_t> current_batch_item(std::string_view note);

void expand_batches(std::vector<WorkRow>& rows, const std::vector<LiveRun>& runs,
                    const std::vector<ItemReport>& items);

// The minute a run branch's last segment names ("…/20260924-1005-slug").
std::optional<std::int64_t> branch_stamp(std::string_view branch);

void add_merge_pending(LiveWork& work, const std::vector<MergePending>& entries, const std::vector<core::StatusEvent>& events,
                       const std::filesystem::path& hq);

// A report's head line read as "key: value", a list bullet and bold marks
// around the key allowed: the key (2 to 41 ASCII letters, blanks,
// apostrophes and slashes) lower-cased and the value; none for any other line.
std::optional<std::pair<std::string, std::string>> report_field_line(std::string_view line);

// What a reply says under its Verified (or Verification) label; empty when nothing.
std::string verified_text(std::string_view report_text);
// Whether that text fails to say the work was checked.
bool unverified_text(std::string_view verified);

// Marks done rows whose report does not say the work was verified.
void check_verified(std::vector<WorkRow>& rows, const std::filesystem::path& hq);

}  // namespace tamlix::reports
