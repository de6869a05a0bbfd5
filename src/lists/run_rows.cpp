/*
 * Follows a run from the answer that names its pid to the row in QUEUE.md that stands for it.
 * dispatch_answer picks the pid out of tool output and checks for a request record. With a record,
 * set_dispatched_row writes the words into it, adds the row and starts a watcher that keeps the
 * words there; without one, note_dispatched_row adds the row and starts a watcher that hands it to
 * the owner at the end. The threads share no memory with their callers: QUEUE.md and the record
 * are the common state. refine_recent_row works on text alone and leaves the writing to its
 * caller.
 */
#include "lists/run_rows.hpp"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/app_log.hpp"
#include "core/files.hpp"
#include "core/sys.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "lists/hq_root.hpp"
#include "lists/kit_scripts.hpp"
#include "lists/queue.hpp"
#include "lists/queue_rows.hpp"
#include "lists/rows.hpp"
#include "reports/dispatch_runs.hpp"

namespace tamlix::lists {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view DETACHED_MARK = "DISPATCHED (detached): pid ";
// Compared byte for byte with the raw JSON, so the same field written with a space after the colon
// does not match.
constexpr std::string_view TOOL_RESULT_MARK = R"("type":"user")";
constexpr auto WATCH_EVERY = std::chrono::seconds(2);
// Twelve hours. Reaching it ends a watcher's loop just as the end of the process does.
constexpr auto WATCH_AT_MOST = std::chrono::seconds(43200);
// The recent-row window of a refinement: six hours back, a minute ahead.
constexpr std::int64_t RECENT_BEFORE_SECS = 21600;
constexpr std::int64_t RECENT_AFTER_SECS = 60;
constexpr std::string_view NO_REPORT_REASON =
    "the run her turn started has ended with no report, not checked by you yet: try it, then Dismiss";

// The digits after the marker, as written.
std::optional<std::string_view> pid_digits(std::string_view text) {
  auto at = text.find(DETACHED_MARK);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + DETACHED_MARK.size());
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  // A marker with no digit right after it names no run.
  if (n == 0) return std::nullopt;
  return rest.substr(0, n);
}

bool alive(std::uint32_t pid) {
  // The range is tested before the cast: pid_t is signed, and a larger value could turn negative.
  // In POSIX calls 0 and negative pids do not name a single process.
  return pid != 0 && pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()) &&
         core::sys::process_there(static_cast<pid_t>(pid), false);
}

// "t" + compact UTC stamp + "-" + exactly these pid digits.
bool is_task_id_of(std::string_view id, std::string_view digits) {
  // For digits "4321", "t20260131T090000Z-4321" fits: 18 characters before the digits, with "T" at
  // 9, "Z" at 16 and "-" at 17. The length is tested first, which keeps the indexing in range.
  if (id.size() != 18 + digits.size() || id[0] != 't' || id[17] != '-' || id.substr(18) != digits) return false;
  for (std::size_t i = 1; i < 17; ++i) {
    char c = id[i];
    if (i == 9 ? c != 'T' : i == 16 ? c != 'Z' : (c < '0' || c > '9')) return false;
  }
  return true;
}


std::string record_line_one(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return std::string(core::trim_text(first));
}

// The request record's lines from the third on, trimmed.
std::vector<std::string> record_requests(std::string_view text) {
  std::vector<std::string> out;
  std::vector<std::string> lines = raw_lines(text);
  for (std::size_t i = 2; i < lines.size(); ++i) out.emplace_back(core::trim_text(line_text(lines[i])));
  return out;
}

// Swaps the status at the start of the trailer of a freshly built row; a row without that exact
// opening comes back unchanged.
std::string dispatched_row(std::string_view row) {
  std::string out(row);
  if (auto at = out.find("<!-- status:queued "); at != std::string::npos)
    out.replace(at, std::string_view("<!-- status:queued ").size(), "<!-- status:dispatched ");
  return out;
}

}  // namespace

