#pragma once
// Preparing and starting one brain run of a turn: the run's files (prompt,
// record, settings, MCP config), its per-turn token on the local tool
// server, its system prompt and prompt cache, and the child itself, started
// the one way its brain's engine row says. Following the started run is the
// follower's work.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brains/engines.hpp"
#include "browser_tools/tool_server.hpp"
#include "core/spawn.hpp"
#include "guards/policy.hpp"
#include "runs/run_meta.hpp"
#include "turn/run_grants.hpp"
#include "turn/run_system_prompt.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

struct RunStartRequest {
  std::uint64_t turn_id = 0;
  std::filesystem::path program;
  std::filesystem::path system_prompt_file;
  std::filesystem::path hq;
  std::filesystem::path data;
  std::filesystem::path home;
  core::RunMeta meta;
  // When given, written as prompt.txt with the record first; otherwise the
  // caller has already written both.
  std::optional<std::string> prompt_text;
  std::string model;
  std::vector<std::filesystem::path> outside_folders;
  bool browser_wanted = false;
  core::Brain brain = core::Brain::viviro;
  guards::Policy policy;
  browser_tools::ToolServerState* tool_server = nullptr;
  // The turn the owner last stopped (0: none).
  const std::atomic<std::uint64_t>* stopped_turn = nullptr;
  // The last stop note's text, when it belongs to this turn.
  std::function<std::optional<std::string>(std::uint64_t turn_id)> stop_note = {};
  std::optional<std::filesystem::path> executable;
  std::uint32_t flags = 0;
};

struct StartedRun {
  pid_t pid = 0;
  std::string run_id;
  std::filesystem::path run_folder;
  core::RunMeta meta;
  std::optional<PromptCacheKey> cache;
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> mcp_config;
  // The run's credentials, taken back when the started run is let go.
  RunGrants grants;
};

// A run that ended before its brain ran: cancelled or died, with the detail.
struct RunNotStarted {
  Outcome outcome = Outcome::died;
  std::string detail;
};

// Lays out and starts the run. A stop asked before the start gives
// cancelled ("stopped before her run started") and no process; a failed
// start gives died ("could not start {program}: {error}"). The turn's
// credentials are taken back on every way out without a started child; a
// started run holds them until the StartedRun goes.
std::expected<StartedRun, RunNotStarted> start_brain_run(RunStartRequest request);

// The owner's line when another brain took a turn over:
// "_{from}'s usage ran out partway through this reply, so {to} picked it up and kept going._"
std::string usage_crossed_note(core::Brain ran_out, core::Brain took_over);

// What the brain that takes a turn over is told of the run that stopped:
// the steps it took (the last 30) and its words so far, from its stream.
std::string handoff_note(core::Brain stopped, std::string_view stream);

// Marks the record cancelled and says who stopped it: the stored record's
// word, else the turn's stop note, else "unknown".
void mark_run_cancelled(const std::filesystem::path& data, core::RunMeta& meta,
                        const std::optional<std::string>& stop_note);

}  // namespace tamlix::turn
