#pragma once
// The running program's judgement over one outward action of an agent: the
// owner's standing rules first, then a separate tool-less judge run that sees
// only the action and his request for the turn. Every verdict of a turn is
// logged in its run folder's guard.jsonl.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "guards/guard.hpp"
#include "core/run_records.hpp"

namespace tamlix::guards {

// Where the guard finds the owner's files: the data folder (none when it
// cannot be resolved) and the home folder ("/" when there is none).
struct GuardPlace {
  std::optional<std::filesystem::path> data_folder;
  std::filesystem::path home;
};

// This program's own data and home folders.
GuardPlace app_guard_place();

// How long the judge may take before it is stopped.
inline constexpr std::uint64_t judge_time_limit_secs = 40;

// The judge's fixed instructions.
extern const std::string_view judge_system_prompt;

// The text the judge reads on its standard input, and which of its fields
// were cut short to fit.
struct JudgeRequest {
  std::string text;
  std::optional<std::string> clipped;  // the first field that was cut, for the owner
};
JudgeRequest judge_request_text(const std::optional<core::RunMeta>& run, const OutwardAction& action);

// Reads the judge's output (its JSON answer) into a verdict.
GuardAnswer read_judge_output(std::string_view output);

// The owner's rules and the judge run, with the debug line and the run's
// guard.jsonl line.
GuardAnswer judge_tool_call(const std::filesystem::path& data_folder, const std::filesystem::path& home,
                            const std::optional<core::RunMeta>& run, const OutwardAction& action,
                            std::uint64_t judge_limit_secs = judge_time_limit_secs);

// The entry the tool server calls for its /guard route and its own guarded
// steps. Blocking: the judge may run for up to 40 seconds.
GuardAnswer guard_verdict_request(const GuardPlace& place, std::uint64_t turn, const OutwardAction& action);

// ---- The /guard route of the local tool server ----

// The JSON answer of the route: verdict, reason, by.
std::string guard_answer_json(const GuardAnswer& answer);

std::string_view verdict_word(Verdict v);

// ---- The registration of the guard hook in a Viviro run's settings ----

inline constexpr std::string_view guard_hook_matcher =
    "Bash|WebFetch|WebSearch|Edit|Write|MultiEdit|NotebookEdit|mcp__.*";
inline constexpr std::string_view gate_permission_prompt_tool = "mcp__tamlix_gate__ask";

// The `hooks` value of a run's settings: one PreToolUse entry that runs
// `"<program>" --guard-hook "<run folder>"`. Refused for a path that double
// quotes do not keep whole in a shell (a quote, "$", "`" or a line break).
Result<nlohmann::ordered_json> guard_hook_registration(const std::filesystem::path& program,
                                                      const std::filesystem::path& run_folder);

}  // namespace tamlix::guards
