#pragma once
// Rows for work the assistant's turn handed to a run: the run's pid read
// from dispatch.sh's answer, the run's request record in Log/.dispatch, the
// owner's row tied to it (so the kit sees the row as held by that run), and
// the watchers that keep the tie or, for a run with no record, move the row
// to needs-owner when the run ends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamlix::lists {

// What a followed turn has seen of dispatch.sh's answers.
struct DispatchAnswerState {
  bool watching = true;
  bool refused = false;
  std::optional<std::string> task;
  std::optional<std::uint32_t> unrecorded_pid;  // the first dispatch seen with no request record
};

// The pid after "DISPATCHED (detached): pid " when it is above 1 and fits 32 bits.
std::optional<std::uint32_t> detached_pid(std::string_view text);
// Reads one new piece of the turn's tool output: the pid of a dispatched run
// that has a request record, once; the state is updated either way.
std::optional<std::uint32_t> dispatch_answer(DispatchAnswerState& state, const std::filesystem::path& hq, std::string_view text);

// Log/.dispatch/req-<pid>.txt when it is a regular file whose first line is the pid.
std::optional<std::filesystem::path> request_record_path(const std::filesystem::path& hq, std::uint32_t pid);
// Writes the words into the run's request record unless a line already
// reads them; false when the run has no record.
Result<bool> tie_row_to_run(const std::filesystem::path& hq, std::uint32_t pid, std::string_view words);

// Whether a live run has taken on exactly these words.
bool live_run_on_row(const std::filesystem::path& hq, std::string_view words);

// Thread "row-held-<pid>": keeps the words in the run's record while it lives (12 hours at most).
void row_held_thread(const std::filesystem::path& hq, std::uint32_t pid, std::string words);
// Thread "row-unheld-<pid>": when the run ends, its still-dispatched row goes to needs-owner.
void run_ended_no_report(const std::filesystem::path& hq, std::uint32_t pid, std::string words, std::optional<std::string> added);

// A new dispatched row tied to the run; false (nothing written) when the run has no record.
Result<bool> set_dispatched_row(const std::filesystem::path& hq, std::uint32_t pid, std::string_view words,
                                const std::optional<std::string>& task);
// A new dispatched row for a run with no record, watched until the run ends.
Result<void> note_dispatched_row(const std::filesystem::path& hq, std::string_view words, std::uint32_t pid,
                                 const std::optional<std::string>& task);
// A request row the assistant confirmed, tied to its task when there is one.
Result<void> queue_request_row(const std::filesystem::path& hq, std::string_view text, const std::optional<std::string>& task);
// A row for work the assistant did in her own turn, left for the owner to check.
Result<void> queue_needs_owner(const std::filesystem::path& hq, std::string_view text);

// The words of the queued or dispatched row that already is this request, as
// the kit's row-held.sh judges it; none when the script is missing, fails,
// says nothing or takes more than 5 s.
std::optional<std::string> row_held_open(const std::filesystem::path& hq, std::string_view request);

struct RefinedRow {
  std::string text;            // the whole new QUEUE.md
  std::string previous_words;  // the row's words before
  std::string status;          // the row's status after
};
// The owner's recent open row that the request continues, reworded into it.
std::optional<RefinedRow> refine_recent_row(std::string_view queue_text, std::string_view request, std::int64_t now,
                                            std::string_view stamp, std::string_view drain_log, bool held);

}  // namespace tamlix::lists
