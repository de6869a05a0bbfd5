#include "popup_voice/uv_runtime.hpp"

#include "core/brain_path.hpp"
#include "popup_voice/sidecar.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

Result<UvRuntime> ensure_uv_runtime(const fs::path& folder, const fs::path& home) {
  if (const fs::path own = uv_binary(folder); is_executable_file(own)) return UvRuntime{own, true};
  for (const fs::path& dir : uv_search_paths(home))
    if (is_executable_file(dir / "uv")) return UvRuntime{dir / "uv", false};
  // Then wherever else the brains' children would find one.
  if (auto found = core::which_in("uv", core::brain_child_path(home), home, is_executable_file))
    return UvRuntime{*found, false};
  return fail("uv isn't on this computer and Tamlix doesn't download it here: install it (pipx install uv, or "
              "your package manager's uv) and try again");
}

}  // namespace tamlix::popup_voice