std::optional<std::uint32_t> detached_pid(std::string_view text) {
  auto digits = pid_digits(text);
  if (!digits) return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), pid);
  // Digits too large for 32 bits, such as 4294967296, fail in from_chars and give none rather than
  // a wrapped pid.
  if (ec != std::errc() || end != digits->data() + digits->size() || pid <= 1) return std::nullopt;
  return pid;
}

std::optional<std::uint32_t> dispatch_answer(DispatchAnswerState& state, const fs::path& hq, std::string_view text) {
  // Once a recorded run has been answered, later output changes nothing, not even `refused`.
  if (!state.watching) return std::nullopt;
  // Refusal words count only in text that carries a tool result, so the same words quoted in
  // another kind of message do not set the flag.
  if (text.find(TOOL_RESULT_MARK) != std::string_view::npos)
    for (std::string_view refusal : {"PAUSED: HQ is paused", "DISK LOW:", "DISPATCH FAILED", "usage: dispatch.sh"})
      if (text.find(refusal) != std::string_view::npos) state.refused = true;
  auto pid = detached_pid(text);
  if (!pid) return std::nullopt;
  // Cannot be empty here, since detached_pid has just read its number from the same digits.
  std::string_view digits = *pid_digits(text);
  if (!state.task) {
    std::string_view after = text.substr(text.find(DETACHED_MARK) + DETACHED_MARK.size());
    if (auto at = after.find(" | task "); at != std::string_view::npos) {
      std::string_view rest = after.substr(at + std::string_view(" | task ").size());
      std::size_t n = 0;
      while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '-')) ++n;
      // A task id is taken only when it ends in this run's own pid digits, so an id belonging to
      // another run is not kept.
      if (is_task_id_of(rest.substr(0, n), digits)) state.task = std::string(rest.substr(0, n));
    }
  }
  if (request_record_path(hq, *pid)) {
    state.watching = false;
    return pid;
  }
  // `watching` stays true, so a later dispatch in the same turn that does have a record can still
  // be answered.
  if (!state.unrecorded_pid) state.unrecorded_pid = pid;
  return std::nullopt;
}

std::optional<fs::path> request_record_path(const fs::path& hq, std::uint32_t pid) {
  fs::path record = hq / "Log" / ".dispatch" / fmt::format("req-{}.txt", pid);
  std::error_code ec;
  // symlink_status does not follow links, so a link is turned down even when it points at a
  // regular file. A failed lookup also ends here as none.
  if (!fs::is_regular_file(fs::symlink_status(record, ec))) return std::nullopt;
  auto text = core::read_file_or_empty(record);
  // The file name alone is not enough: the first line must repeat the pid in plain decimal.
  if (!text || record_line_one(*text) != std::to_string(pid)) return std::nullopt;
  return record;
}

Result<bool> tie_row_to_run(const fs::path& hq, std::uint32_t pid, std::string_view words) {
  // Flattened to one line first, because the record is compared and extended line by line.
  std::string want = sanitise_text(words);
  auto record = request_record_path(hq, pid);
  if (!record) return false;
  std::string text = TAMLIX_TRY(core::read_file_or_empty(*record));
  for (const std::string& line : record_requests(text))
    if (line == want) return true;
  // Ends an unfinished last line first; otherwise the words would be glued to it and no line would
  // read them.
  std::string addition = (!text.empty() && !text.ends_with('\n')) ? "\n" : "";
  addition += want + "\n";
  TAMLIX_TRY(append_list_text(*record, addition));
  return true;
}

bool live_run_on_row(const fs::path& hq, std::string_view words) {
  // Trimmed but not sanitised, and compared for exact equality, so the words have to be passed as
  // the records hold them.
  const std::string want(core::trim_text(words));
  const auto has = [&](const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), want) != lines.end();
  };
  // A run's request record, and the record of the queue rows it took; a
  // reused pid is not the run.
  for (const reports::LiveRun& run : reports::run_queue_files(hq, std::nullopt))
    if (run.row == want || has(run.rows) || has(run.texts)) return true;
  return false;
}

