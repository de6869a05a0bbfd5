#pragma once
// Where a brain's command-line program is installed.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/settings.hpp"

namespace tamlix::guards {

// The executable of a brain: the configured absolute path in `binaries` when
// it names an existing regular file, else the first `viviro`, `codex` or
// `agy` found on PATH or in the usual install folders (for Gemini, Google's
// `gemini` where no agy is found); none for brains that have no program of
// their own.
std::optional<std::filesystem::path> find_brain_cli(core::Brain kind, const std::filesystem::path& home,
                                                    const std::map<std::string, std::string>& binaries);

}  // namespace tamlix::guards
