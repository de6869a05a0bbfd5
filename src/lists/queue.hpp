#pragma once
// QUEUE.md, the owner's requests, and its archive QUEUE-DONE.md: the rows as
// the Queue page receives them, and the counts under its list.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/records_queue.hpp"
#include "core/result.hpp"
#include "lists/rows.hpp"
#include "reports/runs_off_board.hpp"

namespace tamlix::lists {


// No read gives more rows than this.
inline constexpr std::size_t MAX_QUEUE_ITEMS = 500;

// The statuses the program itself knows; others pass through unchanged.
inline constexpr std::string_view QUEUE_STATUSES[] = {"queued", "dispatched", "done", "failed", "needs-owner"};

// One line as a queue row; none when it has no box or no words.
std::optional<core::QueueItem> parse_queue_row(std::string_view line);
// A file's rows in file order, fenced blocks skipped.
std::vector<core::QueueItem> parse_queue_text(std::string_view text);
// The rows of the text that say "dispatched" and were not dismissed, in file
// order, read only as far as what the work board needs.
std::vector<reports::DispatchedRow> dispatched_queue_rows(std::string_view text);

// Marks replies made pointless by a later answer to the same Decision, or by
// the Decision's settling in ASKS.md after the row was added.
void mark_superseded(std::vector<core::QueueItem>& rows, std::string_view asks_text);

// The runs of five or more ASCII letters and digits, lower-cased, with
// apostrophes dropped first.
std::set<std::string> distinctive_words(std::string_view text);

// What a needs-owner row waits on, judged from its reason.
core::QueueHold queue_hold(const core::QueueItem& row);

struct QueueCounts {
  std::uint32_t total = 0;
  std::uint32_t open = 0;
  std::uint32_t done = 0;
  std::uint32_t failed = 0;
  std::uint32_t dismissed = 0;
};
TAMLIX_RECORD(QueueCounts,
  (total),
  (open),
  (done),
  (failed),
  (dismissed));

QueueCounts queue_counts(std::string_view queue_text, std::string_view asks_text);

// The rows of QUEUE.md with their derived states, newest first, cut to
// `limit` (1 to 499) or MAX_QUEUE_ITEMS.
Result<std::vector<core::QueueItem>> read_queue(const std::filesystem::path& hq, std::int64_t limit, bool include_dismissed);
Result<QueueCounts> read_queue_counts(const std::filesystem::path& hq);
// The archive's rows, newest first, cut by the same rule.
Result<std::vector<core::QueueItem>> read_queue_done(const std::filesystem::path& hq, std::int64_t limit);

}  // namespace tamlix::lists