void row_held_thread(const fs::path& hq, std::uint32_t pid, std::string words) {
  // The thread can outlast the call, so it captures its own copies of the path and the words.
  auto started = core::start_detached(fmt::format("row-held-{}", pid), [hq, pid, words = std::move(words)] {
    auto deadline = std::chrono::steady_clock::now() + WATCH_AT_MOST;
    while (std::chrono::steady_clock::now() < deadline && alive(pid)) {
      if (!core::sleep_unless_quitting(WATCH_EVERY)) return;
      // Tying again is cheap when the line is there and puts it back when it has gone. A missing
      // record or an error ends the watch.
      auto tied = tie_row_to_run(hq, pid, words);
      if (!tied || !*tied) return;
    }
  });
  if (!started) core::debug_linef("row-held-{}: {}", pid, started.error());
}

void run_ended_no_report(const fs::path& hq, std::uint32_t pid, std::string words, std::optional<std::string> added) {
  auto started = core::start_detached(fmt::format("row-unheld-{}", pid), [hq, pid, words = std::move(words), added = std::move(added)] {
    auto deadline = std::chrono::steady_clock::now() + WATCH_AT_MOST;
    while (std::chrono::steady_clock::now() < deadline && alive(pid))
      if (!core::sleep_unless_quitting(WATCH_EVERY)) return;  // the program ends; the row waits for the kit's reaper
    // "dispatched" is the status the row is expected to have, and the words and the added stamp
    // say which row is meant. A refusal is only logged.
    auto moved = set_row_status_local(hq / "QUEUE.md", words, "dispatched", "needs-owner", added, std::string(NO_REPORT_REASON));
    if (moved) core::debug_linef("run {} ended; his row is needs-owner", pid);
    else core::debug_linef("run {} ended; his row left as it is ({})", pid, moved.error());
  });
  if (!started) core::debug_linef("row-unheld-{}: {}", pid, started.error());
}

Result<bool> set_dispatched_row(const fs::path& hq, std::uint32_t pid, std::string_view words, const std::optional<std::string>& task) {
  // The tie comes before the row, so a run without a record leaves QUEUE.md untouched and the
  // caller gets false.
  if (!TAMLIX_TRY(tie_row_to_run(hq, pid, words))) return false;
  // One clock reading serves both the UTC stamp and the local day, so the two cannot fall on
  // different sides of midnight.
  std::int64_t now = core::unix_now_secs();
  std::string row = dispatched_row(TAMLIX_TRY(new_queue_row(core::utc_stamp(now), words, "request", {})));
  TAMLIX_TRY(append_row_under_day(hq / "QUEUE.md", local_date(now), add_task_token(row, task)));
  row_held_thread(hq, pid, std::string(words));
  return true;
}

Result<void> note_dispatched_row(const fs::path& hq, std::string_view words, std::uint32_t pid, const std::optional<std::string>& task) {
  std::int64_t now = core::unix_now_secs();
  auto [row, stamp] = TAMLIX_TRY(status_request_row(now, words, "dispatched", std::nullopt));
  TAMLIX_TRY(append_row_under_day(hq / "QUEUE.md", local_date(now), add_task_token(row, task)));
  // The watcher gets the sanitised words and the stamp made with the row, since it has to find
  // this same row again perhaps hours later.
  run_ended_no_report(hq, pid, sanitise_text(words), stamp);
  return {};
}

Result<void> queue_request_row(const fs::path& hq, std::string_view text, const std::optional<std::string>& task) {
  std::int64_t now = core::unix_now_secs();
  std::string row = TAMLIX_TRY(new_queue_row(core::utc_stamp(now), text, "request", {}));
  return append_row_under_day(hq / "QUEUE.md", local_date(now), add_task_token(row, task));
}

// The work is already done, so there is no pid to watch and no task to attach.
Result<void> queue_needs_owner(const fs::path& hq, std::string_view text) {
  std::int64_t now = core::unix_now_secs();
  auto [row, stamp] =
      TAMLIX_TRY(status_request_row(now, text, "needs-owner", std::string("worked in her turn, not checked by you yet: try it, then Dismiss")));
  return append_row_under_day(hq / "QUEUE.md", local_date(now), row);
}

