#pragma once
// The Codex model and reasoning effort of each throttle level: the dial's own
// table over the models Codex lists, the model set for Codex in the settings,
// and the owner's per-level picks in codex-models.json.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brains/codex_catalog.hpp"
#include "brains/throttle.hpp"
#include "core/settings.hpp"

namespace tamlix::brains {

// What Codex workers run on at a level. No model: Codex's own.
struct CodexLevelRow {
  std::optional<std::string> model;
  std::string level;
  std::string effort;
  std::string source;  // "yours", "dial", "codex" or "level"
};

// The model set for a brain in the settings (its "R1" rung), trimmed; none
// when empty, starting with "-" or holding white space.
std::optional<std::string> provider_model_override(const core::Settings& settings, std::string_view brain);

// The level's default: the model set in the settings, else the newest listed
// model of the level's families, else Codex's own; none for a word that is not a level.
std::optional<CodexLevelRow> codex_level_table(std::string_view level, const std::optional<std::string>& own_model,
                                               const std::optional<std::vector<ListedModel>>& listed);

// 1 to 64 bytes of ASCII letters, digits, "-", ".", ":" and "_", not "-" first.
bool is_codex_model_id(std::string_view text);

// The owner's picks, level to model id, from codex-models.json.
std::map<std::string, std::string> codex_models_file(const std::filesystem::path& data_dir);

// The level's effective row: the owner's pick when Codex lists it (or there
// is no list), at the effort its variant and the model allow.
std::optional<CodexLevelRow> codex_level_models(std::string_view level, const std::map<std::string, std::string>& picks,
                                                const std::optional<std::string>& own_model,
                                                const std::optional<std::vector<ListedModel>>& listed);

// The row's model labelled, or "Codex's own model".
std::string codex_model_name(const CodexLevelRow& row);

// Checks and saves (or clears) the owner's Codex pick for a level and answers
// the profile read back.
Result<ModelProfile> check_codex_model(const std::filesystem::path& hq, const std::filesystem::path& data_dir,
                                       const std::filesystem::path& home, std::string_view level,
                                       const std::optional<std::string>& model);

}  // namespace tamlix::brains
