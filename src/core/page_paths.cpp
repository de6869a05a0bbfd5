/*
 * Holds folders and files named by a caller to the saved HQ folder and the data folder, refusing
 * with a sentence instead of correcting a path. confine_hq_root and confine_page_file take the
 * allowed folders as arguments; the other functions get them from resolve_hq_root first.
 */
#include "core/page_paths.hpp"

#include <fmt/format.h>

#include "core/data_dir.hpp"
#include "core/hq_folders.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace tamlix::core {

namespace fs = std::filesystem;

Result<fs::path> confine_hq_root(std::string_view given, const fs::path& saved) {
  std::error_code ec1, ec2;
  fs::path mine = fs::weakly_canonical(fs::path(std::string(given)), ec1);
  fs::path theirs = fs::weakly_canonical(saved, ec2);
  // A ".." would be resolved here but not by the checks that later look at the path.
  if (given.empty() || has_parent_step(fs::path(std::string(given))) || ec1 || ec2 ||
      !fs::path(std::string(given)).is_absolute() || mine != theirs)
    return fail(fmt::format("{} is not the HQ folder in Settings, and only that folder can be used here", given));
  // Returned as written, not resolved: a link that leads to the saved folder passes and stays a
  // link in the result.
  return fs::path(std::string(given));
}

Result<fs::path> page_hq_root(std::string_view given) {
  return confine_hq_root(given, TAMLIX_TRY(resolve_hq_root()).hq_root);
}

Result<fs::path> command_hq_root(const std::optional<std::string>& given) {
  auto saved = TAMLIX_TRY(resolve_hq_root()).hq_root;
  if (!given || trim_text(*given).empty()) return fs::path(saved);
  return confine_hq_root(*given, saved);
}

Result<FileBelow> confine_page_file(std::string_view given, const fs::path& hq, const fs::path& data_dir) {
  const fs::path asked{std::string(given)};
  auto refused = [&] {
    return fail(fmt::format("{} is outside HQ and the data folder, and only files there can be read here", given));
  };
  if (given.empty() || !asked.is_absolute() || has_parent_step(asked)) return refused();
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(asked, ec);
  if (ec) return refused();
  for (const fs::path& root : {hq, data_dir}) {
    if (root.empty()) continue;
    // A root that does not exist holds nothing.
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) continue;
    if (auto rest = path_below(real, real_root); rest && !rest->empty()) return FileBelow{real_root, *rest};
  }
  return refused();
}

Result<FileBelow> page_file(std::string_view given) {
  auto folders = TAMLIX_TRY(resolve_hq_root());
  return confine_page_file(given, folders.hq_root, folders.data_dir);
}

}  // namespace tamlix::core
