#pragma once
// The system prompt a brain run starts with: HQ's VIVIRO.md folded in (so
// every brain has it and Viviro does not load it twice), and for Viviro runs
// a prompt cache key whose recent use keeps a short-lived cache warm.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "turn/turn_types.hpp"

namespace tamlix::turn {

inline constexpr std::uintmax_t FOLD_LIMIT_BYTES = 65536;
inline constexpr std::int64_t CACHE_WARM_SECS = 2999;
inline constexpr std::int64_t CACHE_READ_FLOOR = 10000;

struct FoldedPrompt {
  std::filesystem::path system_prompt_file;  // append-system-prompt-viviro.md
  std::vector<std::string> exclude_paths;
};

// None leaves the run with the turn's own system prompt file and no exclude paths.
std::optional<FoldedPrompt> fold_hq_instructions(core::Brain brain, const std::filesystem::path& hq,
                                                 const std::filesystem::path& system_prompt_file);

struct PromptCacheKey {
  std::string key;
  bool warm = false;
};

// The run's key, stamped now (or at `now`, Unix seconds).
PromptCacheKey stamp_prompt_cache(const std::string& model, const std::filesystem::path& system_prompt_file,
                                  bool has_mcp_config, std::uint32_t flags, bool signin);
PromptCacheKey stamp_prompt_cache(const std::string& model, const std::filesystem::path& system_prompt_file,
                                  bool has_mcp_config, std::uint32_t flags, bool signin, std::int64_t now);

// After a warm run: withdraws the key when the run's first assistant line
// read fewer cached tokens than the floor, so the next run asks for an hour again.
void check_cache_reads(const std::filesystem::path& run_folder, const std::string& key, bool warm);

// Tests only: forget every stamp.
void forget_prompt_cache_stamps();

}  // namespace tamlix::turn
