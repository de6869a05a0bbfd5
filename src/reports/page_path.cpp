/*
 * Resolves the asked path to its canonical form and returns it once it lies below one of two
 * canonical roots, HQ or the data folder; the short overload supplies the saved roots.
 */
#include "reports/page_path.hpp"

#include <fmt/format.h>

#include "core/hq_folders.hpp"
#include "core/paths.hpp"

namespace tamlix::reports {

namespace fs = std::filesystem;

Result<fs::path> confine_page_path(std::string_view given, const fs::path& hq_root, const fs::path& data_dir) {
  const fs::path asked{std::string(given)};
  const auto refused = [&] {
    return core::fail(fmt::format("{} is not inside HQ or the app's data folder, so it can't be read here", given));
  };
  // ".." would be resolved by the canonical form but could still climb out
  // through a link that changes after the check.
  if (given.empty() || !asked.is_absolute() || core::has_parent_step(asked)) return refused();
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(asked, ec);
  if (ec) return refused();
  for (const fs::path& root : {hq_root, data_dir}) {
    // A relative root would resolve against the process's working directory, so it is skipped, as
    // is an empty one.
    if (root.empty() || !root.is_absolute()) continue;
    std::error_code root_ec;
    const fs::path real_root = fs::weakly_canonical(root, root_ec);
    // Both sides are canonical here, so a link inside HQ that leads elsewhere does not match.
    if (!root_ec && core::is_within(real, real_root)) return real;
  }
  return refused();
}

Result<fs::path> confine_page_path(std::string_view given) {
  const auto folders = TAMLIX_TRY(core::resolve_hq_root());
  return confine_page_path(given, fs::path(folders.hq_root), folders.data_dir);
}

}  // namespace tamlix::reports
