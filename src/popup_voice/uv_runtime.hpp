#pragma once
// The `uv` program that installs Python for the speech sidecars and the
// private Python runtime.
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::popup_voice {

// A `uv` executable: the speech runtime's own copy (`bin/uv` in its folder),
// else one on the search path the brains' children get. Nothing is
// downloaded here; without one the sentence says how to get it.
Result<std::filesystem::path> ensure_uv_runtime(const std::filesystem::path& speech_dir,
                                                const std::filesystem::path& home);

}  // namespace tamlix::popup_voice
