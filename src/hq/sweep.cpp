#include "hq/sweep.hpp"

#include "upkeep/disk_care.hpp"

namespace tamlix::hq {

std::optional<std::uint64_t> disk_free(const std::filesystem::path& path) {
  auto disk = upkeep::disk_free(path);
  if (!disk) return std::nullopt;
  return disk->free;
}

}  // namespace tamlix::hq
