#pragma once
// The Activity screen's record of what was settled in HQ over the last 1, 7
// or 30 days: Decisions answered or dismissed, Action Items done or cleared
// and queue requests finished, each list newest first, and all three merged.
// Only reads the six list files and their archives; takes no lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tamlix::lists {

struct ActivityRow {
  std::string kind;  // "decision", "todo" or "queue"
  std::optional<std::string> id;
  std::string text;
  std::string state;
  std::optional<std::string> date;
  std::optional<std::string> dated_by;
  std::optional<std::string> reply;
  std::optional<std::string> team;
  std::optional<std::string> report;
  std::string source;
  std::optional<std::string> project;
};
TAMLIX_RECORD(ActivityRow,
  (kind, req),
  (id, opt),
  (text, req),
  (state, req),
  (date, opt),
  (dated_by, opt),
  (reply, opt),
  (team, opt),
  (report, opt),
  (source, req),
  (project, opt));

struct Activity {
  std::uint32_t range_days = 0;
  std::vector<ActivityRow> decisions;
  std::vector<ActivityRow> todos;
  std::vector<ActivityRow> queue;
  std::vector<ActivityRow> all;
};
TAMLIX_RECORD(Activity, (range_days, req), (decisions, req), (todos, req), (queue, req), (all, req));

// A row on its way into a list, with the time it sorts by.
struct TimedRow {
  ActivityRow row;
  std::optional<std::int64_t> time;
};

// "YYYYMMDDTHHMMSSZ" as UTC seconds; the day is not checked against the month.
std::optional<std::int64_t> activity_day_stamp(std::string_view text);
// A trailer stamp: the UTC form first, then the compact one.
std::optional<std::int64_t> activity_stamp(std::string_view text);
// A "## Cleared" heading's local "YYYY-MM-DD HH:MM", converted with the UTC
// offset that held on that date.
std::optional<std::int64_t> activity_cleared_time(std::string_view text);

// Decision id -> the owner's reply, from the answering requests in QUEUE.md,
// then QUEUE-DONE.md; the first request for an id wins.
std::map<std::string, std::string> activity_owner_words(std::string_view queue_text, std::string_view queue_done_text);

// One list file's settled rows, in file order; `source` is the file's name.
std::vector<TimedRow> activity_decisions(std::string_view text, const std::filesystem::path& hq, std::string_view source,
                                         std::int64_t cutoff, const std::map<std::string, std::string>& replies);
std::vector<TimedRow> activity_todos(std::string_view text, bool live, std::string_view source, std::int64_t cutoff);
std::vector<TimedRow> activity_queue(std::string_view text, bool live, const std::filesystem::path& hq,
                                     std::string_view source, std::int64_t cutoff);

// Rows older than the cutoff dropped; dated rows newest first, then the
// undated ones, each group keeping its order.
std::vector<ActivityRow> activity_finish(std::vector<TimedRow> rows, std::int64_t cutoff);

// The whole answer for an HQ folder at `now` (Unix seconds).
Result<Activity> activity_in(const std::filesystem::path& hq, std::uint32_t range_days, std::int64_t now);

struct ReadActivityArgs {
  std::uint32_t range_days = 0;
  std::optional<std::string> hq_root;
};
TAMLIX_ARGS(ReadActivityArgs, (range_days, req), (hq_root, opt));

Result<Activity> read_activity(const ReadActivityArgs& args);

}  // namespace tamlix::lists
