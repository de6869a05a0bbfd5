#include "popup_voice/uv_runtime.hpp"

#include <unistd.h>

#include "core/brain_path.hpp"
#include "core/sys.hpp"

namespace tamlix::popup_voice {

namespace fs = std::filesystem;

namespace {

bool runnable(const fs::path& p) { return core::is_regular_file(p) && core::sys::access(p, X_OK).has_value(); }

}  // namespace

Result<fs::path> ensure_uv_runtime(const fs::path& speech_dir, const fs::path& home) {
  if (const fs::path own = speech_dir / "bin" / "uv"; runnable(own)) return own;
  if (auto found = core::which_in("uv", core::brain_child_path(home), home, runnable)) return *found;
  return fail("uv isn't on this computer: install it (pipx install uv, or your package manager's uv) and start Tamlix again");
}

}  // namespace tamlix::popup_voice