std::optional<std::string> row_held_open(const fs::path& hq, std::string_view request) {
  const auto script = kit_script_there(hq, "row-held.sh");
  if (!script) return std::nullopt;
  auto ran = run_kit_script(*script, KitCall{{"open", std::string(request)}, hq, {{"PATH", kit_path_var()}}, {}, "row-held.sh", 5});
  // A script that could not be run and one that exits with an error both mean no answer.
  if (!ran || ran->status != 0) return std::nullopt;
  std::vector<std::string> lines = raw_lines(ran->out);
  std::string first = lines.empty() ? std::string() : std::string(core::trim_text(line_text(lines.front())));
  if (first.empty()) return std::nullopt;
  return first;
}

// Looks for an open, recent request row whose words begin the new request, and returns the whole
// file text with that row reworded. None means that no row fits or that the edit was declined.
std::optional<RefinedRow> refine_recent_row(std::string_view queue_text, std::string_view request, std::int64_t now,
                                            std::string_view stamp, std::string_view drain_log, bool held) {
  std::string words = sanitise_text(request);
  if (words.empty()) return std::nullopt;
  std::string lower_ascii = words;
  for (char& c : lower_ascii) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Tested on a lower-cased copy, so words with "Status:" in any case are never put into a row by
  // this path.
  if (lower_ascii.find("status:") != std::string::npos) return std::nullopt;
  std::vector<std::string> asked = lower_word_runs(words);

  std::vector<std::string> lines = raw_lines(queue_text);
  std::optional<std::pair<std::size_t, core::QueueItem>> winner;
  for_each_unfenced_line(lines, [&](std::size_t i, std::string_view line) {
    auto row = parse_queue_row(line);
    if (!row || (row->status != "queued" && row->status != "dispatched") || row->dismissed) return;
    // A row that names no kind counts as a request.
    if (row->kind && *row->kind != "request") return;
    auto added = row->added ? core::parse_utc_stamp(*row->added) : std::nullopt;
    // With `now` at 12:00:00, stamps from 06:00:00 to 12:01:00 pass, both ends included. A row
    // with a missing or unreadable stamp is passed over.
    if (!added || *added < now - RECENT_BEFORE_SECS || *added > now + RECENT_AFTER_SECS) return;
    // A queued row that the drainer's log shows being dispatched is left alone, so its words do
    // not change under the run.
    if (row->status == "queued" && drainer_dispatching_row(drain_log, row->text)) return;
    std::vector<std::string> had = lower_word_runs(row->text);
    // The row's words must be a true beginning of the request: "Fix the login page" (4 words) is
    // continued by "Fix the login page, and the footer" (7). Equal lengths do not count, and the
    // size test also keeps std::equal inside `asked`.
    if (had.empty() || asked.size() <= had.size() || !std::equal(had.begin(), had.end(), asked.begin())) return;
    // Each later match replaces the earlier one, so the last fitting row in the file wins.
    winner = std::pair{i, std::move(*row)};
  });
  if (!winner) return std::nullopt;
  // A reference into `lines`, so the assignment below changes the text that is joined at the end.
  std::string& raw = lines[winner->first];
  auto edited = edit_row_words(line_text(raw), words, stamp);
  if (!edited) return std::nullopt;
  std::string status = winner->second.status;
  if (held && status == "queued") {
    // Searching from the last comment marker keeps the change inside the trailer. The reported
    // status changes only if the replacement is really made.
    std::size_t open = edited->rfind("<!--");
    if (auto at = edited->find(" status:queued", open); open != std::string::npos && at != std::string::npos) {
      edited->replace(at, std::string_view(" status:queued").size(), " status:dispatched");
      status = "dispatched";
    }
  }
  // Puts back the "\r" that line_text took off, so the row keeps its own line ending.
  raw = raw.ends_with('\r') ? *edited + "\r" : *edited;
  return RefinedRow{join_raw_lines(lines), winner->second.text, status};
}

}  // namespace tamlix::lists
