#pragma once
// The checks on her reply before it is filed: a promise with nothing started,
// work claimed as queued when none is; and the close of the run record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runs/run_meta.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

// Whether a queue row was added or a run started since `since`, or one is
// running now (other than the run `own_run`).
bool queue_or_run_alive(const std::filesystem::path& hq, const std::filesystem::path& data_folder, std::int64_t since,
                        const std::string& own_run);

struct ReplyCheckInput {
  std::string reply;
  Outcome outcome = Outcome::ok;
  bool confirmed = false;
  bool report_turn = false;
  bool block_has_queue = false;
  bool block_makes_or_submits_app = false;
  std::filesystem::path hq;
  std::filesystem::path data_folder;
  std::int64_t started_at = 0;
  std::string run_id;
};

// The one note the reply gets (kept word first, else queued work), if any.
std::optional<std::string> reply_check_note(const ReplyCheckInput& in);

// Closes the run record: finished, with the outcome, the reply and the run's facts.
void close_run_record(const std::filesystem::path& data_folder, core::RunMeta record, Outcome outcome,
                      const std::string& reply, const std::optional<double>& cost_usd,
                      const std::optional<std::uint64_t>& num_turns, const std::optional<std::string>& session_id,
                      const std::optional<std::string>& detail);

}  // namespace tamlix::turn
