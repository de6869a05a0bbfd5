#pragma once
// The command line, environment and standard streams of a Viviro run, and
// the model her own turn runs on. The child runs in HQ with the run's
// prompt.txt on standard input and writes stream.jsonl and stderr.log.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/settings.hpp"
#include "core/spawn.hpp"

namespace tamlix::turn {

// What the worker tier of HQ asks of a run: its level word and worker model.
struct TierWords {
  std::string level;
  std::string model;
};

struct ViviroRun {
  std::filesystem::path program;
  std::filesystem::path system_prompt_file;
  std::filesystem::path hq;
  std::filesystem::path run_folder;
  std::string model;
  std::vector<std::filesystem::path> outside_folders;
  std::optional<std::filesystem::path> settings;
  std::optional<std::filesystem::path> mcp_config;
  std::optional<std::uint32_t> chain_depth;
  std::optional<std::string> worker_model;
  std::optional<TierWords> tier_words;
  std::uint32_t flags = 0;
  std::filesystem::path home;
};

// Variables no brain child inherits.
inline constexpr std::string_view BRAIN_ENV_REMOVED[] = {"VIVIROCODE", "VIVIRO_CODE_ENTRYPOINT", "ANTHROPIC_API_KEY",
                                                         "ANTHROPIC_AUTH_TOKEN"};

// The arguments after the program.
std::vector<std::string> viviro_arguments(const ViviroRun& run);

// The changes to this process's environment the child gets, in order.
std::vector<core::EnvEdit> viviro_environment(const ViviroRun& run);

// HQ_CHAIN_DEPTH removed, then set to the depth when one is given.
void chain_depth_env(std::vector<core::EnvEdit>& edits, std::optional<std::uint32_t> depth);

// The edits every brain child starts with: the removed variables gone and
// PATH widened with the brains' folders.
std::vector<core::EnvEdit> brain_base_environment(const std::filesystem::path& home);

// Starts the run; its pid, or the error text of the start.
Result<pid_t> spawn_viviro_run(const ViviroRun& run);

// The settings' `providers.rungs.<brain>.R1`, trimmed, when it is a usable
// model name: not empty, not led by "-", no white space.
std::optional<std::string> usable_rung_model(const core::Settings& settings, const std::string& brain);

// The model of the settings' Viviro rung, "opus" when it is not usable.
std::string viviro_rung_model(const core::Settings& settings);
// Her own turn's model: a usable rung, else the worker model, else "opus".
std::string her_viviro_model(const core::Settings& settings, const std::optional<std::string>& worker_model);

}  // namespace tamlix::turn
