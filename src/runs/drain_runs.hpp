#pragma once
// The queue drainer's run records (one folder per run under "drain" in the
// data folder), whether one of those runs is still alive, the engine a run
// used, where the command-line agents keep their session files, and whether
// a Codex session file belongs to a run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/records_board.hpp"

namespace tamlix::runs {

// A drain run's meta.json.
struct Record {
  std::string id;
  std::uint32_t pid = 0;
  std::int64_t started = 0;
  std::string hq_root;
  std::string text;
  std::string model;
  std::optional<std::string> added;
  bool settled = false;
  std::optional<std::int64_t> ended;
  std::optional<std::string> report;
  std::optional<std::string> failed;
  std::optional<std::string> took_over_from;
  std::optional<core::PlanRanOut> ran_out;
  std::optional<core::Pending> pending;
  std::optional<std::string> tell;
};
TAMLIX_RECORD(Record,
  (id, req),
  (pid, req),
  (started, req),
  (hq_root, req),
  (text, req),
  (model, req),
  (added, opt),
  (settled, def),
  (ended, opt),
  (report, opt),
  (failed, opt),
  (took_over_from, opt),
  (ran_out, opt),
  (pending, opt),
  (tell, opt));

using DrainRun = std::pair<std::filesystem::path, Record>;

// Every readable run, oldest start first (listing order kept on a tie); no
// "drain" folder, or an unreadable one, gives none.
std::vector<DrainRun> read_drain_runs(const std::filesystem::path& data_dir);

// "codex" or "agy" when the run folder's engine file says exactly that, else "viviro".
std::string session_engine(const std::filesystem::path& run_dir);
// "Gemini", "Codex" or "Viviro".
std::string engine_display_name(std::string_view engine);

// Not settled, a pid, and that process alive.
bool run_is_live(const Record& run);
bool any_session_alive(const std::filesystem::path& data_dir);

struct AgentHomeDirs {
  std::filesystem::path viviro;
  std::optional<std::filesystem::path> codex;
  std::filesystem::path data_dir;
};
AgentHomeDirs agent_home_dirs(const std::filesystem::path& home, const std::filesystem::path& data_dir);

struct CodexSessionMatch {
  std::int64_t diff = 0;  // the session's start minus the run's
  std::filesystem::path file;
};
// The session file's first line says it is a Codex session that began from 2
// s before to 60 s after the run, in the run's folder when one is given.
std::optional<CodexSessionMatch> match_codex_session(const std::filesystem::path& file,
                                                     const std::optional<std::filesystem::path>& cwd,
                                                     std::int64_t run_started);

}  // namespace tamlix::runs
