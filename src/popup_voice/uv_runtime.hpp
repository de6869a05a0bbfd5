#pragma once
// The `uv` program that installs Python for the private Python runtime.
#include <filesystem>

#include "core/result.hpp"

namespace tamlix::popup_voice {

struct UvRuntime {
  std::filesystem::path path;
  bool ours = false;  // the application's own copy, not one found on the computer
};

// The application's own uv (`uv/uv` in the folder), else the first uv in the
// usual places, else one on the brains' children's search path. Nothing is downloaded on this system: without one the
// sentence says how to get it.
Result<UvRuntime> ensure_uv_runtime(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace tamlix::popup_voice
