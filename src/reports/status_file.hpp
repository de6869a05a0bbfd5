#pragma once
// The live team board, STATUS.json at the top of HQ: which teams run, their
// live sessions (by process id), their agents, a coordinator's progress and
// the recent events. Only the kit's status.sh writes it; everything here
// reads it whole, afresh on every call.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/records_board.hpp"
#include "core/result.hpp"

namespace tamlix::reports {


struct AgentStatus {
  std::string state;  // "running" or "idle"
  std::string since;
};
TAMLIX_RECORD(AgentStatus,
  (state, req),
  (since, req));

// One session of a team, keyed by its pid as decimal text (or "hook").
struct LiveSession {
  std::uint32_t pid = 0;  // 0 when unknown
  std::string seen;       // a process started after this is a reused pid
  std::string since;
  std::string task;
  std::string project;
  std::string origin;  // "dispatch" or "hook"; empty counts as a dispatch
  std::string session;
  std::optional<std::uint64_t> idle_secs;
  bool stalled = false;
};
TAMLIX_RECORD(LiveSession,
  (pid),
  (seen),
  (since),
  (task),
  (project),
  (origin),
  (session),
  (idle_secs, opt | omit_empty),
  (stalled, def | omit_empty));

struct Progress {
  double done = 0;
  double of = 0;
  std::string note;
  std::string at;
  bool operator==(const Progress&) const = default;
};
TAMLIX_RECORD(Progress,
  (done),
  (of),
  (note),
  (at));

struct TeamStatus {
  std::string state;
  std::string since;
  std::string task;
  std::string session;
  std::map<std::string, AgentStatus> agents;
  std::string last_task;
  std::string last_report;
  std::string heartbeat;
  // Absent on boards written before sessions were tracked ("legacy" teams).
  std::optional<std::map<std::string, LiveSession>> live;
  std::optional<Progress> progress;
};
TAMLIX_RECORD(TeamStatus,
  (state),
  (since),
  (task),
  (session),
  (agents),
  (last_task),
  (last_report),
  (heartbeat),
  (live, opt),
  (progress, opt));

struct StatusFile {
  std::string updated;
  std::map<std::string, TeamStatus> teams;
  std::vector<core::StatusEvent> events;  // newest first, as the file has them
};
TAMLIX_RECORD(StatusFile,
  (updated, req),
  (teams),
  (events));

// The board at `file`: "{path}: {reason}" when it cannot be read, "decode
// error in {path}: {reason}" when it does not decode. Nothing is repaired.
Result<StatusFile> read_status_file(const std::filesystem::path& file);
// The same for a file a page named, never reached through a link.
Result<StatusFile> read_status_file(const core::FileBelow& file);

// The board as a plain JSON object, for readers that take what they find
// (any member may be missing); the same errors, and "decode error in {path}:
// not an object" for other JSON.
Result<core::json::Json> read_status_json(const std::filesystem::path& file);

// The decoded board as the pages get it: one compact JSON object.
Result<std::string> status_board_json(const StatusFile& board);

}  // namespace tamlix::reports
