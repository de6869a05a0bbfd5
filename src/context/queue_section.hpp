#pragma once
// The queue part of the per-turn block: the owner's open requests in
// QUEUE.md and one line per fact about the queue's runs (the drainer's live
// run, plan hand-overs, the work board, failed rows, the drainer's log), so
// the assistant answers "why hasn't it started" from facts read this turn.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/turn_record.hpp"
#include "core/records_todo.hpp"

namespace tamlix::context {

// One row of the live work board.
struct BoardRow {
  std::string team;
  std::string task;
  core::CardState state = core::CardState::working;
  std::optional<std::uint32_t> pid;
  std::optional<std::int64_t> elapsed_secs;
};

// What the progress reader is asked about a live run.
struct ProgressAsk {
  std::uint32_t pid = 0;
  bool drainer = false;
  std::int64_t quiet_limit = 1800;
  // For the drainer's run: the phrase a brain's session file must hold
  // before its steps count as this run's; none when the row has none.
  std::optional<std::string> key_phrase;
  bool needs_key_phrase = false;
};

// The readers of runs that live elsewhere; each may be left empty.
struct QueueSources {
  std::optional<std::filesystem::path> data_dir;  // none before set-up: no drain runs
  std::int64_t now = 0;
  std::function<std::vector<BoardRow>(const std::filesystem::path& hq)> work_board;
  std::function<std::vector<std::string>(const ProgressAsk& ask)> run_progress;
};

inline constexpr std::size_t QUEUE_ROWS_READ = 200;
inline constexpr std::size_t QUEUE_ROWS_LISTED = 12;

// "{} min" or "{} h {} min".
std::string minutes_words(std::int64_t secs);
// The longest stretch of at least 12 bytes of the first 160 characters, cut
// at anything but ASCII letters, digits and spaces, cut to 40 characters.
std::optional<std::string> key_phrase(std::string_view text);

// Fills `queue_line` and `queue_rows`; never fails.
TurnContext queue_context(TurnContext ctx, const std::filesystem::path& hq, const QueueSources& sources);

}  // namespace tamlix::context
