#pragma once
// The brains' page commands: endpoint presets, keys and models, and Codex's models.
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "brains/throttle.hpp"
#include "core/result.hpp"

namespace tamlix::brains {

// The model profile commands: each answers the whole profile, read
// back from disk after its change.
Result<ModelProfile> read_model_profile(const std::optional<std::string>& hq_root);
Result<ModelProfile> set_model_profile(const std::string& level, const std::optional<std::string>& hq_root);
Result<ModelProfile> set_viviro_model(const std::string& level, const std::optional<std::string>& model,
                                     const std::optional<std::string>& hq_root);
Result<ModelProfile> set_codex_level_model(const std::string& level, const std::optional<std::string>& model,
                                          const std::optional<std::string>& hq_root);

void register_brains_commands(core::CommandTable& table);

}  // namespace tamlix::brains
