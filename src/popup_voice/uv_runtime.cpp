#include "popup_voice/uv_runtime.hpp"

#include "core/brain_path.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

Result<fs::path> ensure_uv_runtime(const fs::path& speech_dir, const fs::path& home) {
  if (const fs::path own = speech_dir / "bin" / "uv"; core::is_runnable_file(own)) return own;
  if (auto found = core::which_in("uv", core::brain_child_path(home), home, core::is_runnable_file)) return *found;
  return fail("uv isn't on this computer: install it (pipx install uv, or your package manager's uv) and start Tamlix again");
}

}  // namespace tamlix::popup_voice
