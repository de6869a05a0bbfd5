#pragma once
// Which AI brains worked in which folders: the brains' own session logs
// (Viviro Code's per-project logs, Codex's dated logs), read a little at a
// time into project-crew.json, and the crew of one project computed from it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tamlix::projects {

// One session log's record. `edits` and `mcp` are keyed by the session's
// model at the time ("unknown" before it had one).
struct Session {
  std::string tool;  // "viviro" or "codex"
  std::uint64_t offset = 0;  // always the end of a complete line
  std::int64_t mtime = 0;
  std::string cwd;
  std::string model;
  std::map<std::string, std::uint32_t> turns;
  std::map<std::string, std::map<std::string, std::uint32_t>> edits;
  std::map<std::string, std::map<std::string, std::uint32_t>> mcp;
};
TAMLIX_RECORD(Session,
  (tool, req),
  (offset, req),
  (mtime, req),
  (cwd),
  (model),
  (turns),
  (edits),
  (mcp));

// The content of project-crew.json: log path to its record.
struct Index {
  std::uint32_t version = 0;
  std::map<std::string, Session> sessions;
};
TAMLIX_RECORD(Index,
  (version),
  (sessions));

inline constexpr std::int64_t kCrewWindowSecs = 7'776'000;  // 90 days

// The index as kept in the data folder; anything unreadable or of another
// version is an empty index of version 1.
Index read_project_crew(const std::filesystem::path& data_dir);
// Writes the index whole; a failure is a debug line and nothing else.
void write_project_crew(const std::filesystem::path& data_dir, const Index& index);

// A log the listing found.
struct CandidateLog {
  std::filesystem::path path;
  std::string tool;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
};

// Where the two brains keep their logs for this home folder.
struct LogRoots {
  std::filesystem::path viviro;  // the Viviro configuration folder
  std::filesystem::path codex;   // Codex's home
};
LogRoots session_log_roots(const std::filesystem::path& home);

// Logs modified at or after `cutoff` (Unix seconds), newest first. Links are
// never followed.
std::vector<CandidateLog> list_session_logs(const LogRoots& roots, std::int64_t cutoff);
std::vector<CandidateLog> list_session_logs(const std::filesystem::path& home, std::int64_t cutoff);

// Reads what the candidates gained since the index last saw them. True when
// every one was read to its end, false when the deadline stopped the pass.
bool read_session_logs(Index& index, const std::vector<CandidateLog>& candidates,
                       std::chrono::steady_clock::time_point deadline);

// Reads one complete line of a log into its session (exposed for tests).
void interpret_log_line(Session& session, std::string_view line);

// The number of sessions plus all their offsets: whether a pass read anything.
std::uint64_t index_progress(const Index& index);

// Runs `use` on the process-wide index, loaded from the data folder the first
// time, while holding its lock.
void with_crew_index(const std::filesystem::path& data_dir, const std::function<void(Index&)>& use);

// The background reader: waits a minute, then keeps the index current in
// slices of about 2 s every ten minutes until the run ends.
void project_crew_thread(const std::filesystem::path& home, const std::filesystem::path& data_dir);

// ---- The crew of one project ----

// How folders are compared: slashes forward, no trailing slash, lower case.
std::string crew_path_key(std::string_view path);

// Where `path` lies in the project, relative to its root ("" for the root),
// or none. A delegated run's worktree (<worktrees>/<project>-<n>) counts.
std::optional<std::string> path_in_project(std::string_view project_key, std::string_view worktree_key,
                                           std::string_view project_name, std::string_view path);

// The area of the project a changed file falls into.
std::string file_area(std::string_view relative_path, bool game);


struct CrewMember {
  std::vector<std::string> ids;
  std::string maker;
  std::map<std::string, std::uint32_t> parts;
  std::int64_t last = 0;
  std::uint32_t sessions = 0;
};

// The name the page shows for a model; the member of that name exists
// afterwards and lists the id.
std::string brain_display_name(std::string_view tool, std::string_view model_id,
                               std::map<std::string, CrewMember>& members);

struct CrewPart {
  std::string name;
  std::uint32_t edits = 0;
};
TAMLIX_RECORD(CrewPart, (name, req), (edits, req));

struct CrewEntry {
  std::string name;
  std::string maker;
  std::vector<std::string> ids;
  std::vector<CrewPart> parts;
  std::uint32_t sessions = 0;
  std::int64_t last = 0;
};
TAMLIX_RECORD(CrewEntry, (name, req), (maker, req), (ids, req), (parts, req), (sessions, req), (last, req));

struct Crew {
  std::vector<CrewEntry> entries;
  std::vector<std::string> mcp_tools;  // "Blender", "Unity", "Godot", "Unreal Engine"
};

// Who worked in the project folder over the last 90 days before `now`.
Crew crew_for(const std::filesystem::path& home, std::string_view project_folder, const Index& index, bool game,
              std::int64_t now);

}  // namespace tamlix::projects
