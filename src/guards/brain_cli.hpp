#pragma once
// Where a brain's command-line program is installed.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.hpp"

namespace tamlix::guards {

// The executable of a brain: the configured absolute path in `binaries` when
// it names an existing regular file, else the first `viviro`, `codex` or
// `agy` found on PATH or in the usual install folders (for Gemini, Google's
// `gemini` where no agy is found); none for brains that have no program of
// their own.
std::optional<std::filesystem::path> find_brain_cli(core::Brain kind, const std::filesystem::path& home,
                                                    const std::map<std::string, std::string>& binaries);

// The brains' programs as the kit's scripts are handed them, found as her
// turns find them: one variable per engine the kit starts, "HQ_BRAIN_VIVIRO",
// "HQ_BRAIN_CODEX" and "HQ_BRAIN_AGY", each the program's path or empty when
// this computer has none (the kit then says so and starts nothing). The kit
// looks a name up on PATH only when it is run by hand, without them.
inline constexpr std::string_view KIT_BRAIN_VARIABLES[] = {"HQ_BRAIN_VIVIRO", "HQ_BRAIN_CODEX", "HQ_BRAIN_AGY"};
std::vector<std::pair<std::string, std::string>> kit_brain_programs(const std::filesystem::path& home,
                                                                    const std::map<std::string, std::string>& binaries);

// Codex's settings as text: config.toml in CODEX_HOME, else in ~/.codex
// (empty when there is none).
std::string codex_settings_text(const std::filesystem::path& home);

// The variables Codex reads a key from where a run signs in by key: its
// own, and those its config.toml names as a model provider's `env_key`.
// The sandbox keeps them for a Codex it starts.
std::vector<std::string> codex_key_variables(const std::filesystem::path& home);

}  // namespace tamlix::guards
