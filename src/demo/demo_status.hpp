#pragma once
// The demo's own writers of the team board (STATUS.json) and the run records
// in Log/.dispatch, in the formats the tool kit writes for real work, so the
// window shows the made-up HQ exactly as it shows a real one.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json_source.hpp"
#include "core/result.hpp"

namespace tamlix::demo {

using core::json::Json;

// Reads, changes and writes STATUS.json under the demo writers' own lock
// directory (STATUS.json.lock); "STATUS.json is busy" after 50 tries.
Result<void> update_demo_status(const std::filesystem::path& hq, const std::function<void(Json& board)>& change);

// Puts the event first in `events`, keeping at most 60.
void push_status_event(Json& board, Json event);

// "req-{pid}.txt" in Log/.dispatch: the pid, its start time as ps's lstart
// writes it in local time, the request, and an optional further line.
Result<std::filesystem::path> write_demo_request_record(const std::filesystem::path& hq, std::uint32_t pid,
                                                        std::int64_t now, std::int64_t offset,
                                                        const std::string& third, const std::string& fourth);

// The start time line of a request record ("Thu Jan  1 00:00:00 1970").
std::string lstart_text(std::int64_t unix_secs, std::int64_t offset);

// The sample team that is already at work when the demo opens.
struct RunningSample {
  static constexpr const char* key = "HarbourBakery";
  static constexpr const char* slug = "harbour-bakery";
  static constexpr const char* title = "weekend order list";
  static constexpr const char* task = "put together the weekend order list for the harbour bakery from this week's shop sales";
  static constexpr const char* earlier = "price the new sourdough range";
  static constexpr const char* agent = "rye";
  static constexpr const char* note = "sales read and totalled; now sorting the orders by supplier";
};

// Puts the running sample team on the board for `pid`, started at `start`.
Result<void> demo_status_json(const std::filesystem::path& hq, std::int64_t now, std::int64_t start,
                              std::uint32_t pid);

// One heartbeat pass: renews the running sample team's heartbeat while it runs.
Result<void> demo_heartbeat(const std::filesystem::path& hq);

// The `demo-heartbeat` thread's body: a pass a minute until the program quits.
void demo_heartbeat_loop(const std::filesystem::path& hq);

// Waits for a child this process started and does not otherwise wait for.
void reap_child(pid_t pid);

}  // namespace tamlix::demo
