#pragma once
// Following one started brain run from its first line to its end: its
// stream.jsonl read as it grows, streamed text and tool calls sent to the
// windows, a delegation noticed, the run record kept up to date, HQ's light
// on the team board, the time limits enforced, and the run classified.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/result.hpp"
#include "runs/run_meta.hpp"
#include "turn/stream_read.hpp"
#include "turn/delegation_queue.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

// What a followed run comes to. `text` is empty for every outcome but ok;
// `detail` says how long a timed-out run was waited for or which line told
// what went wrong.
struct RunOutcome {
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> num_turns;
  std::string text;
  std::optional<std::string> session_id;
  std::optional<std::string> detail;
  bool confirmed = false;
  Outcome outcome = Outcome::ok;
  // The program quit while the run went on: its record stays "running" for
  // the next launch to pick up.
  bool left_running = false;
};

// What a follow knows of a delegation the run starts through HQ's scripts.
struct DispatchWatch {
  std::optional<std::string> task;
  std::optional<std::uint32_t> pid;
  bool queued = false;         // the run called dispatch.sh or project.sh (or the record says so)
  bool dispatch_seen = false;  // such a call was seen and its answer is awaited
  bool failed = false;         // the script's answer said the dispatch failed
};


// Files the owner's request as a queue row for a confirmed delegation; it may
// change the record, which the follow then saves.
using QueueRowHook = std::function<void(core::RunMeta& record, DelegationState state,
                                         std::optional<std::uint32_t> pid, const std::optional<std::string>& task)>;

// The time limits of a follow. A limit is crossed only when the time is
// strictly greater than it.
struct FollowLimits {
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds quiet{150'000};           // no tool call open, not confirmed
  std::chrono::milliseconds quiet_tool{660'000};      // a tool call open
  std::chrono::milliseconds quiet_confirmed{1'200'000};  // a delegation confirmed
  std::chrono::milliseconds total{3'600'000};
  std::chrono::milliseconds answered{10'000};          // after a successful result
  std::chrono::milliseconds heartbeat{60'000};
};

// The limits above with the overrides of TAMLIX_TURN_LIMITS when it is set
// ("quiet=2,tool=3,confirmed=5,total=10,answered=1,heartbeat=1", seconds, fractions allowed).
FollowLimits follow_limits();
// The same overrides read from a text; a key or value it does not know is skipped.
FollowLimits limits_with_overrides(FollowLimits limits, std::string_view overrides);

struct FollowHooks {
  QueueRowHook queue_from_turn;
  std::optional<FollowLimits> limits;  // none: follow_limits()
};

// Follows the run until it is over and classifies it. `run` has been saved by
// the caller and is kept up to date (session id, confirmation, a
// cancellation); its status, outcome, text and cost are the caller's to write.
// `child` is the brain's process when this program started it (reaped here);
// without it the run is followed by its pid. `resumed`: the run continues an
// earlier brain session. When the program quits the follow returns at once
// with "app-error", leaving the run and its record as they are.
RunOutcome follow_brain_run(TurnGuard& guard, const std::filesystem::path& hq_root,
                            const std::filesystem::path& data_folder, core::RunMeta& run, std::optional<pid_t> child,
                            bool resumed, const FollowHooks& hooks = {});

// Folds a further result line of the run into the latest one.
void merge_results(std::optional<StreamResult>& latest, StreamResult next);

// Closes the run record with what the run came to: status "finished", the
// outcome word, the reply, cost, turn count, detail, session and the time.
Result<void> write_run_outcome(const std::filesystem::path& data_folder, core::RunMeta& run,
                               const RunOutcome& outcome);

}  // namespace tamlix::turn
