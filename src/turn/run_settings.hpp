#pragma once
// A brain run's own settings file, hq-grants.json in its run folder, in the
// form of Viviro's settings: the owner's HQ grants, the grants for the
// program's own tools, the deny rules that keep the brain off the program's
// files and what a company policy forbids, the prompt cache settings and,
// where the brain's engine row asks for it, the guard hook. Written in three stages, each replacing
// the last; a failed write keeps the one before.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guards/policy.hpp"
#include "runs/run_meta.hpp"
#include "turn/run_system_prompt.hpp"
#include "turn/turn_types.hpp"

namespace tamlix::turn {

inline constexpr std::string_view RUN_SETTINGS_NAME = "hq-grants.json";

// First stage: the owner's grants from HQ's own settings, or none.
std::optional<std::filesystem::path> write_hq_grants(const std::filesystem::path& run_folder,
                                                    const std::filesystem::path& data, const std::filesystem::path& hq,
                                                    const std::filesystem::path& home);

// Second stage: the program's tool grants added.
std::optional<std::filesystem::path> add_tool_grants(const std::filesystem::path& run_folder,
                                                     const std::optional<std::filesystem::path>& settings);

struct RunSettingsInput {
  std::filesystem::path run_folder;
  std::optional<std::filesystem::path> settings;
  guards::Policy policy;
  core::RunMeta meta;
  core::Brain brain = core::Brain::viviro;
  std::filesystem::path hq;
  std::filesystem::path data;
  std::filesystem::path home;
  std::optional<PromptCacheKey> cache;
  std::vector<std::string> exclude_paths;
  std::optional<std::filesystem::path> mcp_config;
  // The program's own executable, which the guard hook runs; none when it
  // cannot be had.
  std::optional<std::filesystem::path> executable;
};

// Third stage: the full settings.
std::optional<std::filesystem::path> build_run_settings(const RunSettingsInput& input);

// Whether the settings file on disk carries the guard hook for this run.
bool settings_have_guard_hook(const std::filesystem::path& settings);

// The rules that keep brains off the program's bundle, data folder, HQ's
// own settings and the company policy files.
std::vector<std::string> app_protection_rules(const std::filesystem::path& hq, const std::filesystem::path& data);

}  // namespace tamlix::turn
