#include "projects/folders.hpp"

namespace tamlix::projects {

bool path_exists(const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

}  // namespace tamlix::projects
